#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <cstdlib>

#include "model/stores.hpp"
#include "store/store_file.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

namespace brimvale {

namespace {

// How long a later launch waits for the first window, which may still be starting.
constexpr int kAnswerMilliseconds = 5000;
constexpr char kComeForward[] = "come forward";
constexpr char kCame[] = "came";
// The longest path a local socket can have (sockaddr_un's sun_path, less its terminating zero).
constexpr std::size_t kSocketPathLimit = sizeof(sockaddr_un::sun_path) - 1;

// The folder of the window lock and the socket, this user's alone and apart from the support folder
// (one that is read-only, refused or no path at all still gets one window): the session's private
// runtime folder when it is one, else "brimvale-<uid>" in the temporary folder, made 0700 and held
// as the user's own. Closed (and "") when neither can be had.
struct InstanceFolder {
    platform::UniqueFd fd;
    std::string path;
};
InstanceFolder instanceFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        platform::UniqueFd fd(::open(runtime, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (fd && ::fstat(fd.get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0)
            return {std::move(fd), Paths::standardize(runtime)};
    }
    const char* temporary = std::getenv("TMPDIR");
    const std::string base = temporary && temporary[0] == '/' ? Paths::standardize(temporary) : "/tmp";
    std::string path = Paths::join(base, "brimvale-" + std::to_string(::geteuid()));
    StoreFile::OwnFolder held = StoreFile::openOwnFolder(path, /*make=*/true);
    if (!held.fd) return {};
    return {std::move(held.fd), std::move(path)};
}

// The names of one support folder's lock and socket: one window for each support folder.
std::string instanceName(const std::string& supportDirectory) {
    const std::string key = ModelStores::usable(supportDirectory).value_or(supportDirectory);
    return "brimvale-" + QCryptographicHash::hash(QByteArray::fromStdString(key), QCryptographicHash::Sha256)
                             .toHex()
                             .left(16)
                             .toStdString();
}

std::string socketIn(const std::string& folder, const std::string& supportDirectory) {
    if (folder.empty()) return {};
    std::string socket = folder + "/" + instanceName(supportDirectory) + ".socket";
    // A path too long for a socket has none, and the window lock alone keeps the second window out.
    return socket.size() <= kSocketPathLimit ? socket : std::string();
}

// The process at the other end of a connected socket is this user's.
bool peerIsMe(const QLocalSocket& socket) {
    struct ucred peer {};
    socklen_t size = sizeof peer;
    return ::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) ==
               0 &&
           peer.uid == ::geteuid();
}

}  // namespace

std::string SingleInstance::socketPath(const std::string& supportDirectory) {
    return socketIn(instanceFolder().path, supportDirectory);
}

std::string SingleInstance::lockPath(const std::string& supportDirectory) {
    const std::string folder = instanceFolder().path;
    return folder.empty() ? std::string() : folder + "/" + instanceName(supportDirectory) + ".lock";
}

SingleInstance::SingleInstance(const std::string& supportDirectory, QObject* parent) : QObject(parent) {
    const InstanceFolder folder = instanceFolder();
    if (!folder.fd) return;
    // The lock is a file of ours: what else stands at its name is put out of the way, never followed.
    lock_ = StoreFile::openLockFile(folder.fd.get(), instanceName(supportDirectory) + ".lock");
    if (!lock_) return;
    const std::string socket = socketIn(folder.path, supportDirectory);
    // Held for the life of the process: the system lets it go however the process ends.
    if (::flock(lock_.get(), LOCK_EX | LOCK_NB) == 0) {
        role_ = Role::first;
        listen(socket);
        return;
    }
    if (errno != EWOULDBLOCK) return;
    role_ = forward(socket) ? Role::forwarded : Role::unanswered;
}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

void SingleInstance::listen(const std::string& socket) {
    if (socket.empty()) return;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Whoever listened here before held the lock, and no longer does: what is left is stale.
    QLocalServer::removeServer(QString::fromStdString(socket));
    if (!server_->listen(QString::fromStdString(socket))) return;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = server_->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            const auto read = [this, client] {
                if (client->bytesAvailable() < qint64(sizeof kComeForward - 1)) return;
                if (client->readAll().startsWith(kComeForward)) {
                    emit activated();
                    client->write(kCame);  // the later launch says "brought forward" only on this
                }
                client->disconnectFromServer();
            };
            connect(client, &QLocalSocket::readyRead, this, read);
            read();
        }
    });
}

bool SingleInstance::forward(const std::string& socket) {
    if (socket.empty()) return false;
    const QDeadlineTimer deadline(kAnswerMilliseconds);
    while (!deadline.hasExpired()) {
        QLocalSocket client;
        client.connectToServer(QString::fromStdString(socket));
        if (client.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
            // Only a window of this user's is asked; anything else at that name is not ours.
            if (!peerIsMe(client)) return false;
            client.write(kComeForward);
            if (!client.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) return false;
            // Written is not read: a window that is stopped or hung takes the words and never comes.
            QByteArray answer;
            while (answer.size() < qsizetype(sizeof kCame - 1) &&
                   client.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
                answer += client.readAll();
            client.disconnectFromServer();
            return answer.startsWith(kCame);
        }
        // The first window may not listen yet.
        QThread::msleep(50);
    }
    return false;
}

}  // namespace brimvale
