#pragma once

#include <QDBusConnection>

#include <memory>
#include <string>
#include <vector>

namespace brimvale::test {

// A freedesktop notification server on the session bus, served from the thread that creates it
// (answers arrive while that thread runs its event loop). The suites that use it run under
// dbus-run-session, so the bus is a private one and no real server is ever reached.
class FakeNotificationServer {
  public:
    struct Post {
        std::string app;
        std::string title;
        std::string body;
    };

    FakeNotificationServer();
    ~FakeNotificationServer();
    FakeNotificationServer(const FakeNotificationServer&) = delete;
    FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

    // Takes the service's name on a connection of its own; false when there is no session bus or
    // another server holds the name.
    bool start();
    void stop();

    // Every notification posted, in order.
    const std::vector<Post>& posts() const { return posts_; }
    // Leaves posts unanswered (a server that hangs); the information call still answers.
    bool answerPosts = true;

  private:
    class Object;
    friend class Object;
    std::unique_ptr<Object> object_;
    QDBusConnection connection_;
    bool started_ = false;
    std::vector<Post> posts_;
};

}  // namespace brimvale::test
