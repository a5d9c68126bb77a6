/*
 * Turns the background check's settings and state into English text for display. Each function
 * builds its result from its arguments alone and keeps no state, so the calls need no order;
 * sizes, dates and home paths go through shared helpers.
 */
#include "present/monitor_text.hpp"

#include "model/format.hpp"
#include "present/clean_text.hpp"
#include "util/paths.hpp"

namespace brimvale::MonitorText {

Permission permission(std::string_view status) {
    if (status == "allowed")
        return {"Allowed for Brimvale.", "checkmark.circle.fill", Tint::green, "Send a Test Notification"};
    // This system has no notification settings page to send the user to.
    if (status == "denied")
        return {"Turned off for Brimvale. The check still runs and fills History, without warning you.",
                "bell.slash", Tint::orange, ""};
    // Any other status lands here, an empty or unknown one too, so only the two exact words above
    // count as decided.
    return {"Not allowed yet. Without them the check still runs and fills History, without warning you.",
            "bell", std::nullopt, "Allow Notifications…"};
}

std::string threshold(std::int64_t gigabytes) {
    return "Warn me under " + std::to_string(gigabytes) + " GB free";
}

std::string now(const VolumeInfo& volume) {
    return "Now: " + Format::bytes(volume.free) + " free.";
}

std::string lastCheck(const Settings& settings) {
    if (settings.lastCheck)
        return Present::recordDate(*settings.lastCheck) + ". " + settings.lastCheckNote.value_or("");
    return settings.lastCheckNote.value_or("None yet");
}

std::string agent(const std::optional<std::string>& path, std::string_view home) {
    // Without a home the path stays in full; without a path the sentence names only the home
    // folder.
    const std::string where =
        path ? (home.empty() ? *path : Paths::homeForm(*path, home)) : "in your home folder";
    return "The check is a launch agent, " + where +
           ", removed when you turn the option off. It runs this copy of the app: turn it off and on again "
           "if you "
           "move the app.";
}

}  // namespace brimvale::MonitorText
