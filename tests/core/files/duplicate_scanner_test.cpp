/*
 * Checks how files of equal content are gathered into sets, which copy stays and how the finding
 * for the rest is worded and rated. Most tests write small files and describe them to scan() by
 * hits, which may claim another length or disk space than the file has, so limits of many
 * megabytes are reached cheaply. The later tests call fingerprint() directly, for whole and
 * sampled reading, and use sparse files where a true length above a gigabyte is needed.
 */
#include "scanners/duplicate_scanner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "model/format.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;

namespace {

constexpr std::int64_t kDay = 86'400;

class DuplicateScannerTest : public ::testing::Test {
  protected:
    // Has to stay declared before home, which is initialised from it.
    test::TempTree tree;
    std::string home = tree.dir("home");

    // A hit for a real file of the home folder; `bytes` and `size` default to what the file has.
    FileHit hit(const std::string& relative, Date modified, std::optional<std::int64_t> bytes = std::nullopt,
                std::optional<std::int64_t> size = std::nullopt) {
        const std::string path = home + "/" + relative;
        struct stat st {};
        ::lstat(path.c_str(), &st);
        // st_blocks counts units of 512 bytes, so this is the space on disk, while st_size is the
        // length. The date is the one passed in; the file's own modification time is not changed
        // to match.
        return {path,    bytes.value_or(st.st_blocks * 512), size.value_or(st.st_size), st.st_ino, modified,
                modified};
    }
    FileHit copy(const std::string& relative, const std::string& contents, Date modified,
                 std::optional<std::int64_t> bytes = std::nullopt) {
        // The path is taken from the root of the tree, so the root and the slash after it are cut
        // off home: Music/a.wav is written as home/Music/a.wav.
        tree.file(home.substr(tree.root().size() + 1) + "/" + relative, contents);
        return hit(relative, modified, bytes);
    }
};

TEST_F(DuplicateScannerTest, OnlyEqualContentMakesASet) {
    const Date now = Date::now();
    // The three texts are each 12 bytes long, so length cannot tell c from the others; the content
    // has to be read.
    auto a = copy("Music/a.wav", "same content", now - 10 * kDay);
    auto b = copy("Music/b.wav", "same content", now);
    auto c = copy("Music/c.wav", "diff content", now);
    auto findings = DuplicateScanner::scan({a, c}, home, {});
    EXPECT_TRUE(findings.empty());

    findings = DuplicateScanner::scan({a, b, c}, home, {});
    ASSERT_EQ(findings.size(), 1u);
    const Finding& f = findings[0];
    EXPECT_EQ(f.id, "dup:12:" + *DuplicateScanner::fingerprint(a.path, 12));
    EXPECT_EQ(f.section, Section::duplicates);
    EXPECT_EQ(f.group, "Music");
    EXPECT_EQ(f.title, "a.wav: 2 copies");
    EXPECT_EQ(f.detail,
              "Keeps ~/Music/a.wav. Each copy is " + Format::bytes(a.bytes) + ", identical content.");
    // The copy that stays is named in the title and the detail but is not among the paths, and its
    // space is not counted in bytes.
    EXPECT_EQ(f.paths, std::vector<std::string>{b.path});
    EXPECT_EQ(f.bytes, b.bytes);
    EXPECT_EQ(f.safety, Safety::review);
    EXPECT_EQ(f.action, CleanAction(CleanAction::trash));
    EXPECT_EQ(f.lastUsed, a.modified);
    EXPECT_FALSE(f.inPlan);
    EXPECT_FALSE(f.frees.has_value());
}

TEST_F(DuplicateScannerTest, TheCopyThatStaysIsTheOldestOutsideDownloadsAndDesktop) {
    const Date now = Date::now();
    // Backup/x.iso at 20 days wins over Media/x.iso at 5; the copy in Downloads is the oldest at
    // 90 and still comes last. When the whole set lies in Downloads or Desktop, age alone decides:
    // 40 days, then 10, then 5. With equal dates the first hit stays, so B/z.iso is kept although
    // A/z.iso sorts before it.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int>> files;  // relative path, age in days
        std::string keep;
        std::vector<std::string> others;
    } cases[] = {
        {"one in Downloads",
         {{"Downloads/x.iso", 90}, {"Media/x.iso", 5}, {"Backup/x.iso", 20}},
         "Backup/x.iso",
         {"Media/x.iso", "Downloads/x.iso"}},
        {"all in Downloads or Desktop",
         {{"Downloads/y.iso", 5}, {"Desktop/y.iso", 40}, {"Downloads/old/y.iso", 10}},
         "Desktop/y.iso",
         {"Downloads/old/y.iso", "Downloads/y.iso"}},
        {"equal dates keep the walk order", {{"B/z.iso", 3}, {"A/z.iso", 3}}, "B/z.iso", {"A/z.iso"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FileHit> hits;
        for (const auto& [relative, age] : c.files) hits.push_back(copy(relative, c.name, now - age * kDay));
        auto findings = DuplicateScanner::scan(hits, home, {});
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_EQ(findings[0].title, std::string(c.keep.substr(c.keep.rfind('/') + 1)) + ": " +
                                         std::to_string(c.files.size()) + " copies");
        EXPECT_TRUE(findings[0].detail.starts_with("Keeps ~/" + c.keep + ". ")) << findings[0].detail;
        std::vector<std::string> others;
        for (const auto& o : c.others) others.push_back(home + "/" + o);
        EXPECT_EQ(findings[0].paths, others);
    }
}

TEST_F(DuplicateScannerTest, EmptyFilesAndHardLinksNeverPairUp) {
    const Date now = Date::now();
    auto e1 = copy("e1", "", now);
    auto e2 = copy("e2", "", now);
    EXPECT_TRUE(DuplicateScanner::scan({e1, e2}, home, {}).empty());

    auto original = copy("Docs/report.pdf", "report", now);
    // Both names lead to the same inode, so removing one of them would free no space.
    tree.hardlink("home/Docs/link.pdf", "home/Docs/report.pdf");
    auto link = hit("Docs/link.pdf", now);
    ASSERT_EQ(link.inode, original.inode);
    EXPECT_TRUE(DuplicateScanner::scan({original, link}, home, {}).empty());

    // With a true copy beside them the link still counts once: a set of two.
    auto third = copy("Docs/copy.pdf", "report", now);
    auto findings = DuplicateScanner::scan({original, link, third}, home, {});
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].paths, std::vector<std::string>{third.path});
}

TEST_F(DuplicateScannerTest, PlanRepositoriesAndGroup) {
    const Date now = Date::now();
    // The plan looks at the copies to remove together: 2 * 50,000,000 reaches 100,000,000, while 2
    // * 49,999,999 stops at 99,999,998. A copy inside a repository makes the finding careful and
    // keeps it out of the plan despite that size. Code/app-old begins with the text Code/app yet
    // lies outside that repository, so a bare prefix comparison would be wrong.
    struct Case {
        const char* name;
        std::int64_t otherBytes;
        std::vector<std::string> others;  // relative paths of the copies to remove
        bool inPlan;
        Safety safety;
        std::string tail;  // how the detail ends
    } cases[] = {
        {"a hundred megabytes",
         50'000'000,
         {"B/f.bin", "C/f.bin"},
         true,
         Safety::review,
         ", identical content."},
        {"just below", 49'999'999, {"B/f.bin", "C/f.bin"}, false, Safety::review, ", identical content."},
        {"one copy in a repository",
         100'000'000,
         {"Code/app/assets/f.bin"},
         false,
         Safety::careful,
         ", identical content. 1 of the copies to remove is inside a Git repository, whose project may need "
         "it."},
        {"two copies in a repository",
         100'000'000,
         {"Code/app/a/f.bin", "Code/app/b/f.bin"},
         false,
         Safety::careful,
         ", identical content. 2 of the copies to remove are inside a Git repository, whose project may need "
         "them."},
        {"a folder beside the repository with the same prefix",
         100'000'000,
         {"Code/app-old/f.bin"},
         true,
         Safety::review,
         ", identical content."},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh home for each case, since the cases reuse names such as f.bin and B/f.bin.
        home = tree.dir("home" + std::to_string(++n));
        std::vector<FileHit> hits = {copy("f.bin", c.name, now - 100 * kDay)};  // kept, directly in home
        for (const auto& o : c.others) hits.push_back(copy(o, c.name, now, c.otherBytes));
        auto findings = DuplicateScanner::scan(hits, home, {home + "/Code/app", home + "/Elsewhere"});
        ASSERT_EQ(findings.size(), 1u);
        const Finding& f = findings[0];
        // The group is the first part of the kept copy's path below home, which for a file
        // directly in home is its own name.
        EXPECT_EQ(f.group, "f.bin");
        EXPECT_EQ(f.bytes, c.otherBytes * std::int64_t(c.others.size()));
        EXPECT_EQ(f.inPlan, c.inPlan);
        EXPECT_EQ(f.safety, c.safety);
        EXPECT_TRUE(f.detail.ends_with(c.tail)) << f.detail;
    }
}

TEST_F(DuplicateScannerTest, LengthsAboveAGigabyteAreMatchedOnSamples) {
    // The claimed length decides how a file is read and described; small real files stand in.
    const Date now = Date::now();
    // Exactly 1,000,000,000 bytes is still read whole; one byte more goes over to samples, and the
    // wording changes with it.
    for (std::int64_t size : {1'000'000'000LL, 1'000'000'001LL}) {
        auto a = copy("A/big.img", "x", now - kDay);
        auto b = copy("B/big.img", "x", now);
        a.size = b.size = size;
        auto findings = DuplicateScanner::scan({a, b}, home, {});
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_EQ(findings[0].id,
                  "dup:" + std::to_string(size) + ":" + *DuplicateScanner::fingerprint(a.path, size));
        EXPECT_TRUE(findings[0].detail.ends_with(size > 1'000'000'000
                                                     ? ", matched on length and sixteen content samples."
                                                     : ", identical content."));
    }
}

TEST_F(DuplicateScannerTest, ACopyThatCannotBeReadDropsOut) {
    const Date now = Date::now();
    // The files are regular when their hits are taken and are replaced afterwards, as can happen
    // between a walk and a scan. What remains is one readable copy, and one is no set.
    auto keep = copy("A/k.bin", "data", now - kDay);
    auto gone = copy("B/k.bin", "data", now);
    auto fifo = copy("C/k.bin", "data", now);
    auto link = copy("D/k.bin", "data", now);
    ::unlink(gone.path.c_str());
    ::unlink(fifo.path.c_str());
    ASSERT_EQ(::mkfifo(fifo.path.c_str(), 0600), 0);  // a pipe where the file was must not hold the scan
    ::unlink(link.path.c_str());
    ASSERT_EQ(::symlink(keep.path.c_str(), link.path.c_str()), 0);  // nor is a link followed
    EXPECT_TRUE(DuplicateScanner::scan({keep, gone, fifo, link}, home, {}).empty());
}

TEST_F(DuplicateScannerTest, FindingsComeOutLargestFirstThenByPath) {
    const Date now = Date::now();
    std::vector<FileHit> hits;
    // The hits come as A/s1, B/s1, A/s2, B/s2, A/s3, B/s3, so index 5 is B/s3. Dates are equal, so
    // the A copies stay; s1 and s2 tie at 1000 bytes and are ordered by path.
    for (const char* set : {"s1", "s2", "s3"})
        for (const char* dir : {"A", "B"}) hits.push_back(copy(std::string(dir) + "/" + set, set, now, 1000));
    hits[5].bytes = 5000;  // B/s3: the largest set
    auto findings = DuplicateScanner::scan(hits, home, {});
    ASSERT_EQ(findings.size(), 3u);
    EXPECT_EQ(findings[0].paths, std::vector<std::string>{home + "/B/s3"});
    EXPECT_EQ(findings[1].paths, std::vector<std::string>{home + "/B/s1"});
    EXPECT_EQ(findings[2].paths, std::vector<std::string>{home + "/B/s2"});
}

// The first and last 64 KiB are only a shortcut: a difference anywhere, the middle included,
// keeps two files apart, and three copies of which one differs in the middle still make a set.
TEST_F(DuplicateScannerTest, CheapEvidenceNeverChangesTheSets) {
    const Date now = Date::now();
    // Longer than both ends of 65,536 bytes together, so a middle from 65,536 to 234,463 is left
    // that the shortcut does not see. The changes at 65,536, 100,000 and 150,000 fall in it.
    std::string base(300'000, '\0');
    // Gives lower-case letters only, so the # set by changedAt() is a real difference at any
    // position.
    for (std::size_t i = 0; i < base.size(); ++i) base[i] = static_cast<char>('a' + (i * 7919) % 26);
    auto changedAt = [&](std::size_t at) {
        std::string other = base;
        other[at] = '#';
        return other;
    };
    struct Case {
        const char* name;
        std::vector<std::string> contents;
        std::size_t copies;  // of the one set expected; 0 for none
    } cases[] = {
        {"identical", {base, base}, 2},
        {"the first byte differs", {base, changedAt(0)}, 0},
        {"the last byte differs", {base, changedAt(base.size() - 1)}, 0},
        {"a byte in the middle differs", {base, changedAt(150'000)}, 0},
        {"a byte just past the first 64 KiB differs", {base, changedAt(65'536)}, 0},
        {"one of three differs in the middle", {base, changedAt(100'000), base}, 2},
        {"grown since the walk", {base, base + "more"}, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        home = tree.dir("home" + std::to_string(++n));
        std::vector<FileHit> hits;
        for (std::size_t k = 0; k < c.contents.size(); ++k) {
            hits.push_back(copy("f" + std::to_string(k), c.contents[k], now - static_cast<int>(k) * kDay));
            // For the grown file this is 4 bytes less than it now has. It shares the claimed
            // length and its first 300,000 bytes with the other one, yet the two must not pair.
            hits.back().size = static_cast<std::int64_t>(base.size());  // the length the walk saw
        }
        const auto findings = DuplicateScanner::scan(hits, home, {});
        ASSERT_EQ(findings.size(), c.copies ? 1u : 0u);
        if (c.copies) {
            EXPECT_EQ(findings[0].paths.size() + 1, c.copies);
        }
    }
}

TEST(Fingerprint, TheWholeReadingSeesEveryByteWhateverTheLength) {
    // Files shorter than they are said to be: the sampled reading sees their first MiB only.
    test::TempTree tree;
    // The head fills the first sample of 1 MiB exactly, so the tails lie just outside it. Later
    // samples would begin far past the end of these files, which is why the sampled fingerprints
    // agree.
    std::string head(1'048'576, 'h');
    auto a = tree.file("a", head + "tail-a");
    auto b = tree.file("b", head + "tail-b");
    const std::int64_t claimed = 1'100'000'000;
    EXPECT_EQ(DuplicateScanner::fingerprint(a, claimed), DuplicateScanner::fingerprint(b, claimed));
    auto whole = [&](const std::string& p) {
        return DuplicateScanner::fingerprint(p, claimed, DuplicateScanner::Reading::whole);
    };
    EXPECT_NE(whole(a), whole(b));
    // The claimed length does not enter the digest: a whole reading under the claim gives the same
    // value as the true length of 1,048,576 + 6, which is read whole by default.
    EXPECT_EQ(whole(a), DuplicateScanner::fingerprint(a, std::int64_t(head.size() + 6)));
}

TEST(Fingerprint, IsTheDigestOfTheContentAlone) {
    test::TempTree tree;
    EXPECT_EQ(DuplicateScanner::fingerprint(tree.file("empty"), 0),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(DuplicateScanner::fingerprint(tree.file("abc", "abc"), 3),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(
        DuplicateScanner::fingerprint(tree.file("other/abc", "abc"), 3, DuplicateScanner::Reading::whole),
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // More than one 4 MiB chunk.
    auto big1 = tree.filled("big1", 9'000'000, 'q');
    auto big2 = tree.filled("big2", 9'000'000, 'q');
    EXPECT_EQ(DuplicateScanner::fingerprint(big1, 9'000'000), DuplicateScanner::fingerprint(big2, 9'000'000));
    EXPECT_FALSE(DuplicateScanner::fingerprint(tree.path("missing"), 3).has_value());
    // A folder gives no value, just as a missing file does, rather than the digest of empty
    // content.
    EXPECT_FALSE(DuplicateScanner::fingerprint(tree.dir("folder"), 3).has_value());
}

// Sparse files above a gigabyte: a few written blocks, no disk spent on the rest.
class SparseFiles : public ::testing::Test {
  protected:
    static constexpr std::int64_t kSize = 1'100'000'000;
    test::TempTree tree;

    std::string sparse(const std::string& name, std::initializer_list<std::pair<std::int64_t, char>> marks) {
        const std::string path = tree.path(name);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // EXPECT and not ASSERT, because a fatal assertion may only be used in a function
        // returning void.
        EXPECT_GE(fd, 0);
        // Sets the full length at once. Parts never written read as zeros, so two files differ
        // only where their marks do.
        EXPECT_EQ(::ftruncate(fd, kSize), 0);
        for (auto [offset, byte] : marks) EXPECT_EQ(::pwrite(fd, &byte, 1, offset), 1);
        ::close(fd);
        return path;
    }
};

TEST_F(SparseFiles, SixteenSamplesStandForTheFile) {
    // The step is 68,750,000 bytes. The mark at 5 * step + 7, or 343,750,007, falls just inside a
    // sample, while step / 2, or 34,375,000, lies far from one.
    const std::int64_t step = kSize / 16;
    const auto base = {std::pair<std::int64_t, char>{0, 'a'}, {5 * step + 7, 'b'}, {kSize - 1, 'z'}};
    auto a = sparse("a", base);
    auto same = sparse("same", base);
    auto inSample = sparse("in-sample", {{0, 'a'}, {5 * step + 7, 'c'}, {kSize - 1, 'z'}});
    // The final byte has to be seen. A sample of 1 MiB from 15 * step, 1,031,250,000, would end
    // long before 1,099,999,999, so the last one must reach the end of the file.
    auto lastSample = sparse("last-sample", {{0, 'a'}, {5 * step + 7, 'b'}, {kSize - 1, 'y'}});
    auto between = sparse("between", {{0, 'a'}, {5 * step + 7, 'b'}, {step / 2, 'q'}, {kSize - 1, 'z'}});

    auto sampled = [](const std::string& p) { return DuplicateScanner::fingerprint(p, kSize); };
    ASSERT_TRUE(sampled(a).has_value());
    EXPECT_EQ(sampled(a), sampled(same));
    EXPECT_NE(sampled(a), sampled(inSample));
    EXPECT_NE(sampled(a), sampled(lastSample));
    // A difference between the samples goes unseen by the duplicate search.
    EXPECT_EQ(sampled(a), sampled(between));

    // The inode numbers are made up but must differ, as equal ones would count as hard links to
    // one file. h1 is a day older, so a stays and gives the title.
    FileHit h1{a, 4096, kSize, 1, Date::now() - kDay, Date::now()};
    FileHit h2{same, 4096, kSize, 2, Date::now(), Date::now()};
    auto findings = DuplicateScanner::scan({h1, h2}, tree.root(), {});
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].title, "a: 2 copies");
    EXPECT_TRUE(findings[0].detail.ends_with(", matched on length and sixteen content samples."));
}

}  // namespace
