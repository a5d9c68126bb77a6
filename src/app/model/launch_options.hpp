#pragma once

#include <string>
#include <vector>

namespace brimvale {

class AppModel;

namespace LaunchOptions {

// Applies the window's options of the argument list (argument 0 included) to the model, in this
// order: "--pane" with a pane's raw value, "--scan", "--load" with the path of a saved result.
// Only the first "--pane" and "--load" count; a word that names nothing is ignored.
void apply(AppModel& model, const std::vector<std::string>& arguments);

}  // namespace LaunchOptions

}  // namespace brimvale
