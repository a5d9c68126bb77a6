#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/finding.hpp"
#include "model/records.hpp"
#include "store/clean_log.hpp"

// In which order a clean takes the ticked findings, and what each finding really did when
// another finding of the same clean holds it or lies in it: so that every finding gets what its
// line promised (a file ticked for the Trash inside a folder ticked for deletion goes to the
// Trash first, then the folder goes), and nothing is reported as done by a finding that another
// one did.
namespace brimvale::CleanOrder {

// The ticked findings in cleaning order: safest first, the given order kept within a level,
// except that a finding waits for every other one with a path at or below one of its paths. Of
// findings naming the very same path, the one the totals leave out goes first (it takes the
// bytes); findings that wait for each other in a circle go in the safety order.
std::vector<Finding> ordered(std::vector<Finding> selected);

// Which of the user's own findings (in cleaning order) wait for the administrator batch: those
// holding a path of the batch's work (`batchPaths`), and those holding a finding that waits, so
// that what lies inside goes as its own line says first. One that lies itself in the batch's work
// goes first all the same: it then takes that work to the Trash rather than leave it to be deleted.
std::vector<bool> afterBatch(const std::vector<Finding>& userLevel,
                             const std::vector<std::string>& batchPaths);

// What a clean has done so far, finding by finding, for the findings still to come.
class Trail {
  public:
    // Notes what `work` (a finding, or the part of one that ran) did: an ok outcome took all its
    // paths, a failed one what it moved. The rest of a failed removal stays, and so does all of a
    // finding that did not run (`ran` false: held by an open application), whatever its action.
    void add(const Finding& work, const CleanOutcome& outcome, bool ran = true);

    // The outcome of `work` settled before it runs: refused while something of the clean that was
    // not cleaned lies at or below one of its paths (it would take that along); ok, without
    // running, when every one of its paths went with findings cleaned before it. None otherwise.
    std::optional<CleanOutcome> settled(const Finding& work);

    // An ok outcome of `work` that moved nothing itself while every path of it went with findings
    // cleaned before it (work of one administrator batch): the outcome that says so instead.
    std::optional<CleanOutcome> wentAlready(const Finding& work, const CleanOutcome& outcome);

    // How the cleanup log words what went with another finding, by finding id.
    const std::unordered_map<std::string, std::string>& hows() const { return hows_; }

  private:
    struct Taken {
        std::string title;
        bool toTrash = false;
        bool contentsOnly = false;  // the folder itself stays
    };
    const Taken* takenWith(std::string_view path) const;
    std::optional<CleanOutcome> wentWith(const Finding& work);

    std::unordered_map<std::string, Taken> taken_;        // by path removed
    std::unordered_map<std::string, std::string> kept_;   // path left, to the title of its finding
    std::unordered_map<std::string, std::string> above_;  // folder above a path left, likewise
    std::unordered_map<std::string, std::string> hows_;
};

// What the findings a clean left (`left`) still hold: a finding that holds cleaned findings loses
// what they took, each byte once, from its `bytes` (and a measured `frees`), never below 0; so no
// figure counts bytes as cleaned and as still there. A cleaned finding counts when all its paths lay
// inside the holder. Only findings that remove what their paths name change, and not one whose id
// is among the cleaned ones.
void takeOutCleaned(std::vector<Finding>& left, const std::vector<const Finding*>& cleaned);

// The findings as the cleanup log records them: each one cleaned weighs what it took itself, so
// that the record's items add up to what the clean removed, every byte once. What lies in a
// cleaned finding and was cleaned first took its own bytes; one that went with another took none;
// one that was not cleaned weighs what stayed of it (takeOutCleaned).
std::vector<Finding> recorded(const std::vector<Finding>& ordered, const std::vector<CleanOutcome>& merged,
                              const std::unordered_map<std::string, std::string>& wentWith);

// The order in which Put Back All takes the items of a record (indices into `items`): outside-in, so
// that an item whose old place lay inside another's comes back after it, into the folder it left;
// otherwise the reverse of the record's order, which undoes the clean's inside-out order.
std::vector<std::size_t> putBackOrder(const std::vector<CleanRecord::Item>& items);

}  // namespace brimvale::CleanOrder
