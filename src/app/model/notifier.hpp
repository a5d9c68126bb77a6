#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <string>

namespace brimvale {

// The system's notification service, as the model, the monitoring pane and the background check
// use it. Every operation may be awaited from any coroutine on a thread with an event loop.
class Notifier {
  public:
    virtual ~Notifier() = default;

    // The permission to post: "not asked", "denied", "allowed" or "unknown".
    virtual QCoro::Task<std::string> status() = 0;
    // Asks the system for permission to show alerts and play sounds; the answer shows in `status`.
    virtual QCoro::Task<> requestAuthorization() = 0;
    // Delivers one notification now when the permission is "allowed"; true when the system took it.
    virtual QCoro::Task<bool> post(std::string title, std::string body) = 0;
};

// `notifier->post`, keeping the notifier alive until it answers: for posts nobody waits for.
QCoro::Task<bool> postHolding(std::shared_ptr<Notifier> notifier, std::string title, std::string body);

// The freedesktop notification service on the session bus. This system asks no permission: it is
// "allowed" when a notification server answers, else "unknown", and asking changes nothing.
std::shared_ptr<Notifier> desktopNotifier();

}  // namespace brimvale
