/*
 * Posts desktop notifications over the D-Bus session bus as coroutines that suspend while the
 * server answers. Each request goes through one helper that turns a missing bus into an error
 * reply, so the notifier's methods only test the type of the reply. Posting first asks whether a
 * server answers, and sends the notification only then.
 */
#include "model/notifier.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

#include <qcoro/qcorodbuspendingcall.h>

namespace brimvale {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// A server that does not answer within this is taken as none.
constexpr int kCallMilliseconds = 10'000;

// The message is taken by value because the coroutine may outlive the caller's expression; a
// reference could dangle after the first suspension.
QCoro::Task<QDBusMessage> call(QDBusMessage message) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) co_return QDBusMessage::createError(QDBusError::Disconnected, "no session bus");
    QDBusPendingCall pending = bus.asyncCall(message, kCallMilliseconds);
    co_await pending;
    co_return pending.reply();
}

class DesktopNotifier final : public Notifier {
  public:
    QCoro::Task<std::string> status() override {
        auto answer =
            call(QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetServerInformation"));
        const QDBusMessage reply = co_await answer;
        // An error reply, a timeout or a missing bus all end as "unknown"; "denied" and "not
        // asked" are never reported.
        co_return reply.type() == QDBusMessage::ReplyMessage ? "allowed" : "unknown";
    }

    QCoro::Task<> requestAuthorization() override { co_return; }

    QCoro::Task<bool> post(std::string title, std::string body) override {
        auto permission = status();
        // This costs a round trip before each notification. The server can still vanish in
        // between, so the reply to Notify is tested as well.
        if (co_await permission != "allowed") co_return false;
        // The arguments must keep the order and D-Bus types of Notify: 0u travels as the unsigned
        // id, where 0 means a new notification rather than a replacement, and -1 as the signed
        // timeout.
        QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
        // The server's default sound and icon; shown until the user dismisses it or the server decides.
        notify << QString("Brimvale") << 0u << QString() << QString::fromStdString(title)
               << QString::fromStdString(body) << QStringList() << QVariantMap() << -1;
        auto answer = call(notify);
        const QDBusMessage reply = co_await answer;
        co_return reply.type() == QDBusMessage::ReplyMessage;
    }
};

}  // namespace

// The shared pointer is a by-value parameter, so it lives in this coroutine's frame until the
// inner task finishes. Returning the inner task directly would let the notifier go while `post`
// still uses it.
QCoro::Task<bool> postHolding(std::shared_ptr<Notifier> notifier, std::string title, std::string body) {
    auto posted = notifier->post(std::move(title), std::move(body));
    co_return co_await posted;
}

std::shared_ptr<Notifier> desktopNotifier() {
    return std::make_shared<DesktopNotifier>();
}

}  // namespace brimvale
