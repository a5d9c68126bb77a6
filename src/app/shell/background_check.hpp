#pragma once

namespace brimvale::BackgroundCheck {

// The scheduled check, run on the main thread with no window. Returns the exit status.
int run();

}  // namespace brimvale::BackgroundCheck
