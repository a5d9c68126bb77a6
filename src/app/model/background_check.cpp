#include "model/background_check.hpp"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <new>
#include <set>

#include "model/format.hpp"
#include "model/services.hpp"
#include "model/stores.hpp"
#include "model/totals.hpp"
#include "scan/progress.hpp"

namespace brimvale::BackgroundCheck {

namespace {

// What the post hands back to the waiting check; it outlives a wait that gave up.
struct Posted {
    bool done = false;
    bool ok = false;
    QPointer<QEventLoop> waiting;
};

QCoro::Task<> post(std::shared_ptr<Notifier> notifier, MonitorAgent::Warning warning,
                   std::shared_ptr<Posted> posted) {
    auto answer = postHolding(std::move(notifier), warning.title, warning.body);
    const bool ok = co_await answer;
    posted->ok = ok;
    posted->done = true;
    if (posted->waiting) posted->waiting->quit();
}

// True when the warning was handed to the notification service within the limit.
bool deliver(const Services& services, const MonitorAgent::Warning& warning) {
    if (!services.notifier) return false;
    auto posted = std::make_shared<Posted>();
    QEventLoop loop;
    posted->waiting = &loop;
    post(services.notifier, warning, posted);
    if (!posted->done) {
        QTimer::singleShot(services.postLimit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    posted->waiting = nullptr;
    return posted->done && posted->ok;
}

// The note followed by what it says of the files that the check's saves set aside.
std::string withSetAside(const std::string& text, const std::vector<std::string>& setAside) {
    return setAside.empty() ? text : text + " " + ModelStores::setAsideNote(setAside);
}

// What was not saved, and why when the folders tell.
std::string withReason(const std::string& what, const std::optional<std::string>& why) {
    return why ? what + ": " + *why : what;
}

// Writes the check's two fields into the settings as the file holds them now, so that whatever the
// window saved while the check ran stays. The note, as written. Where the stores are refused, that
// alone is said of what was not saved.
std::string note(const ModelStores& stores, bool refused, Date when, const std::string& text,
                 const std::vector<std::string>& setAside, std::vector<std::string>& unsaved) {
    const auto write = [&] {
        return stores
            .updateSettings([&](Settings& settings) {
                settings.lastCheck = when;
                settings.lastCheckNote = withSetAside(text, setAside);
            })
            .written;
    };
    const std::size_t known = setAside.size();
    bool written = write();
    // The settings file itself was set aside by that save: the note says so too.
    if (setAside.size() != known) written = write();
    if (!written && !refused)
        unsaved.push_back(
            withReason("the check's note could not be saved in the settings", stores.unwritable()));
    return withSetAside(text, setAside);
}

}  // namespace

Services Services::defaults() {
    const AppServices app = AppServices::defaults();
    Services s;
    s.scan = app.scan;
    s.hasFullDiskAccess = app.hasFullDiskAccess;
    s.supportDirectory = app.supportDirectory;
    s.now = app.now;
    s.notifier = app.notifier;
    return s;
}

std::int64_t safeBytes(const std::vector<Finding>& visible) {
    std::vector<const Finding*> plan;
    for (const Finding& f : visible)
        if (f.inPlan) plan.push_back(&f);
    return Totals::ofLevel(plan, Safety::safe, Totals::Measure::bytes);
}

std::optional<MonitorAgent::Preset> bestPreset(const Settings& settings,
                                               const std::vector<Finding>& visible) {
    std::optional<MonitorAgent::Preset> best;
    for (const auto& [name, list] : settings.presets) {
        const std::set<std::string> ids(list.begin(), list.end());
        std::vector<const Finding*> saved;
        for (const Finding& f : visible)
            if (ids.contains(f.id)) saved.push_back(&f);
        const std::int64_t total = Totals::selection(saved, Totals::Measure::bytes);
        if (!best || total > best->bytes) best = MonitorAgent::Preset{name, total};
    }
    return best;
}

std::string check(const Services& services, std::vector<std::string>* unsavedOut) {
    std::vector<std::string> ignored;
    std::vector<std::string>& unsaved = unsavedOut ? *unsavedOut : ignored;
    std::vector<std::string> setAside;
    const ModelStores stores(services.supportDirectory(), [&](const std::vector<std::string>& paths) {
        setAside.insert(setAside.end(), paths.begin(), paths.end());
    });
    // Nowhere of the user's own to keep records: the check still looks and warns, and ends in failure.
    const std::optional<std::string> refused = stores.refusal();
    if (refused) unsaved.push_back(*refused);
    const Settings settings = stores.loadSettings();
    if (!services.hasFullDiskAccess())
        return note(stores, refused.has_value(), services.now(), noAccessNote, setAside, unsaved);

    ScanProgress progress;
    const ScanResult result = services.scan(progress);
    if (!stores.saveHistory(HistoryEntry(result, services.now())) && !refused)
        unsaved.push_back(
            withReason("the scan could not be saved to the history", stores.unwritable("history")));

    const Exclusions exclusions = stores.loadExclusions();
    const ExclusionFilter filter(exclusions);
    std::vector<Finding> visible;
    for (const Finding& f : result.findings)
        if (!filter.hides(f)) visible.push_back(f);
    const std::int64_t safe = safeBytes(visible);

    // Free space its disk did not tell is no low free space.
    const bool freeRead = result.volume.capacityRead;
    std::string text = (freeRead ? Format::bytes(result.volume.free) + " free, " : "Free space not read, ") +
                       Format::bytes(safe) + " safe to clean.";
    if (!result.fullDiskAccess)
        text += " Without Full Disk Access: Mail, Messages and the Trash were not read.";
    const std::optional<MonitorAgent::Warning> warning =
        freeRead ? MonitorAgent::warning(
                       result.volume.free,
                       static_cast<int>(std::clamp<std::int64_t>(settings.thresholdGB, 0, INT_MAX)), safe,
                       bestPreset(settings, visible))
                 : std::nullopt;
    if (warning)
        text += deliver(services, *warning)
                    ? " Warning sent."
                    : " Under the limit, but notifications are not allowed for Brimvale.";
    return note(stores, refused.has_value(), services.now(), text, setAside, unsaved);
}

int run() {
    std::string text;
    std::vector<std::string> unsaved;
    try {
        text = check(Services::defaults(), &unsaved);
    } catch (const std::bad_alloc&) {
        // The scan ran out of memory where no scanner could do without it: no note to give.
        std::fputs("brimvale: the background check ran out of memory\n", stderr);
        return 1;
    }
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    for (const std::string& what : unsaved) std::fprintf(stderr, "brimvale: %s\n", what.c_str());
    return unsaved.empty() ? 0 : 1;
}

}  // namespace brimvale::BackgroundCheck
