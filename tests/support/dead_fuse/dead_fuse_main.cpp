// brimvale_dead_fuse: runs a command in a mount namespace of its own where FUSE file systems are
// mounted that never answer, as when the server of an sshfs or network share went away. Every
// request to such a mount waits until this program ends: it holds each mount's /dev/fuse
// descriptor and never reads it. No FUSE library is needed.
//
//   brimvale_dead_fuse [--limit SECONDS] [--mount TYPE SOURCE TARGET [--answers WHAT]
//                      [--serves FOLDER [--delay MS] [--bytes-per-second N] [--wake-after MS]
//                                       [--stops-after REQUESTS]]]...
//                      -- COMMAND [ARGUMENT]...
//
// A mount given `--answers statfs` is half dead: a server of its own (a process of its own) answers
// the kernel's greeting and the file system's capacities, and nothing else; `--answers attributes`
// answers the attributes of its root as well (and that no name lies in it), but never a listing,
// an open or a read. Network file systems whose server went away often behave so. `--answers
// tools` answers all but opens and reads of files: an empty listing of its root, and any name
// looked up there as a program anyone may run, whose start then waits for good. `--answers errors`
// fails every request at once ("not connected"), as a share whose connection was cut does.
// `--answers takes` answers the greeting, then reads every request and never answers it, as sshfs
// or rclone do once their server vanished: a request read so cannot be killed, not even with
// SIGKILL, until this program ends.
//
// A mount given `--serves FOLDER` serves that folder read-only (see served_folder.hpp), each reply
// after `--delay MS`, reads at `--bytes-per-second N` at most, and the first request (with all that
// come meanwhile) after `--wake-after MS`, as a disk spinning up. With `--stops-after REQUESTS` it
// answers that many requests and then takes every later one and never answers it, as a server that
// vanished in the middle of a walk.
//
// A mount given `--count FILE` (after `--serves` or `--answers`) counts the requests its server
// reads, by kind; when the command ends, FILE holds one line for each kind asked, its name and
// number ("LOOKUP 120").
//
// TYPE is "fuse", "fuse.<name>" or "fuseblk"; a SOURCE of the form "loop:<image>" is the image
// attached to a free loop device (fuseblk needs a block device), detached again when the mount
// goes. Exit status: the command's; 77 when a namespace, /dev/fuse or a mount is refused; 124 when
// the command is still running after the limit (it is killed). When the command ends (its main
// thread, even if others of its threads still wait on a mount), whatever it started is killed and
// this program closes the mounts' descriptors: the kernel fails every request still waiting on
// them, and the namespace goes with its last process.

#include <fcntl.h>
#include <linux/fuse.h>
#include <linux/loop.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "served_folder.hpp"

namespace {

constexpr int kRefused = 77;
constexpr int kTimedOut = 124;
constexpr int kUsage = 2;

enum class Answers { nothing, statfs, attributes, tools, errors, takes, serves };

// Requests read by a mount's server, by kind (the last slot for kinds past the others), in memory
// the server shares with this program.
using Counts = std::array<std::atomic<std::uint64_t>, 64>;

struct DeadMount {
    std::string type, source, target;
    Answers answers = Answers::nothing;
    std::string served{};  // the folder a mount that `serves` shows
    dead_fuse::Pace pace{};
    int fd = -1;  // the mount's /dev/fuse descriptor
    std::string countFile{};
    Counts* counts = nullptr;
};

// The names of the kinds of request a reader sends; others are written by number.
// clang-format off
constexpr std::pair<std::uint32_t, const char*> kKindNames[] = {
    {FUSE_LOOKUP, "LOOKUP"}, {FUSE_FORGET, "FORGET"}, {FUSE_GETATTR, "GETATTR"}, {FUSE_READLINK, "READLINK"},
    {FUSE_OPEN, "OPEN"}, {FUSE_READ, "READ"}, {FUSE_STATFS, "STATFS"}, {FUSE_RELEASE, "RELEASE"},
    {FUSE_GETXATTR, "GETXATTR"}, {FUSE_FLUSH, "FLUSH"}, {FUSE_INIT, "INIT"}, {FUSE_OPENDIR, "OPENDIR"},
    {FUSE_READDIR, "READDIR"}, {FUSE_RELEASEDIR, "RELEASEDIR"}, {FUSE_ACCESS, "ACCESS"},
    {FUSE_INTERRUPT, "INTERRUPT"}, {FUSE_BATCH_FORGET, "BATCH_FORGET"}, {FUSE_LSEEK, "LSEEK"}};
// clang-format on

void writeCounts(const DeadMount& m) {
    if (!m.counts) return;
    std::ofstream out(m.countFile);
    for (std::size_t kind = 0; kind < m.counts->size(); ++kind) {
        const std::uint64_t n = (*m.counts)[kind].load();
        if (n == 0) continue;
        std::string name = "OPCODE" + std::to_string(kind);
        for (const auto& [opcode, known] : kKindNames)
            if (opcode == kind) name = known;
        out << name << ' ' << n << '\n';
    }
}

[[noreturn]] void refuse(const char* what, const std::string& detail) {
    std::fprintf(stderr, "brimvale_dead_fuse: %s %s: %s\n", what, detail.c_str(), std::strerror(errno));
    std::exit(kRefused);
}

// A free loop device backed by `image` that the kernel detaches once nothing holds it; its open
// descriptor in `held`, to be closed once the mount holds the device.
std::string attachLoop(const std::string& image, int& held) {
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) refuse("cannot open", "/dev/loop-control");
    const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
    ::close(control);
    if (number < 0) refuse("no free loop device for", image);
    const std::string device = "/dev/loop" + std::to_string(number);
    const int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (backing < 0) refuse("cannot open", image);
    const int loop = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (loop < 0) refuse("cannot open", device);
    loop_config config{};
    config.fd = static_cast<unsigned>(backing);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (::ioctl(loop, LOOP_CONFIGURE, &config) != 0) refuse("cannot attach", image);
    ::close(backing);
    held = loop;
    return device;
}

void mountDead(DeadMount& m) {
    // Close-on-exec: the command must not hold a descriptor, or the mount would outlive this program.
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) refuse("cannot open", "/dev/fuse");
    int loop = -1;
    const std::string source =
        m.source.starts_with("loop:") ? attachLoop(m.source.substr(5), loop) : m.source;
    // A served folder's modes and owners stand, for whoever looks, as on a real disk.
    const std::string options = "fd=" + std::to_string(fd) + ",rootmode=40000,user_id=0,group_id=0" +
                                (m.type == "fuseblk" ? ",blksize=4096" : "") +
                                (m.answers == Answers::serves ? ",default_permissions,allow_other" : "");
    if (::mount(source.c_str(), m.target.c_str(), m.type.c_str(), MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        refuse("cannot mount", m.type + " at " + m.target);
    if (!m.countFile.empty()) {
        void* shared =
            ::mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) refuse("cannot count the requests of", m.target);
        m.counts = new (shared) Counts{};
    }
    // The mount holds the device now; once it goes, autoclear detaches the image.
    if (loop >= 0) ::close(loop);
    m.fd = fd;
}

using dead_fuse::reply;

// The node of every name a mount answering `tools` is asked for.
constexpr std::uint64_t kToolNode = 2;

// The root a folder, any other node a program.
fuse_attr attributes(std::uint64_t node) {
    fuse_attr attr{};
    attr.ino = node;
    attr.mode = node == FUSE_ROOT_ID ? S_IFDIR | 0755 : S_IFREG | 0755;
    attr.nlink = node == FUSE_ROOT_ID ? 2 : 1;
    attr.size = node == FUSE_ROOT_ID ? 0 : 4096;
    attr.blksize = 4096;
    return attr;
}

// Answers what a half-dead mount answers; any other request waits for good.
void answer(const DeadMount& m, const char* request) {
    const auto* in = reinterpret_cast<const fuse_in_header*>(request);
    const char* body = request + sizeof *in;
    if (m.answers == Answers::takes && in->opcode != FUSE_INIT) return;
    if (m.answers == Answers::errors && in->opcode != FUSE_INIT) {
        if (in->opcode != FUSE_FORGET && in->opcode != FUSE_BATCH_FORGET && in->opcode != FUSE_INTERRUPT)
            reply(m.fd, in->unique, ENOTCONN, nullptr, 0);
        return;
    }
    switch (in->opcode) {
        case FUSE_INIT:
            dead_fuse::greet(m.fd, *in, *reinterpret_cast<const fuse_init_in*>(body));
            return;
        case FUSE_STATFS: {
            fuse_statfs_out out{};
            out.st.blocks = out.st.bfree = out.st.bavail = 1 << 20;
            out.st.files = out.st.ffree = 1 << 16;
            out.st.bsize = out.st.frsize = 4096;
            out.st.namelen = 255;
            reply(m.fd, in->unique, 0, &out, sizeof out);
            return;
        }
        case FUSE_GETATTR:
            if (m.answers != Answers::attributes && m.answers != Answers::tools) return;
            {
                fuse_attr_out out{};
                out.attr = attributes(in->nodeid);
                reply(m.fd, in->unique, 0, &out, sizeof out);
            }
            return;
        case FUSE_LOOKUP:
            if (m.answers == Answers::attributes) reply(m.fd, in->unique, ENOENT, nullptr, 0);
            if (m.answers == Answers::tools) {
                fuse_entry_out out{};
                out.nodeid = kToolNode;
                out.attr = attributes(kToolNode);
                reply(m.fd, in->unique, 0, &out, sizeof out);
            }
            return;
        case FUSE_ACCESS:
            // Not asked: the kernel's own checks of the modes above stand.
            if (m.answers == Answers::tools) reply(m.fd, in->unique, ENOSYS, nullptr, 0);
            return;
        case FUSE_OPENDIR:
            if (m.answers == Answers::tools) {
                fuse_open_out out{};
                reply(m.fd, in->unique, 0, &out, sizeof out);
            }
            return;
        case FUSE_READDIR:
        case FUSE_RELEASEDIR:
            if (m.answers == Answers::tools) reply(m.fd, in->unique, 0, nullptr, 0);
            return;
        case FUSE_INTERRUPT:
            // Only a signal ends a wait, as on a share mounted "intr": the command can be killed,
            // and its threads waiting here can end when it exits.
            reply(m.fd, reinterpret_cast<const fuse_interrupt_in*>(body)->unique, EINTR, nullptr, 0);
            return;
        default:
            return;  // never answered: a listing, an open, a read …
    }
}

// The server of the mounts that answer anything, in a process of its own that goes with this
// program; its id, or 0 when there is none.
pid_t serve(const std::vector<DeadMount>& mounts) {
    std::vector<const DeadMount*> served;
    std::vector<pollfd> polls;
    for (const DeadMount& m : mounts)
        if (m.answers != Answers::nothing) {
            served.push_back(&m);
            polls.push_back({m.fd, POLLIN, 0});
        }
    if (served.empty()) return 0;
    const pid_t parent = ::getpid();
    const pid_t server = ::fork();
    if (server != 0) return std::max<pid_t>(server, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(0);
    std::vector<std::unique_ptr<dead_fuse::ServedFolder>> folders;
    for (const DeadMount* m : served)
        folders.push_back(m->answers == Answers::serves
                              ? std::make_unique<dead_fuse::ServedFolder>(m->fd, m->served, m->pace)
                              : nullptr);
    std::vector<char> request(FUSE_MIN_READ_BUFFER + (1 << 20));
    for (;;) {
        if (::poll(polls.data(), polls.size(), -1) < 0 && errno != EINTR) ::_exit(0);
        for (std::size_t i = 0; i < polls.size(); ++i) {
            if (!(polls[i].revents & (POLLIN | POLLERR | POLLHUP))) continue;
            const ssize_t n = ::read(polls[i].fd, request.data(), request.size());
            // Unmounted: nothing comes any more.
            if (n < 0 && errno == ENODEV) polls[i].fd = -1;
            if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) continue;
            if (Counts* counts = served[i]->counts)
                ++(*counts)[std::min<std::size_t>(
                    reinterpret_cast<const fuse_in_header*>(request.data())->opcode, counts->size() - 1)];
            if (folders[i])
                folders[i]->take(std::vector<char>(request.data(), request.data() + n));
            else
                answer(*served[i], request.data());
        }
    }
}

// Ends the server and closes the mounts' descriptors: the kernel then fails every request still
// waiting on them, even those a server read and never answered.
void letGo(pid_t& server, std::vector<DeadMount>& mounts) {
    if (server > 0) {
        ::kill(server, SIGKILL);
        ::waitpid(std::exchange(server, 0), nullptr, 0);
    }
    for (DeadMount& m : mounts) {
        if (m.fd >= 0) ::close(std::exchange(m.fd, -1));
        writeCounts(m);
        m.counts = nullptr;
    }
}

// Whether the main thread of `process` ended while other threads of it still wait, on a mount
// whose server took their requests: the process cannot be reaped until the mounts let go.
bool mainThreadEnded(pid_t process) {
    std::ifstream file("/proc/" + std::to_string(process) + "/stat");
    std::string stat;
    std::getline(file, stat);
    const std::size_t name = stat.rfind(')');
    return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'Z';
}

}  // namespace

int main(int argc, char** argv) {
    double limit = 60;
    std::vector<DeadMount> mounts;
    int at = 1;
    for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
        if (std::strcmp(argv[at], "--limit") == 0 && at + 1 < argc) {
            limit = std::atof(argv[++at]);
        } else if (std::strcmp(argv[at], "--mount") == 0 && at + 3 < argc) {
            mounts.push_back({argv[at + 1], argv[at + 2], argv[at + 3]});
            at += 3;
        } else if (std::strcmp(argv[at], "--serves") == 0 && at + 1 < argc && !mounts.empty()) {
            mounts.back().answers = Answers::serves;
            mounts.back().served = argv[++at];
        } else if (std::strcmp(argv[at], "--delay") == 0 && at + 1 < argc && !mounts.empty()) {
            mounts.back().pace.delayMs = std::atoi(argv[++at]);
        } else if (std::strcmp(argv[at], "--bytes-per-second") == 0 && at + 1 < argc && !mounts.empty()) {
            mounts.back().pace.bytesPerSecond = std::strtoull(argv[++at], nullptr, 10);
        } else if (std::strcmp(argv[at], "--wake-after") == 0 && at + 1 < argc && !mounts.empty()) {
            mounts.back().pace.wakeAfterMs = std::atoi(argv[++at]);
        } else if (std::strcmp(argv[at], "--stops-after") == 0 && at + 1 < argc && !mounts.empty()) {
            mounts.back().pace.stopsAfter = std::strtoull(argv[++at], nullptr, 10);
        } else if (std::strcmp(argv[at], "--count") == 0 && at + 1 < argc && !mounts.empty()) {
            mounts.back().countFile = argv[++at];
        } else if (std::strcmp(argv[at], "--answers") == 0 && at + 1 < argc && !mounts.empty()) {
            const std::string what = argv[++at];
            mounts.back().answers = what == "statfs"       ? Answers::statfs
                                    : what == "attributes" ? Answers::attributes
                                    : what == "tools"      ? Answers::tools
                                    : what == "errors"     ? Answers::errors
                                    : what == "takes"      ? Answers::takes
                                                           : Answers::nothing;
        } else {
            std::fprintf(stderr, "brimvale_dead_fuse: unknown argument %s\n", argv[at]);
            return kUsage;
        }
    }
    if (at + 1 >= argc) {
        std::fprintf(stderr,
                     "usage: brimvale_dead_fuse [--limit S] [--mount TYPE SOURCE TARGET]... -- COMMAND...\n");
        return kUsage;
    }

    // Whoever started this program going away takes it along, and with it the mounts.
    const pid_t starter = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != starter) return kRefused;

    if (::unshare(CLONE_NEWNS) != 0) refuse("cannot unshare", "the mount namespace");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) refuse("cannot make private", "/");
    for (DeadMount& m : mounts) mountDead(m);
    pid_t server = serve(mounts);

    const pid_t child = ::fork();
    if (child < 0) refuse("cannot start", argv[at + 1]);
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setpgid(0, 0);  // so that a kill reaches whatever the command started, too
        ::execvp(argv[at + 1], argv + at + 1);
        std::fprintf(stderr, "brimvale_dead_fuse: cannot run %s: %s\n", argv[at + 1], std::strerror(errno));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            // Nothing the command started outlives it, stuck on a mount or not.
            ::kill(-child, SIGKILL);
            letGo(server, mounts);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (done < 0 && errno != EINTR) return kRefused;
        if (done == 0 && mainThreadEnded(child)) {
            letGo(server, mounts);
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // A wait on a request a server took ends only once the mounts let go.
            ::kill(-child, SIGKILL);
            ::kill(child, SIGKILL);
            letGo(server, mounts);
            ::waitpid(child, &status, 0);
            std::fprintf(stderr, "brimvale_dead_fuse: %s still ran after %g s\n", argv[at + 1], limit);
            return kTimedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
