#pragma once

#include <QObject>

#include <string>
#include <vector>

#include "platform/file_ops.hpp"

class QLocalServer;

namespace brimvale {

// One window at a time for one user and one support folder, as the Mac keeps one copy of an
// application running: the first launch holds the window locks and listens beside each; a later
// launch asks that window to come forward and ends. A launch's environment decides where it can
// keep a lock, so a window takes one in every place it can have: the session's private runtime
// folder, "brimvale-<uid>" in the temporary folder, and the support folder itself when it is the
// user's own and may be written (else, standing in for it, "brimvale" in the home's cache folder).
// Two launches for one folder with one home meet in at least one of them, with or without a runtime
// folder and whatever stands in the temporary folder. The names come from what the support folder
// is (its device and inode), not from how its path is written.
// The background check and the self-test are no windows and never take part.
class SingleInstance : public QObject {
    Q_OBJECT

  public:
    enum class Role {
        first,       // this process shows the window
        forwarded,   // another window holds the folder; it was asked to come forward
        unanswered,  // another window holds the folder but could not be reached
        alone,       // no place of the user's own for a lock: nothing keeps a second window out
    };

    explicit SingleInstance(const std::string& supportDirectory, QObject* parent = nullptr);
    ~SingleInstance() override;

    Role role() const { return role_; }
    // Gives up the locks and stops listening, as the window ends: a launch from then on opens its
    // own window, while this process saves what it must and goes.
    void release();

    // What a window says when it is alone.
    static constexpr const char* aloneNote =
        "Brimvale found no folder of yours alone to keep itself to one window: another launch may open "
        "a second one.";

    // The locks a window for a support folder holds, and where it listens beside each ("" for a
    // socket whose path would be too long for one), in the order they are taken.
    struct Place {
        std::string lock;
        std::string socket;
    };
    static std::vector<Place> places(const std::string& supportDirectory);

  signals:
    // A later launch asked this window to come forward.
    void activated();

  private:
    void listen(const std::string& socket);

    Role role_ = Role::alone;
    std::vector<platform::UniqueFd> locks_;
    std::vector<QLocalServer*> servers_;
};

}  // namespace brimvale
