/*
 * Answers the notification calls on the session bus and keeps each post for a test to read.
 * start() puts a virtual object on a named connection and then claims the service name; messages
 * reach that object, which adds to the server's posts. stop() undoes this in reverse and leaves
 * the posts readable.
 */
#include "support/app/fake_notification_server.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>

namespace brimvale::test {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
const QString kConnectionName = "brimvale-fake-notifications";

}  // namespace

class FakeNotificationServer::Object : public QDBusVirtualObject {
  public:
    explicit Object(FakeNotificationServer& server) : server_(server) {}

    QString introspect(const QString&) const override { return {}; }

    // Returns true for every message, since an unknown one is answered here too, with an error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        if (member == "GetServerInformation") {
            connection.send(message.createReply(QVariantList{"Fake", "Brimvale tests", "1.0", "1.2"}));
            return true;
        }
        if (member == "GetCapabilities") {
            connection.send(message.createReply(QVariant(QStringList{"body"})));
            return true;
        }
        // The count is checked before arguments 0, 3 and 4 are read as application, title and
        // body; a Notify of another length gets the error reply.
        if (member == "Notify" && args.size() == 8) {
            server_.posts_.push_back({args[0].toString().toStdString(), args[3].toString().toStdString(),
                                      args[4].toString().toStdString()});
            // The post is already recorded, so a silent server still shows it. The id is the count
            // so far: 1 for the first.
            if (server_.answerPosts)
                connection.send(message.createReply(QVariant(static_cast<uint>(server_.posts_.size()))));
            return true;
        }
        connection.send(message.createErrorReply(QDBusError::UnknownMethod, member));
        return true;
    }

  private:
    FakeNotificationServer& server_;
};

FakeNotificationServer::FakeNotificationServer()
    : object_(std::make_unique<Object>(*this)), connection_(kConnectionName) {}

FakeNotificationServer::~FakeNotificationServer() {
    stop();
}

bool FakeNotificationServer::start() {
    connection_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName);
    if (!connection_.isConnected()) return false;
    // The object comes before the name, so a client that sees the name finds something to answer
    // it.
    if (!connection_.registerVirtualObject(kPath, object_.get(), QDBusConnection::SingleNode)) return false;
    started_ = connection_.registerService(kService);
    return started_;
}

void FakeNotificationServer::stop() {
    // Makes a second stop harmless, as when the destructor follows an explicit one.
    if (!connection_.isConnected()) return;
    if (started_) connection_.unregisterService(kService);
    connection_.unregisterObject(kPath);
    started_ = false;
    QDBusConnection::disconnectFromBus(kConnectionName);
    connection_ = QDBusConnection(kConnectionName);
}

}  // namespace brimvale::test
