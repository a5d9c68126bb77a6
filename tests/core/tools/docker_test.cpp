/*
 * Checks how DockerScanner turns the replies of two docker commands into findings, and how it
 * reads the sizes they print. The scan asks for a summary first; if that fails it stops with a
 * note and no findings. Otherwise it asks for the verbose listing, which adds single images,
 * containers and volumes, and whose failure costs only those. The tests register a scripted docker
 * before they scan and can then read back the calls it received.
 */
#include <gtest/gtest.h>

#include "model/format.hpp"
#include "scanners/docker_scanner.hpp"
#include "support/fake_tools.hpp"

using namespace brimvale;
using namespace brimvale::test;

namespace {

// The fake docker matches its arguments against these two texts exactly, and the order of its
// recorded calls is checked with them too.
const std::string kSummary = "system df --format {{json .}}";
const std::string kVerbose = "system df -v --format {{json .}}";

// One JSON object per line, four of them of a kind that gives a finding. The rest must be skipped
// without losing their neighbours: a blank line, an unknown kind, plain text and an array. The j
// in the raw string delimiter is needed because the data contains a bracket followed by a quote,
// which would end a plain raw string.
const std::string kSummaryLines =
    R"j({"Active":"3","Reclaimable":"1.2GB (26%)","Size":"4.5GB","TotalCount":"12","Type":"Images"})j"
    "\n"
    R"j({"Active":"1","Reclaimable":"50MB (10%)","Size":"500MB","TotalCount":"4","Type":"Containers"})j"
    "\n"
    R"j({"Active":"0","Reclaimable":"2GB","Size":"2GB","TotalCount":"5","Type":"Local Volumes"})j"
    "\n\n"
    R"j({"Active":"0","Reclaimable":"0B","Size":"0B","Type":"Build Cache"})j"
    "\n"
    R"j({"Active":"0","Reclaimable":"9GB","Size":"9GB","TotalCount":"1","Type":"Networks"})j"
    "\n"
    "WARNING: not json\n"
    R"j(["Images"])j"
    "\n";

// A single document this time, not one per line. Counts appear as text, as numbers, as "N/A" or
// not at all, to cover each way they are read. The first and last volume names are both 64
// characters long, but the last ends in g and so isn't hexadecimal.
const std::string kVerboseDocument = R"j({
  "Images": [
    {"ID": "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", "Repository": "<none>",
     "Tag": "<none>", "Containers": "0", "CreatedSince": "3 weeks ago", "Size": "1.2GB", "SharedSize": "0B",
     "UniqueSize": "1.2GB"},
    {"ID": "sha256:aaaa", "Repository": "postgres", "Tag": "16", "Containers": 1, "CreatedSince": "2 months ago",
     "Size": "450MB", "SharedSize": "80MB", "UniqueSize": "370MB"},
    {"ID": "sha256:bbbb", "Repository": "redis", "Tag": "7", "Containers": "3", "CreatedSince": "a day ago",
     "Size": "140MB", "SharedSize": "80MB", "UniqueSize": "60MB"},
    {"ID": "sha256:cccc", "Repository": "node", "Tag": "20", "CreatedSince": "1 year ago",
     "Size": "1GB", "SharedSize": "N/A", "UniqueSize": "1GB"}
  ],
  "Containers": [
    {"ID": "c1", "State": "running", "Names": "db", "Image": "postgres:16", "Status": "Up 2 hours", "Size": "12kB"},
    {"ID": "c2", "State": "exited", "Names": "old_job", "Image": "node:20", "Status": "Exited (0) 3 days ago",
     "Size": "1.5MB (virtual 1GB)"}
  ],
  "Volumes": [
    {"Name": "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef", "Links": "0", "Size": "3.4GB"},
    {"Name": "pgdata", "Links": 1, "Size": "800MB"},
    {"Name": "shared", "Links": "2", "Size": "1MB"},
    {"Name": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdeg", "Links": "N/A", "Size": "1kB"}
  ],
  "BuildCache": []
})j";

// The scan takes no arguments, so a test steers it through the tool it registers in the fixture.
struct Docker : ToolFixture {
    DockerScanner::Result scan() { return DockerScanner::scan(); }
};

// No docker is registered, and that must stay silent; the note is kept for a tool that is there
// but gets no answer.
TEST(Docker, WithoutTheToolThereIsNothingToSay) {
    Docker d;
    auto result = d.scan();
    EXPECT_TRUE(result.findings.empty());
    EXPECT_FALSE(result.note);
}

TEST(Docker, AnEngineThatDoesNotAnswerGivesOnlyTheNote) {
    struct Case {
        const char* name;
        Reply summary;
    };
    // Here the exit status matters: a complete summary is ignored when the command fails or runs
    // out of time.
    const Case cases[] = {
        {"exit 1", failing("Cannot connect to the Docker daemon at unix:///var/run/docker.sock.\n", 1)},
        {"exit 1 with output", failing(kSummaryLines, 1)},
        {"time-out", slow(kSummaryLines)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Docker d;
        // The verbose reply is a good one, so a scan that went on after the failed summary would
        // show findings as well as a second call.
        d.tool("docker", {{kSummary, c.summary}, {kVerbose, ok(kVerboseDocument)}});
        if (c.summary.slow) d.shorten(DockerScanner::kSummaryTimeout);
        auto result = d.scan();
        EXPECT_TRUE(result.findings.empty());
        EXPECT_EQ(
            result.note,
            "Docker is installed but not running: start it and scan again to measure images, containers, "
            "volumes and the build cache.");
        EXPECT_EQ(d.calls("docker"), std::vector<std::string>{kSummary});  // no second call
    }
}

TEST(Docker, SummaryLinesBecomeOneFindingPerKind) {
    Docker d;
    // The verbose listing fails, which leaves only the findings made from the summary.
    d.tool("docker", {{kSummary, ok(kSummaryLines)}, {kVerbose, failing("")}});
    auto result = d.scan();
    EXPECT_FALSE(result.note);
    EXPECT_EQ(d.calls("docker"), (std::vector<std::string>{kSummary, kVerbose}));
    ASSERT_EQ(result.findings.size(), 4u);  // Networks, the text line and the array are skipped

    const Finding& images = result.findings[0];
    EXPECT_EQ(images.id, "docker:Images");
    EXPECT_EQ(images.section, Section::containers);
    EXPECT_EQ(images.group, "Docker");
    EXPECT_EQ(images.title, "Images no container uses");
    // The size is parsed and formatted again: 4.5GB becomes 4,500,000,000 before it reaches
    // Format::bytes.
    EXPECT_EQ(images.detail, "12 in total, 3 in use, " + Format::bytes(4'500'000'000) +
                                 " altogether. Pulled or built again when needed.");
    // Taken from Reclaimable, not Size, and without the share in brackets: "1.2GB (26%)" gives
    // 1,200,000,000.
    EXPECT_EQ(images.bytes, 1'200'000'000);
    EXPECT_EQ(images.safety, Safety::review);
    EXPECT_EQ(images.action, CleanAction(CleanAction::command, {"docker", "image", "prune", "-af"}));
    EXPECT_TRUE(images.inPlan);
    EXPECT_TRUE(images.paths.empty());

    const Finding& containers = result.findings[1];
    EXPECT_EQ(containers.id, "docker:Containers");
    EXPECT_EQ(containers.bytes, 50'000'000);
    EXPECT_FALSE(containers.inPlan);  // exactly 50,000,000 is not more than it
    EXPECT_EQ(containers.action, CleanAction(CleanAction::command, {"docker", "container", "prune", "-f"}));

    const Finding& volumes = result.findings[2];
    EXPECT_EQ(volumes.title, "Volumes no container uses");
    EXPECT_EQ(volumes.bytes, 2'000'000'000);
    EXPECT_EQ(volumes.safety, Safety::careful);
    EXPECT_FALSE(volumes.inPlan);  // careful is never planned
    EXPECT_EQ(volumes.action, CleanAction(CleanAction::command, {"docker", "volume", "prune", "-af"}));

    const Finding& cache = result.findings[3];
    EXPECT_EQ(cache.id, "docker:Build Cache");
    EXPECT_EQ(cache.bytes, 0);  // made whatever its size
    EXPECT_EQ(cache.safety, Safety::safe);
    // The Build Cache line has no TotalCount, which shows as a question mark instead of zero.
    EXPECT_EQ(cache.detail, "? in total, 0 in use, " + Format::bytes(0) +
                                " altogether. Layers kept to speed up builds; the next build takes longer.");
    EXPECT_EQ(cache.action, CleanAction(CleanAction::command, {"docker", "builder", "prune", "-af"}));
}

TEST(Docker, SummaryValuesAreReadOnlyAsText) {
    Docker d;
    // Size and TotalCount are JSON numbers here and count as missing, so the size reads as 0 and
    // the total as a question mark. Active is text and is read.
    d.tool(
        "docker",
        {{kSummary, ok(R"({"Type":"Build Cache","Size":4500000,"Reclaimable":"50.000001MB","TotalCount":7,)"
                       R"("Active":"2"})"
                       "\n")},
         {kVerbose, ok("{}")}});
    auto result = d.scan();
    ASSERT_EQ(result.findings.size(), 1u);
    const Finding& f = result.findings[0];
    // 50.000001MB is 50,000,001 bytes, the smallest amount over the planning limit.
    EXPECT_EQ(f.bytes, 50'000'001);
    EXPECT_TRUE(f.inPlan);
    EXPECT_EQ(f.detail.substr(0, 22), "? in total, 2 in use, ");
    // Position 22 is right behind the prefix checked above, so the formatted zero follows it
    // directly.
    EXPECT_EQ(f.detail.find(Format::bytes(0) + " altogether."), 22u);
}

TEST(Docker, VerboseListingGivesImagesContainersAndVolumes) {
    Docker d;
    // An empty summary with exit 0 still counts as an answer: no note is given, and the verbose
    // listing is asked for.
    d.tool("docker", {{kSummary, ok("")}, {kVerbose, ok(kVerboseDocument)}});
    auto result = d.scan();
    EXPECT_FALSE(result.note);
    std::vector<std::string> ids;
    for (const Finding& f : result.findings) ids.push_back(f.id);
    // Images come first, then containers, then volumes, each in the order of the listing.
    EXPECT_EQ(ids, (std::vector<std::string>{
                       "docker-image:sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
                       "docker-image:sha256:aaaa", "docker-image:sha256:bbbb", "docker-image:sha256:cccc",
                       "docker-container:c1", "docker-container:c2",
                       "docker-volume:0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef",
                       "docker-volume:pgdata", "docker-volume:shared",
                       "docker-volume:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdeg"}));
    const auto& f = result.findings;

    // Without a repository the title uses the first 12 digits of the ID after "sha256:"; the
    // command below still needs the full ID.
    EXPECT_EQ(f[0].title, "untagged 0123456789ab");
    EXPECT_EQ(f[0].group, "Docker images no container uses");
    // Sizes in this text are quoted as docker printed them, unlike in the summary findings, where
    // they are formatted again.
    EXPECT_EQ(f[0].detail,
              "Created 3 weeks ago. 1.2GB in all, 0B shared with other images. Pulled or built again when "
              "needed.");
    EXPECT_EQ(f[0].bytes, 1'200'000'000);
    EXPECT_EQ(f[0].safety, Safety::review);
    EXPECT_EQ(f[0].action,
              CleanAction(CleanAction::command,
                          {"docker", "rmi",
                           "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}));

    // A number is read as its decimal text: one container, no plural.
    EXPECT_EQ(f[1].title, "postgres:16");
    EXPECT_EQ(f[1].group, "Docker images in use");
    EXPECT_EQ(f[1].detail,
              "Created 2 months ago. 450MB in all, 80MB shared with other images. Used by 1 container.");
    EXPECT_EQ(f[1].safety, Safety::info);
    EXPECT_EQ(f[1].action.kind, CleanAction::none);
    // UniqueSize is what counts, not the 450MB of Size: 80MB is shared with other images, and 450
    // - 80 = 370.
    EXPECT_EQ(f[1].bytes, 370'000'000);
    EXPECT_EQ(f[2].detail,
              "Created a day ago. 140MB in all, 80MB shared with other images. Used by 3 containers.");
    // No "Containers" at all: idle.
    EXPECT_EQ(f[3].group, "Docker images no container uses");
    // Removed by ID, although the image has a repository and a tag to name it by.
    EXPECT_EQ(f[3].action, CleanAction(CleanAction::command, {"docker", "rmi", "sha256:cccc"}));

    EXPECT_EQ(f[4].title, "db");
    EXPECT_EQ(f[4].group, "Docker containers running");
    EXPECT_EQ(f[4].detail, "postgres:16. Up 2 hours.");
    EXPECT_EQ(f[4].bytes, 12'000);
    EXPECT_EQ(f[4].safety, Safety::info);
    EXPECT_EQ(f[4].action.kind, CleanAction::none);
    EXPECT_EQ(f[5].group, "Docker containers stopped");
    EXPECT_EQ(f[5].detail,
              "node:20. Exited (0) 3 days ago. What was written inside it, outside its volumes, is lost "
              "with it.");
    // Only the part before the space is read, so the virtual size in brackets adds nothing.
    EXPECT_EQ(f[5].bytes, 1'500'000);
    EXPECT_EQ(f[5].safety, Safety::review);
    // The command takes the ID, while the title shows the name.
    EXPECT_EQ(f[5].action, CleanAction(CleanAction::command, {"docker", "rm", "c2"}));

    // A name of 64 hexadecimal digits, in upper or lower case, marks an anonymous volume and is
    // cut to 12 digits for the title.
    EXPECT_EQ(f[6].title, "anonymous 0123456789AB");
    EXPECT_EQ(f[6].group, "Docker volumes no container uses");
    EXPECT_EQ(f[6].detail,
              "No container, running or stopped, mounts it. Volumes hold databases and uploads: final.");
    EXPECT_EQ(f[6].safety, Safety::careful);
    // Removal needs the whole name with its case unchanged, not the shortened title.
    EXPECT_EQ(f[6].action, CleanAction(CleanAction::command,
                                       {"docker", "volume", "rm",
                                        "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"}));
    EXPECT_EQ(f[6].bytes, 3'400'000'000);
    EXPECT_EQ(f[7].title, "pgdata");
    EXPECT_EQ(f[7].group, "Docker volumes in use");
    EXPECT_EQ(f[7].detail, "Mounted by 1 container.");
    EXPECT_EQ(f[7].safety, Safety::info);
    EXPECT_EQ(f[8].detail, "Mounted by 2 containers.");
    // Not all hexadecimal: a named volume; "N/A" links read as none.
    EXPECT_EQ(f[9].title, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdeg");
    EXPECT_EQ(f[9].group, "Docker volumes no container uses");

    // Even the idle 3.4GB volume stays out of the plan: size plays no part for single items here,
    // unlike for the summary findings.
    for (const Finding& x : f) {
        EXPECT_EQ(x.section, Section::containers);
        EXPECT_FALSE(x.inPlan);
        EXPECT_TRUE(x.paths.empty());
    }
}

TEST(Docker, AFailedVerboseListingDropsOnlyTheItems) {
    // One valid line, so that one finding means the verbose listing added nothing.
    const std::string summary =
        R"({"Type":"Images","Size":"1GB","Reclaimable":"1GB","TotalCount":"1","Active":"0"})";
    struct Case {
        const char* name;
        Reply verbose;
        size_t findings;
    };
    // The listing is used only after exit 0 and only as one whole JSON object, so even two good
    // documents in a row are refused. In the last case the bad entries drop out one by one: an
    // image with nothing but an ID, a number, and containers that aren't an array. A volume needs
    // no more than its name, which gives the second finding.
    const Case cases[] = {
        {"exit 1", failing(kVerboseDocument), 1},
        {"time-out", slow(kVerboseDocument), 1},
        {"not JSON", ok("Images: 4\n"), 1},
        {"not an object", ok("[1, 2]"), 1},
        {"two documents", ok(kVerboseDocument + "\n" + kVerboseDocument), 1},
        {"arrays of the wrong shape",
         ok(R"({"Images": [{"ID": "x"}, 3], "Containers": {"ID": "c"}, "Volumes": [{"Name": "v"}]})"), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Docker d;
        d.tool("docker", {{kSummary, ok(summary)}, {kVerbose, c.verbose}});
        // The summary keeps 0.8 s, the verbose listing 2 s.
        if (c.verbose.slow) d.shorten(DockerScanner::kDetailTimeout, 2);
        auto result = d.scan();
        EXPECT_FALSE(result.note);
        // Has to stop the test on a mismatch, because the next lines index into the findings.
        ASSERT_EQ(result.findings.size(), c.findings);
        EXPECT_EQ(result.findings[0].id, "docker:Images");
        if (c.findings == 2) {
            EXPECT_EQ(result.findings[1].id, "docker-volume:v");
        }
    }
}

// Units are decimal, so a kilobyte is 1,000 bytes. Text that can't be read gives 0, the same as a
// real "0B", so a caller can't tell the two apart.
TEST(Docker, SizesAreReadStrictly) {
    struct Case {
        const char* text;
        std::int64_t bytes;
    };
    // After trimming, only the text before the first space counts, so "1.2GB (26%)" is read while
    // "12 kB" is left with no unit and gives 0. Fractions of a byte are cut, not rounded:
    // 1.23456789MB is 1,234,567. Signs, exponents, hexadecimal and units in another case such as
    // "gb" are refused. The largest 64-bit value is read exactly, even from terabytes with twelve
    // decimals, and anything above it gives 0 instead of wrapping round.
    const Case cases[] = {
        {"1.5GB", 1'500'000'000},
        {"512kB", 512'000},
        {"512KB", 512'000},
        {"0B", 0},
        {"12B", 12},
        {"2TB", 2'000'000'000'000},
        {"1.2GB (26%)", 1'200'000'000},
        {"  3MB  ", 3'000'000},
        {"8.192kB", 8'192},  // exact, where binary floating point would give 8,191
        {"1.23456789MB", 1'234'567},
        {".5kB", 500},
        {"1.KB", 1'000},
        {"1.5B", 1},
        {"3.4 GB", 0},
        {"", 0},
        {"GB", 0},
        {"abcGB", 0},
        {"1.5GiB", 0},
        {"1.5PB", 0},
        {"1.5gb", 0},
        {"12 kB", 0},
        {"nanGB", 0},
        {"infGB", 0},
        {"0x10GB", 0},
        {"1e3GB", 0},
        {"-1GB", 0},
        {"+1GB", 0},
        {"1.2.3GB", 0},
        {".B", 0},
        {"9223372036854775807B", 9'223'372'036'854'775'807},
        {"9223372036854775808B", 0},
        {"9223372.036854775807TB", 9'223'372'036'854'775'807},
        {"9223373TB", 0},
        {"99999999999999999999999TB", 0},
    };
    // The quotes in the failure message keep an empty text or outer spaces visible.
    for (const Case& c : cases) EXPECT_EQ(DockerScanner::parse(c.text), c.bytes) << '"' << c.text << '"';
}

}  // namespace
