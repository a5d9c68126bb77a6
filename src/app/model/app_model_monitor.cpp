#include "clean/monitor_agent.hpp"
#include "model/app_model.hpp"

namespace brimvale {

const char* const AppModel::agentWithoutProgramNote =
    "Brimvale could not tell where its own program is, so the background agent has nothing to start.";

std::optional<std::string> AppModel::agentHome() const {
    std::string home = services_.homeFolder();
    if (home.empty()) return std::nullopt;
    return home;
}

std::optional<std::string> AppModel::agentPath() const {
    return MonitorAgent::path(agentHome());
}

void AppModel::applyMonitoring() {
    Changes changes(*this);
    saveSettings();
    const std::optional<std::string> home = agentHome();
    if (!settings_.monitor) {
        MonitorAgent::uninstall(home);
        return;
    }
    const std::optional<std::string> executable =
        services_.executable ? services_.executable() : std::nullopt;
    std::string failure = agentWithoutProgramNote;
    if (executable) {
        MonitorAgent::Installed installed = MonitorAgent::install(*executable, settings_.weekly, home);
        if (installed) return;
        failure = std::move(*installed.failure);
    }
    // The switch never stays on while nothing runs: whatever the attempt left goes, and the
    // settings say what failed.
    MonitorAgent::uninstall(home);
    Settings next = settings_;
    next.monitor = false;
    next.lastCheckNote = std::move(failure);
    setSettings(std::move(next));
    saveSettings(CheckFields::fromModel);
}

void AppModel::refreshMonitoring() {
    Changes changes(*this);
    const Settings onDisk = stores().loadSettings();
    Settings next = settings_;
    next.lastCheck = settingsBase_.lastCheck = onDisk.lastCheck;
    next.lastCheckNote = settingsBase_.lastCheckNote = onDisk.lastCheckNote;
    next.monitor = MonitorAgent::isInstalled(agentHome());
    setSettings(std::move(next));
    readNotifications(false);
}

void AppModel::allowNotifications() {
    readNotifications(true);
}

QCoro::Task<> AppModel::readNotifications(bool askFirst) {
    const std::shared_ptr<Notifier> notifier = services_.notifier;
    if (!notifier) co_return;
    const QPointer<AppModel> self(this);
    const Pending pending(*this);
    if (askFirst) {
        auto asked = notifier->requestAuthorization();
        co_await asked;
        if (!self) co_return;
    }
    auto read = notifier->status();
    std::string status = co_await read;
    if (!self) co_return;
    assign(notifications_, std::move(status), Group::notifications);
}

void AppModel::sendTestNotification() {
    const std::shared_ptr<Notifier> notifier = services_.notifier;
    if (!notifier) return;
    // Not awaited: the pane shows nothing of the answer.
    postHolding(notifier, "Brimvale", "This is how a low-space warning arrives.");
}

void AppModel::refreshFreeSpace() {
    Changes changes(*this);
    setVolume(services_.volume());
    refreshMonitoring();
}

}  // namespace brimvale
