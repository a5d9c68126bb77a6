// brimvale_dead_fuse: runs a command in a mount namespace of its own where FUSE file systems are
// mounted that never answer, as when the server of an sshfs or network share went away. Every
// request to such a mount waits until this program ends: it holds each mount's /dev/fuse
// descriptor and never reads it. No FUSE library is needed.
//
//   brimvale_dead_fuse [--limit SECONDS] [--mount TYPE SOURCE TARGET]... -- COMMAND [ARGUMENT]...
//
// TYPE is "fuse", "fuse.<name>" or "fuseblk"; a SOURCE of the form "loop:<image>" is the image
// attached to a free loop device (fuseblk needs a block device), detached again when the mount
// goes. Exit status: the command's; 77 when a namespace, /dev/fuse or a mount is refused; 124 when
// the command is still running after the limit (it is killed). When this program ends, the kernel
// fails every request still waiting on the mounts, and the namespace goes with its last process.

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRefused = 77;
constexpr int kTimedOut = 124;
constexpr int kUsage = 2;

struct DeadMount {
    std::string type, source, target;
};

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

void mountDead(const DeadMount& m) {
    // Close-on-exec: the command must not hold a descriptor, or the mount would outlive this program.
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) refuse("cannot open", "/dev/fuse");
    int loop = -1;
    const std::string source =
        m.source.starts_with("loop:") ? attachLoop(m.source.substr(5), loop) : m.source;
    const std::string options = "fd=" + std::to_string(fd) + ",rootmode=40000,user_id=0,group_id=0" +
                                (m.type == "fuseblk" ? ",blksize=4096" : "");
    if (::mount(source.c_str(), m.target.c_str(), m.type.c_str(), MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        refuse("cannot mount", m.type + " at " + m.target);
    // The mount holds the device now; once it goes, autoclear detaches the image.
    if (loop >= 0) ::close(loop);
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
    for (const DeadMount& m : mounts) mountDead(m);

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
        if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0 && errno != EINTR) return kRefused;
        if (std::chrono::steady_clock::now() >= deadline) {
            // Waits on a FUSE mount end with a kill; the mounts' descriptors close as this returns.
            ::kill(-child, SIGKILL);
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            std::fprintf(stderr, "brimvale_dead_fuse: %s still ran after %g s\n", argv[at + 1], limit);
            return kTimedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
