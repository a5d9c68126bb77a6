#pragma once

#include <QObject>

#include <string>

#include "platform/file_ops.hpp"

class QLocalServer;

namespace brimvale {

// One window at a time for one user and one support folder, as the Mac keeps one copy of an
// application running: the first launch holds the window lock and listens; a later launch asks
// that window to come forward and ends. The lock and the socket live in a folder of the user's
// alone that does not depend on the support folder (the session's private runtime folder, else
// "brimvale-<uid>" in the temporary folder), so that a support folder that cannot be written, is
// refused or is no path at all still has one window. The background check and the self-test are
// no windows and never take part.
class SingleInstance : public QObject {
    Q_OBJECT

  public:
    enum class Role {
        first,       // this process shows the window
        forwarded,   // another window holds the folder; it was asked to come forward
        unanswered,  // another window holds the folder but could not be reached
        alone,       // no folder of the user's own for the lock (or no lock to be had there)
    };

    explicit SingleInstance(const std::string& supportDirectory, QObject* parent = nullptr);
    ~SingleInstance() override;

    Role role() const { return role_; }

    // Where the first window for a support folder listens, and the lock it holds; "" when there is
    // no folder for them (or, for the socket, when its path is too long for one).
    static std::string socketPath(const std::string& supportDirectory);
    static std::string lockPath(const std::string& supportDirectory);

  signals:
    // A later launch asked this window to come forward.
    void activated();

  private:
    bool forward(const std::string& socket);
    void listen(const std::string& socket);

    Role role_ = Role::alone;
    platform::UniqueFd lock_;
    QLocalServer* server_ = nullptr;
};

}  // namespace brimvale
