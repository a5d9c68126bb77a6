#include "model/launch_options.hpp"

#include <algorithm>
#include <optional>

#include "model/app_model.hpp"

namespace brimvale::LaunchOptions {

namespace {

// The argument after the first `option`, when there is one.
std::optional<std::string> valueOf(const std::vector<std::string>& arguments, const std::string& option) {
    auto it = std::find(arguments.begin(), arguments.end(), option);
    if (it == arguments.end() || std::next(it) == arguments.end()) return std::nullopt;
    return *std::next(it);
}

bool has(const std::vector<std::string>& arguments, const std::string& option) {
    return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

}  // namespace

void apply(AppModel& model, const std::vector<std::string>& arguments) {
    if (auto raw = valueOf(arguments, "--pane"))
        if (auto pane = Panes::fromRaw(*raw)) model.setPane(*pane);
    if (has(arguments, "--scan")) model.scan(false);
    // The result is read off the main thread: the disk is opened in the map once it is shown.
    const auto mapDisk = [&model, wanted = has(arguments, "--map-disk")] {
        if (wanted && model.result() && !model.result()->volumes.empty())
            model.openInMap(model.result()->volumes.front());
    };
    if (auto path = valueOf(arguments, "--load"))
        model.load(*path, mapDisk);
    else
        mapDisk();
}

}  // namespace brimvale::LaunchOptions
