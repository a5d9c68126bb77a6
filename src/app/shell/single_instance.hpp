#pragma once

#include <QObject>

#include <string>

#include "platform/file_ops.hpp"

class QLocalServer;

namespace brimvale {

// One window at a time for one user and one support folder, as the Mac keeps one copy of an
// application running: the first launch holds the window lock in the support folder and listens;
// a later launch asks that window to come forward and ends. The background check and the
// self-test are no windows and never take part.
class SingleInstance : public QObject {
    Q_OBJECT

  public:
    enum class Role {
        first,       // this process shows the window
        forwarded,   // another window holds the folder; it was asked to come forward
        unanswered,  // another window holds the folder but could not be reached
        alone,       // no support folder to share (or no lock to be had there): nothing to coordinate
    };

    explicit SingleInstance(const std::string& supportDirectory, QObject* parent = nullptr);
    ~SingleInstance() override;

    Role role() const { return role_; }

    // Where the first window listens, for a support folder (its path standardised): the session's
    // private runtime folder, else the support folder; "" when that path is too long for a socket.
    static std::string socketPath(const std::string& supportDirectory);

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
