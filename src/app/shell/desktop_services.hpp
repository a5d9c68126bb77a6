#pragma once

#include "model/services.hpp"

namespace brimvale {

// The engine's services with the desktop ones (panels) of this program filled in.
AppServices desktopServices();

}  // namespace brimvale
