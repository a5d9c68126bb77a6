/*
 * Measures the folders of other accounts and puts their sizes into the current result.
 * measureAccounts collects the paths and sets measuringAccounts_, then runMeasureAccounts waits
 * for a worker and updates the findings that match. The flag stays set from one to the other, so a
 * second request in between does nothing.
 */
#include <algorithm>

#include "model/app_model.hpp"

namespace brimvale {

namespace {

constexpr const char* kMeasuredDetail = "Another account of this Mac, measured with your password.";

}  // namespace

std::vector<Finding> AppModel::otherAccounts() const {
    std::vector<Finding> out;
    for (const Finding& f : findings_)
        if (f.id.starts_with("account:") && f.title.starts_with("Account")) out.push_back(f);
    return out;
}

void AppModel::measureAccounts() {
    if (readOnly_) return;
    std::vector<std::string> paths;
    for (const Finding& f : otherAccounts())
        if (!f.paths.empty()) paths.push_back(f.paths.front());
    if (paths.empty() || measuringAccounts_) return;
    Changes changes(*this);
    assign(measuringAccounts_, true, Group::measuring);
    runMeasureAccounts(std::move(paths));
}

QCoro::Task<> AppModel::runMeasureAccounts(std::vector<std::string> paths) {
    const QPointer<AppModel> self(this);
    const Pending pending(*this);
    // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
    auto answer = worker_.run([measure = services_.measureAccounts, paths] { return measure(paths); });
    Admin::Measured measured;
    try {
        measured = co_await answer;
    } catch (...) {
        measured.problem = "The accounts could not be measured.";
    }
    // The model can be destroyed during the wait; self is then null and no member may be touched.
    if (!self) co_return;
    Changes changes(*this);
    // Cleared before the early return below, so that a failed run can be tried again.
    assign(measuringAccounts_, false, Group::measuring);
    assign(accountsNote_, measured.problem, Group::measuring);
    // A problem keeps every size as it was, even those that were measured.
    if (measured.problem || !result_) co_return;
    for (const auto& [path, bytes] : measured.sizes) {
        // Sizes are matched by exact id: the path /Users/ann updates only account:/Users/ann.
        const std::string id = "account:" + path;
        auto it = std::find_if(result_->findings.begin(), result_->findings.end(),
                               [&](const Finding& f) { return f.id == id; });
        // The findings may have changed during the wait; a size without its finding is dropped.
        if (it == result_->findings.end()) continue;
        it->bytes = bytes;
        it->detail = kMeasuredDetail;
    }
    notify(Group::result);
    refresh();
}

}  // namespace brimvale
