/*
 * Keeps the background agent in step with the monitoring settings, reads its state back from disk,
 * and asks for and shows the notification status. A change goes into agentWanted_, which holds one
 * wish; a single loop takes it out and installs or removes the agent on the stores' lane.
 * agentBusy_ keeps a second loop from starting and keeps a read of the disk from moving the switch
 * meanwhile.
 */
#include "clean/monitor_agent.hpp"
#include "model/app_model.hpp"

namespace brimvale {

const char* const AppModel::agentWithoutProgramNote =
    "Brimvale could not tell where its own program is, so the background agent has nothing to start.";

std::optional<std::string> AppModel::agentHome() const {
    if (home_.empty()) return std::nullopt;
    return home_;
}

std::optional<std::string> AppModel::agentPath() const {
    return MonitorAgent::path(agentHome());
}

void AppModel::applyMonitoring() {
    Changes changes(*this);
    saveSettings();
    // Overwrites a wish not yet taken: weekly, then daily, then off during one install leaves just
    // "off" to carry out. A running loop picks it up, so no second one is started.
    agentWanted_ = settings_;
    if (!agentBusy_) runAgentChanges();
}

QCoro::Task<> AppModel::runAgentChanges() {
    const QPointer<AppModel> self(this);
    const Pending pending(*this);
    const Keeping keeping(*this);
    // Raised before the first co_await, so a change made while this waits to begin joins this
    // loop.
    agentBusy_ = true;
    // The agent lives in the home folder.
    auto begun = untilBegun();
    co_await begun;
    // The last change of the switch or the schedule is the one that counts; its files are written
    // and the service manager told on a worker.
    while (agentWanted_) {
        // Emptied before the work starts, so a value found here after the await is a newer change.
        // The worker uses its own copy and touches no member of the model.
        const Settings wanted = *std::exchange(agentWanted_, std::nullopt);
        const std::optional<std::string> executable =
            services_.executable ? services_.executable() : std::nullopt;
        auto answer = stores_.run([home = agentHome(), executable, wanted]() -> std::optional<std::string> {
            if (!wanted.monitor) {
                MonitorAgent::uninstall(home);
                return std::nullopt;
            }
            // Holds unless there is a program to install; then the installer's own words replace
            // it.
            std::string failure = agentWithoutProgramNote;
            if (executable) {
                MonitorAgent::Installed installed = MonitorAgent::install(*executable, wanted.weekly, home);
                if (installed) return std::nullopt;
                failure = std::move(*installed.failure);
            }
            // The switch never stays on while nothing runs: whatever the attempt left goes, and the
            // settings say what failed.
            MonitorAgent::uninstall(home);
            return failure;
        });
        std::optional<std::string> failure;
        try {
            failure = co_await answer;
        } catch (...) {
            failure = "The background agent could not be installed.";
        }
        if (!self) co_return;
        // A failure is dropped when a newer wish waits: if an install fails after the user
        // switched off, the next round settles the state, and no note appears about the old one.
        if (!failure || agentWanted_) continue;
        Changes changes(*this);
        Settings next = settings_;
        next.monitor = false;
        next.lastCheckNote = std::move(*failure);
        setSettings(std::move(next));
        saveSettings(CheckFields::fromModel);
    }
    // Nothing suspends between the loop's last test and this line, so a change made on the model's
    // thread cannot fall between them and be left waiting.
    agentBusy_ = false;
}

void AppModel::refreshMonitoring() {
    readMonitoring();
    readNotifications(false);
}

QCoro::Task<> AppModel::readMonitoring() {
    const QPointer<AppModel> self(this);
    const Pending pending(*this);
    auto begun = untilBegun();
    co_await begun;
    struct Read {
        Settings onDisk;
        bool installed = false;
    };
    auto answer = worker_.run([stores = ModelStores(support_), home = agentHome()] {
        return Read{stores.loadSettings(), MonitorAgent::isInstalled(home)};
    });
    Read read;
    try {
        read = co_await answer;
    } catch (...) {
        // A failed read leaves the switch and the last check as they are shown.
        co_return;
    }
    if (!self) co_return;
    Changes changes(*this);
    Settings next = settings_;
    // Written to settingsBase_ as well, so that both copies agree on what the disk says of the
    // last check.
    next.lastCheck = settingsBase_.lastCheck = read.onDisk.lastCheck;
    next.lastCheckNote = settingsBase_.lastCheckNote = read.onDisk.lastCheckNote;
    // An install or removal on its way decides the switch.
    if (!agentBusy_) next.monitor = read.installed;
    setSettings(std::move(next));
}

void AppModel::allowNotifications() {
    readNotifications(true);
}

QCoro::Task<> AppModel::readNotifications(bool askFirst) {
    // The coroutine's own reference keeps the notifier alive across the awaits, even if the model
    // goes.
    const std::shared_ptr<Notifier> notifier = services_.notifier;
    if (!notifier) co_return;
    const QPointer<AppModel> self(this);
    const Pending pending(*this);
    if (askFirst) {
        auto asked = notifier->requestAuthorization();
        // The answer itself is not used: the status read afterwards is what gets shown, whether
        // permission was given or refused.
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
    readVolume();
    refreshMonitoring();
}

}  // namespace brimvale
