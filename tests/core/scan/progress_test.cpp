/*
 * Checks a scan's progress object from outside: its stage text, file counter, cancel flag and the
 * timing lines it writes to standard error. The output tests redirect descriptor 2 itself into a
 * temporary file and compare the exact text found there. BRIMVALE_TIMING has to be set before the
 * progress object is made, since changing it later must have no effect.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "scan/progress.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using brimvale::test::ScopedEnv;

namespace {

// Sends file descriptor 2 to a temporary file for the object's lifetime.
class StderrCapture {
  public:
    StderrCapture() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
        // Text buffered earlier must still reach the old target; flushed after the switch, it
        // would count as captured.
        std::fflush(stderr);
        ::dup2(::fileno(file_), STDERR_FILENO);
    }
    // Flushes while descriptor 2 still leads to the file, then restores the old target before
    // closing anything.
    ~StderrCapture() {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        std::fclose(file_);
    }
    // Uses pread because file_ and descriptor 2 share one file offset: seeking back to read would
    // make later output overwrite the start. So it can be called repeatedly during a capture.
    std::string text() const {
        std::fflush(stderr);
        std::string out;
        char buf[4096];
        ssize_t n;
        for (off_t at = 0; (n = ::pread(::fileno(file_), buf, sizeof buf, at)) > 0; at += n)
            out.append(buf, n);
        return out;
    }

  private:
    FILE* file_;
    int saved_;
};

}  // namespace

TEST(ScanProgress, NoTimingLinesWithoutTheVariable) {
    ScopedEnv env("BRIMVALE_TIMING", nullptr);
    StderrCapture capture;
    ScanProgress progress;
    {
        ScopedEnv later("BRIMVALE_TIMING", "1");  // read once, when the object is made
        for (const char* stage : {"Reading your home folder", "Matching files to applications", "Done"})
            progress.setStage(stage);
    }
    EXPECT_EQ(progress.stage(), "Done");
    EXPECT_EQ(capture.text(), "");
}

TEST(ScanProgress, EachFinishedStageWritesOneLine) {
    ScopedEnv env("BRIMVALE_TIMING", "");  // present, even empty, switches timing on
    StderrCapture capture;
    ScanProgress progress;
    ScopedEnv gone("BRIMVALE_TIMING", nullptr);
    progress.setStage("Reading your home folder");
    EXPECT_EQ(capture.text(), "");  // the first stage ends nothing
    // 120 ms is enough for the first period to print as 0.1 and not 0.0.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    progress.setStage("Reading your home folder");
    progress.setStage("Done");
    // Setting the same text again ends the first period; "Done" gets no line of its own.
    const std::string text = capture.text();
    const std::string tail = " s  Reading your home folder\n";
    const std::size_t lineLength = 6 + tail.size();
    ASSERT_EQ(text.size(), 2 * lineLength) << text;
    std::vector<double> seconds;
    for (std::size_t at = 0; at < text.size(); at += lineLength) {
        const std::string number = text.substr(at, 6);
        EXPECT_EQ(number.find_first_not_of(' '), 3u) << text;  // right-aligned in six characters
        EXPECT_EQ(number[4], '.') << text;
        EXPECT_EQ(text.substr(at + 6, tail.size()), tail);
        seconds.push_back(std::stod(number));
    }
    EXPECT_GE(seconds[0], 0.1);
}

// The field is at least six characters wide with one decimal: 1234.56 fills it as 1234.6, while
// 123456.7 widens it and is not cut. Indenting puts eight blanks in front.
TEST(ScanProgress, TimingLineFormat) {
    struct Case {
        double seconds;
        bool indented;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {12.34, false, "  12.3 s  Reading your home folder\n"},
        {0.04, false, "   0.0 s  Reading your home folder\n"},
        {1234.56, false, "1234.6 s  Reading your home folder\n"},
        {123456.7, false, "123456.7 s  Reading your home folder\n"},
        {3.27, true, "           3.3 s  Reading your home folder\n"},
    };
    for (const auto& c : cases) {
        StderrCapture capture;
        writeTimingLine(c.seconds, "Reading your home folder", c.indented);
        EXPECT_EQ(capture.text(), c.expected) << c.seconds;
    }
}

// 8 threads add 3 a thousand times each, which makes 24,000. Cancelling while they run must not
// lose or stop any count.
TEST(ScanProgress, CountsFromManyThreadsAndCancelsOnce) {
    ScanProgress progress;
    EXPECT_EQ(progress.files(), 0);
    EXPECT_EQ(progress.stage(), "");
    EXPECT_FALSE(progress.isCancelled());
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 1000; ++j) progress.add(3);
        });
    progress.cancel();
    for (auto& t : threads) t.join();
    EXPECT_EQ(progress.files(), 24000);
    EXPECT_TRUE(progress.isCancelled());
    progress.cancel();
    EXPECT_TRUE(progress.isCancelled());
}
