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

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "model/stores.hpp"
#include "platform/home.hpp"
#include "store/store_file.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

namespace brimvale {

namespace {

// How long a later launch waits for the first window, which may still be starting.
constexpr int kAnswerMilliseconds = 5000;
// How long one try to reach the holder of a lock waits for it to listen, before the locks are tried
// again (the holder may have given them up meanwhile).
constexpr int kConnectMilliseconds = 200;
constexpr char kComeForward[] = "come forward";
constexpr char kCame[] = "came";
// The longest path a local socket can have (sockaddr_un's sun_path, less its terminating zero).
constexpr std::size_t kSocketPathLimit = sizeof(sockaddr_un::sun_path) - 1;

// One place for a window lock: a folder of the user's alone, held, and the names used in it.
struct LockPlace {
    platform::UniqueFd folder;
    std::string path;
    std::string lockName;
    std::string socketName;

    std::string lock() const { return path + "/" + lockName; }
    // "" when the path is too long for a socket: the lock alone keeps a second window out there.
    std::string socket() const {
        std::string socket = path + "/" + socketName;
        return socket.size() <= kSocketPathLimit ? socket : std::string();
    }
};

// The session's private runtime folder, when it is one: the user's, 0700.
platform::UniqueFd runtimeFolder(const char* runtime) {
    if (!runtime || runtime[0] != '/') return {};
    platform::UniqueFd fd(::open(runtime, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0) return {};
    return fd;
}

// What names the support folder whatever path reaches it (a home reached through a link, a path
// written two ways): its device and inode when it is a folder of the user's, else its path text.
std::string identityOf(const std::string& supportDirectory, const std::optional<std::string>& usable) {
    struct stat st {};
    if (usable && ::stat(usable->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
        return "folder " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino);
    return "path " + usable.value_or(supportDirectory);
}

// Whether a lock file may be made in the held folder: the user left it writable, and it can be.
bool writableFolder(int folder) {
    struct stat st {};
    return ::fstat(folder, &st) == 0 && (st.st_mode & S_IWUSR) &&
           ::faccessat(folder, ".", W_OK, AT_EACCESS) == 0;
}

// Every place a window for the support folder can have a lock in, in the order they are taken.
std::vector<LockPlace> lockPlaces(const std::string& supportDirectory) {
    std::vector<LockPlace> out;
    const std::optional<std::string> usable = ModelStores::usable(supportDirectory);
    // Made as the stores make it (the first save would): its identity is the same before and after.
    StoreFile::OwnFolder support =
        usable ? StoreFile::openOwnFolder(*usable, /*make=*/true) : StoreFile::OwnFolder{};
    const std::string name =
        "brimvale-" +
        QCryptographicHash::hash(QByteArray::fromStdString(identityOf(supportDirectory, usable)),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(16)
            .toStdString();
    const auto add = [&](platform::UniqueFd folder, std::string path) {
        if (folder) out.push_back({std::move(folder), std::move(path), name + ".lock", name + ".socket"});
    };
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (platform::UniqueFd fd = runtimeFolder(runtime)) add(std::move(fd), Paths::standardize(runtime));
    // Anyone may make "brimvale-<uid>" first in a shared temporary folder: one that is not the
    // user's alone is refused as it is, and the other places keep the window single.
    const char* temporary = std::getenv("TMPDIR");
    const std::string base = temporary && temporary[0] == '/' ? Paths::standardize(temporary) : "/tmp";
    const std::string own = Paths::join(base, "brimvale-" + std::to_string(::geteuid()));
    // Only the last name is ours to make: a temporary folder that does not exist is no place.
    struct stat baseStat {};
    if (::stat(base.c_str(), &baseStat) == 0 && S_ISDIR(baseStat.st_mode))
        add(StoreFile::openOwnFolder(own, /*make=*/true).fd, own);
    // Beside the records, whatever the session: a lock file of ours, never the folder itself (the
    // stores lock that for a moment when they clear a name).
    if (support.fd && writableFolder(support.fd.get()))
        out.push_back({std::move(support.fd), *usable, "window.lock", "window.socket"});
    // And always in the home, which every launch with the same home shares: a launch whose support
    // folder takes no lock (read-only then, refused, reached through a link, no path at all) and
    // whose runtime and temporary folders differ or are refused still finds the window.
    if (const std::optional<std::string> home = platform::homeFolder()) {
        const std::string cache = Paths::join(*home, ".cache/brimvale");
        add(StoreFile::openOwnFolder(cache, /*make=*/true).fd, cache);
    }
    return out;
}

// The process at the other end of a connected socket is this user's.
bool peerIsMe(const QLocalSocket& socket) {
    struct ucred peer {};
    socklen_t size = sizeof peer;
    return ::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) ==
               0 &&
           peer.uid == ::geteuid();
}

enum class Answer { came, silent, nobody };

// Asks the window listening at `socket` to come forward.
Answer askToComeForward(const std::string& socket, const QDeadlineTimer& deadline) {
    if (socket.empty()) return Answer::nobody;
    QLocalSocket client;
    client.connectToServer(QString::fromStdString(socket));
    if (!client.waitForConnected(
            static_cast<int>(std::min<qint64>(kConnectMilliseconds, deadline.remainingTime()))))
        return Answer::nobody;
    // Only a window of this user's is asked; anything else at that name is not ours.
    if (!peerIsMe(client)) return Answer::silent;
    client.write(kComeForward);
    if (!client.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) return Answer::silent;
    // Written is not read: a window that is stopped or hung takes the words and never comes.
    QByteArray answer;
    while (answer.size() < qsizetype(sizeof kCame - 1) &&
           client.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
        answer += client.readAll();
    client.disconnectFromServer();
    return answer.startsWith(kCame) ? Answer::came : Answer::silent;
}

}  // namespace

std::vector<SingleInstance::Place> SingleInstance::places(const std::string& supportDirectory) {
    std::vector<Place> out;
    for (const LockPlace& place : lockPlaces(supportDirectory)) out.push_back({place.lock(), place.socket()});
    return out;
}

SingleInstance::SingleInstance(const std::string& supportDirectory, QObject* parent) : QObject(parent) {
    const std::vector<LockPlace> places = lockPlaces(supportDirectory);
    const QDeadlineTimer deadline(kAnswerMilliseconds);
    for (;;) {
        // Taken in one order by every launch, so that of two racing, one gets through.
        std::vector<platform::UniqueFd> held;
        std::vector<std::string> beside;  // the sockets beside the locks held
        const LockPlace* busy = nullptr;
        for (const LockPlace& place : places) {
            // The lock is a file of ours: what else stands at its name is put out of the way, never
            // followed. A place with no lock to be had is left to the others.
            platform::UniqueFd lock = StoreFile::openLockFile(place.folder.get(), place.lockName);
            if (!lock) continue;
            // Held for the life of the process: the system lets it go however the process ends.
            if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
                held.push_back(std::move(lock));
                beside.push_back(place.socket());
            } else if (errno == EWOULDBLOCK) {
                busy = &place;
                break;
            }
        }
        if (!busy) {
            if (held.empty()) return;  // alone
            role_ = Role::first;
            locks_ = std::move(held);
            for (const std::string& socket : beside) listen(socket);
            return;
        }
        // Let go before asking: a launch racing this one may need what this one took to get through.
        held.clear();
        // The holder listens beside every lock it holds; beside this one first.
        std::vector<std::string> sockets{busy->socket()};
        for (const LockPlace& place : places)
            if (&place != busy) sockets.push_back(place.socket());
        for (const std::string& socket : sockets) {
            const Answer answer = askToComeForward(socket, deadline);
            if (answer == Answer::nobody) continue;
            role_ = answer == Answer::came ? Role::forwarded : Role::unanswered;
            return;
        }
        // The holder may not listen yet.
        if (deadline.hasExpired()) {
            role_ = Role::unanswered;
            return;
        }
        QThread::msleep(50);
    }
}

SingleInstance::~SingleInstance() {
    release();
}

void SingleInstance::release() {
    for (QLocalServer* server : servers_) server->close();
    servers_.clear();
    locks_.clear();
}

void SingleInstance::listen(const std::string& socket) {
    if (socket.empty()) return;
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Whoever listened here before held the lock, and no longer does: what is left is stale.
    QLocalServer::removeServer(QString::fromStdString(socket));
    if (!server->listen(QString::fromStdString(socket))) {
        delete server;
        return;
    }
    servers_.push_back(server);
    connect(server, &QLocalServer::newConnection, this, [this, server] {
        while (QLocalSocket* client = server->nextPendingConnection()) {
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

}  // namespace brimvale
