/*
 * Makes the odd nodes a reader may meet and times work that reads them. makeSpecial reports
 * failure through its result, so a caller can pass over a kind the machine refuses. finishesWithin
 * starts the work on a thread, notes whether it met the limit, then keeps poking the fifos until
 * the work ends, so with no fifos given it simply waits.
 */
#include "support/special_files.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

namespace fs = std::filesystem;

namespace brimvale::test {

namespace {

// A socket's path must fit in 108 bytes, so it is bound in a short folder and moved into place.
bool makeSocket(const std::string& path) {
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/bvsXXXXXX";
    if (!::mkdtemp(folder.data())) return false;
    const std::string bound = folder + "/s";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    bool made = false;
    // Strictly less, which leaves room for the ending zero byte.
    if (bound.size() < sizeof address.sun_path) {
        std::memcpy(address.sun_path, bound.c_str(), bound.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The node outlives the descriptor, so it stays after the close. The rename fails when
        // `path` is on another file system, and that counts as not made.
        made = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               ::rename(bound.c_str(), path.c_str()) == 0;
        if (fd >= 0) ::close(fd);
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return made;
}

}  // namespace

const char* name(Special kind) {
    switch (kind) {
        case Special::fifo:
            return "fifo";
        case Special::socket:
            return "socket";
        case Special::folder:
            return "folder";
        case Special::device:
            return "device";
    }
    return "?";
}

bool makeSpecial(Special kind, const std::string& path) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    switch (kind) {
        case Special::fifo:
            return ::mkfifo(path.c_str(), 0644) == 0;
        case Special::socket:
            return makeSocket(path);
        case Special::folder:
            // False also when the folder is already there.
            return fs::create_directory(path, ec);
        case Special::device:
            // The same device as /dev/zero, which never ends; only root may make one.
            return ::geteuid() == 0 && ::mknod(path.c_str(), S_IFCHR | 0644, ::makedev(1, 5)) == 0;
    }
    return false;
}

bool finishesWithin(const std::function<void()>& work, double seconds,
                    const std::vector<std::string>& fifos) {
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    const bool inTime = done.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        for (const std::string& fifo : fifos) {
            // Opening for writing without blocking succeeds only when the fifo has a reader, even
            // one still waiting in its own open; the close then gives that reader end of file. The
            // work may open a fifo again, hence the repetition.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    }
    runner.join();
    // Rethrows what the work threw. It comes after the join, because destroying a joinable thread
    // ends the process.
    done.get();
    return inTime;
}

}  // namespace brimvale::test
