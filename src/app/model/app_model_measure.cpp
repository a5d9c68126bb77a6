/*
 * Fills in figures that the shown result lacks: what the ticked findings would free, and how large
 * other accounts are. Each job has a plain method that tests its guards, raises a busy flag and
 * starts a coroutine. The coroutine awaits the worker, then writes the answers into
 * result_->findings by id and lowers the flag. The worker gets copies, so the result may be
 * replaced while it runs.
 */
#include <map>

#include "model/app_model.hpp"
#include "scan/reclaim.hpp"

namespace brimvale {

namespace {

constexpr const char* kAccountDetail = "Another account of this Mac, measured with your password.";

}  // namespace

void AppModel::measureSelection() {
    if (measuringReclaim_ || !result_ || readOnly_ || selected_.empty()) return;
    // Only the findings measured are copied for the worker, not every ticked one.
    std::set<std::string> ids;
    // A finding that already has a figure, is below the floor, removes no files or was asked about
    // before is left out.
    for (const Finding& f : findings_)
        if (!f.frees && f.bytes >= Reclaim::kCandidateFloor && Reclaim::removesFiles(f) &&
            selected_.contains(f.id) && !measured_.contains(f.id))
            ids.insert(f.id);
    if (ids.empty()) return;
    std::vector<Finding> subset;
    for (const Finding& f : result_->findings)
        if (ids.contains(f.id)) subset.push_back(f);
    Changes changes(*this);
    assign(measuringReclaim_, true, Group::measuring);
    // Marked before the work starts, so an id whose measurement fails is not asked about again
    // until measured_ is cleared, as the end of a scan does.
    measured_.insert(ids.begin(), ids.end());
    notify(Group::measuring);
    runMeasure(std::move(subset), std::move(ids));
}

QCoro::Task<> AppModel::runMeasure(std::vector<Finding> subset, std::set<std::string> ids) {
    const QPointer<AppModel> self(this);
    const Pending pending(*this);
    auto answer =
        worker_.run([measure = services_.clean.measureReclaim, subset = std::move(subset), ids]() mutable {
            measure(subset, ids);
            std::map<std::string, std::int64_t> frees;
            // A finding still without a figure gets no entry, so it stays unmeasured instead of
            // showing 0.
            for (const Finding& f : subset)
                if (f.frees) frees.try_emplace(f.id, *f.frees);
            return frees;
        });
    std::map<std::string, std::int64_t> frees;
    // A failure leaves the map empty: the result stays as it was, but the busy flag below is still
    // lowered.
    try {
        frees = co_await answer;
    } catch (...) {
    }
    if (!self) co_return;

    Changes changes(*this);
    if (!frees.empty() && result_) {
        // The result shown now, which a scan may have replaced meanwhile: by id.
        for (Finding& f : result_->findings)
            if (auto it = frees.find(f.id); it != frees.end()) f.frees = it->second;
        notify(Group::result);
        refresh();
    }
    assign(measuringReclaim_, false, Group::measuring);
}

std::vector<Finding> AppModel::otherAccounts() const {
    std::vector<Finding> out;
    for (const Finding& f : findings_)
        if (f.id.starts_with("account:") && f.title.starts_with("Account")) out.push_back(f);
    return out;
}

void AppModel::measureAccounts() {
    std::vector<std::string> paths;
    for (const Finding& f : otherAccounts())
        if (!f.paths.empty()) paths.push_back(f.paths.front());
    // Without a path the flag must stay down, since no coroutine would run to lower it.
    if (paths.empty() || measuringAccounts_ || readOnly_) return;
    assign(measuringAccounts_, true, Group::measuring);
    runMeasureAccounts(std::move(paths));
}

QCoro::Task<> AppModel::runMeasureAccounts(std::vector<std::string> paths) {
    const QPointer<AppModel> self(this);
    const Pending pending(*this);
    auto answer = worker_.run([measure = services_.clean.measureAccounts, paths] { return measure(paths); });
    Admin::Measured measured;
    try {
        measured = co_await answer;
    } catch (...) {
        measured.problem = "The accounts could not be measured.";
    }
    if (!self) co_return;

    Changes changes(*this);
    assign(measuringAccounts_, false, Group::measuring);
    // Assigned on success too, which clears the note of an earlier failure.
    assign(accountsNote_, measured.problem, Group::measuring);
    if (measured.problem || !result_) co_return;
    for (const auto& [path, bytes] : measured.sizes) {
        // Sizes come keyed by path and findings by id: "/Users/guest" is matched to
        // "account:/Users/guest".
        const std::string id = "account:" + path;
        for (Finding& f : result_->findings)
            if (f.id == id) {
                f.bytes = bytes;
                f.detail = kAccountDetail;
                break;
            }
    }
    notify(Group::result);
    refresh();
}

}  // namespace brimvale
