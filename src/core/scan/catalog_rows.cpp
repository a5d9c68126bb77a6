// The rows of the catalog's group tables: constant data, one table per group of tools, each in its
// fixed order. A row names only what differs from its table's defaults.
#include <initializer_list>
#include <optional>

#include "scan/catalog.hpp"
#include "scan/clean_commands.hpp"

namespace brimvale {

namespace {

// What a row changes from the defaults: a safe, planned cache whose contents are deleted, one
// finding for all matched paths, no note.
struct Differs {
    std::optional<Section> section;  // else the table's
    Safety safety = Safety::safe;
    CleanAction action = CleanAction::deleteContents;
    // The reverse of KnownPath's own default, so a row of just a pattern and a title is a plan
    // candidate. The flag alone plans nothing: catalogFindings also wants at least 20,000,000
    // bytes.
    bool plan = true;
    bool each = false;
    std::string note;

    // Like the three methods after it, this returns a changed copy and touches one field only, so
    // calls can be chained on a temporary and their order does not matter. Grade and plan flag
    // stay: a review row given another action is still out of the plan.
    Differs cleanedBy(CleanAction how) const {
        Differs d = *this;
        d.action = std::move(how);
        return d;
    }
    // Puts a graded row back among the plan candidates. Its safety and its Trash action stay as
    // they were, so the finding still shows as review.
    Differs planned() const {
        Differs d = *this;
        d.plan = true;
        return d;
    }
    // Meant for patterns with a wildcard: each match gets its own size, title and finding, and can
    // be cleaned without the others. It also changes claiming, since catalogFindings claims the
    // matches of such a row even when they are too small to list.
    Differs perMatch() const {
        Differs d = *this;
        d.each = true;
        return d;
    }
    // Moves a single row to another section while its group text stays that of the table it is
    // written in.
    Differs inSection(Section other) const {
        Differs d = *this;
        d.section = other;
        return d;
    }
};

// A safe cache with a note.
Differs note(std::string text) {
    // Starts from the defaults, so adding a note does not take a row out of the plan or change how
    // it is cleaned.
    Differs d;
    d.note = std::move(text);
    return d;
}
// Graded above safe: out of the plan, moved to the Trash, unless a row says otherwise.
Differs graded(Safety safety, CleanAction action, std::string note) {
    Differs d;
    d.safety = safety;
    d.action = std::move(action);
    // Has to be set explicitly, because a fresh Differs starts as a plan candidate. Without this
    // line the review, careful and info rows would all enter the plan once they were large enough.
    d.plan = false;
    d.note = std::move(note);
    return d;
}
// For data that can usually be had again, but at a cost the user should weigh. The whole path goes
// to the Trash, unlike the default action, which deletes what is inside it.
Differs review(std::string note = {}) {
    return graded(Safety::review, CleanAction::trash, std::move(note));
}
// Differs from review only in the grade. The tables use it for virtual machines and session
// histories, which no tool can simply download again.
Differs careful(std::string note = {}) {
    return graded(Safety::careful, CleanAction::trash, std::move(note));
}
// Shown for its size only: nothing to clean from here.
Differs info(std::string note = {}) {
    // The finding still gets a size and claims its paths like any other row, so the space is
    // explained even though no action is offered.
    return graded(Safety::info, CleanAction::none, std::move(note));
}

// One line of a table as it is written below. It lives only while rows() turns it into a
// KnownPath.
struct Row {
    // Not explicit, so that a braced pair or triple in a table converts to a Row by itself.
    // Leaving out the third part gives the default Differs: safe, planned, contents deleted, one
    // finding for all matches.
    Row(std::string pattern, std::string title, Differs differs = {})
        : pattern(std::move(pattern)), title(std::move(title)), differs(std::move(differs)) {}
    std::string pattern;
    std::string title;
    Differs differs;
};

// Turns the short form into full KnownPath values, keeping the written order. Section and group
// are given once for the list; a row can override the section through its Differs, but not the
// group. A misspelt group text therefore does not fail, it starts a second group.
std::vector<KnownPath> rows(Section section, const std::string& group, std::initializer_list<Row> list) {
    std::vector<KnownPath> out;
    out.reserve(list.size());
    for (const Row& row : list) {
        const Differs& d = row.differs;
        // Designated initializers must follow the order in which KnownPath declares its fields. A
        // field added there and not named here silently keeps its default in every table, so
        // extend both together. The strings are copied, since elements of an initializer_list are
        // const and cannot be moved from.
        out.push_back({.pattern = row.pattern,
                       .section = d.section.value_or(section),
                       .group = group,
                       .title = row.title,
                       .note = d.note,
                       .safety = d.safety,
                       .action = d.action,
                       .plan = d.plan,
                       .each = d.each});
    }
    return out;
}

// Appends the parts in the order given, without sorting or dropping duplicates, so a pattern
// written in two parts would give two findings with the same identifier.
std::vector<KnownPath> joined(std::initializer_list<std::vector<KnownPath>> parts) {
    std::vector<KnownPath> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace

// Builds the same eleven rows for each editor, so a folder added here appears for every editor
// that editors() and ai() pass in. name is only shown in titles, while dir has to be the exact
// folder name on disk: "VS Code Insiders" with "Code - Insiders" gives the pattern
// "~/Library/Application Support/Code - Insiders/Cache" and the title "VS Code Insiders cache".
std::vector<KnownPath> Catalog::electronEditor(std::string_view name, std::string_view dir, Section section,
                                               std::string_view group) {
    // Keeps the "~" in the pattern; Catalog::expand puts the home folder in its place later. A "*"
    // in dir would be read there as a wildcard.
    const std::string base = "~/Library/Application Support/" + std::string(dir);
    const std::string prefix(name);
    // Several of these subfolders, such as Cache, GPUCache and logs, are also on the list
    // webCaches goes through. Once a row here makes its finding, its path is claimed and webCaches
    // leaves it out, so the same bytes are not offered twice.
    return rows(
        section, std::string(group),
        {
            {base + "/Cache", prefix + " cache"},
            {base + "/CachedData", prefix + " compiled code cache"},
            {base + "/Code Cache", prefix + " code cache"},
            {base + "/GPUCache", prefix + " GPU cache"},
            {base + "/CachedExtensionVSIXs", prefix + " downloaded extensions"},
            {base + "/CachedProfilesData", prefix + " profile cache"},
            {base + "/logs", prefix + " logs"},
            {base + "/Service Worker/CacheStorage", prefix + " web view cache"},
            {base + "/WebStorage", prefix + " web view storage",
             review("Data that extensions keep in their web views.")},
            // The one review row of an editor that is still a plan candidate.
            {base + "/User/workspaceStorage", prefix + " workspace storage",
             review("State of every folder ever opened, with extension data and chat history of each.")
                 .planned()},
            {base + "/User/History", prefix + " local file history", review()},
        });
}

// Many rows lie in Library/Caches, where applicationCaches would find the folders too, but a row
// here grades them differently. The com.apple.dt.Xcode cache is safe and planned from 20,000,000
// bytes, while the general pass would call anything starting with "com.apple." a review item and
// keep it out of the plan.
const std::vector<KnownPath>& Catalog::xcode() {
    // The language runs the initializer of a local static once, even when two threads arrive
    // together, so no lock is needed. For the simulator devices the size shown and the space freed
    // differ: the whole Devices folder is measured, but the command is limited to "unavailable"
    // devices, so a 40 GB finding may free little or nothing.
    static const std::vector<KnownPath> table = rows(
        Section::developer, "Xcode and Apple platforms",
        {
            {"~/Library/Developer/Xcode/DerivedData", "Xcode DerivedData",
             note("Build products and indexes; rebuilt on the next build.")},
            {"~/Library/Developer/Xcode/iOS DeviceSupport", "iOS device support",
             note("Symbols copied from connected devices; copied again on the next connection.")},
            {"~/Library/Developer/Xcode/watchOS DeviceSupport", "watchOS device support"},
            {"~/Library/Developer/Xcode/tvOS DeviceSupport", "tvOS device support"},
            {"~/Library/Developer/Xcode/visionOS DeviceSupport", "visionOS device support"},
            {"~/Library/Developer/Xcode/macOS DeviceSupport", "macOS device support"},
            {"~/Library/Developer/Xcode/UserData/Previews", "SwiftUI previews"},
            {"~/Library/Developer/Xcode/UserData/IB Support", "Interface Builder support"},
            {"~/Library/Developer/Xcode/DocumentationCache", "Xcode documentation cache"},
            {"~/Library/Developer/CoreSimulator/Caches", "Simulator caches"},
            {"~/Library/Developer/XCPGDevices", "Playground simulators"},
            {"~/Library/Developer/XCTestDevices", "Test clone simulators"},
            {"~/Library/Caches/com.apple.dt.Xcode", "Xcode cache"},
            {"~/Library/Caches/org.swift.swiftpm", "Swift Package Manager cache"},
            {"~/Library/org.swift.swiftpm", "Swift Package Manager checkouts"},
            {"~/Library/Caches/CocoaPods", "CocoaPods cache"},
            {"~/.cocoapods/repos", "CocoaPods spec repositories"},
            {"~/Library/Caches/org.carthage.CarthageKit", "Carthage cache"},
            {"~/Library/Developer/CoreSimulator/Devices", "Simulator devices",
             review("The size is all simulators. The action removes only those whose runtime is no longer "
                    "installed.")
                 .cleanedBy(CleanCommands::action(CleanCommands::Kind::simulatorDelete, "unavailable"))},
            {"/Library/Developer/CommandLineTools", "Command Line Tools", info()},
        });
    // The reference stays good until the program ends, because the table is static and const;
    // callers can keep it without copying.
    return table;
}

// Download caches come first, as plain rows that may be planned. The version managers at the end
// are different: they hold tools in use, so each row is graded review and split per match, which
// lets one old version go to the Trash while the others stay.
const std::vector<KnownPath>& Catalog::javascript() {
    static const std::vector<KnownPath> table =
        rows(Section::developer, "JavaScript",
             {
                 {"~/.npm/_cacache", "npm cache"},
                 {"~/.npm/_npx", "npx cache"},
                 {"~/.npm/_logs", "npm logs"},
                 {"~/Library/Caches/Yarn", "Yarn cache"},
                 {"~/.yarn/berry/cache", "Yarn Berry cache"},
                 {"~/.cache/yarn", "Yarn cache (XDG)"},
                 {"~/Library/pnpm/store", "pnpm store"},
                 {"~/.pnpm-store", "pnpm store (legacy)"},
                 {"~/Library/Caches/pnpm", "pnpm cache"},
                 {"~/.bun/install/cache", "Bun cache"},
                 {"~/Library/Caches/deno", "Deno cache"},
                 {"~/.cache/node", "Corepack cache"},
                 {"~/Library/Caches/node-gyp", "node-gyp headers"},
                 {"~/Library/Caches/typescript", "TypeScript type cache"},
                 {"~/.nvm/.cache", "nvm download cache"},
                 {"~/.cache/turbo", "Turborepo cache"},
                 {"~/.cache/vite", "Vite cache"},
                 {"~/.nvm/versions/node/*", "Node (nvm)",
                  review("One Node version with its global packages.").perMatch()},
                 {"~/.volta/tools/image/node/*", "Node (Volta)", review().perMatch()},
                 {"~/Library/Application Support/fnm/node-versions/*", "Node (fnm)", review().perMatch()},
                 {"~/.local/share/mise/installs/*/*", "mise",
                  review("A tool version installed by mise.").perMatch()},
                 {"~/.asdf/installs/*/*", "asdf", review().perMatch()},
             });
    return table;
}

// Caches and wrapper downloads keep the defaults, while installed JDKs and SDKs are review rows,
// one finding for each version. The local Maven repository stands between the two: it can hold
// artifacts that exist nowhere else, so it is graded review and goes to the Trash, yet planned()
// keeps it a plan candidate because the rest is downloaded again.
const std::vector<KnownPath>& Catalog::jvm() {
    // JDKs in the home folder are moved to the Trash, but those in /Library belong to the whole
    // machine, so that row swaps the action for adminDelete. Its pattern has no "~" and is
    // therefore the same for every home folder.
    static const std::vector<KnownPath> table =
        rows(Section::developer, "Java, Maven and Gradle",
             {
                 {"~/.m2/repository", "Maven local repository",
                  review("Downloaded again on the next build. Artifacts you installed locally and never "
                         "published have to be rebuilt.")
                      .planned()},
                 {"~/.m2/wrapper", "Maven wrapper distributions"},
                 {"~/.gradle/caches", "Gradle caches"},
                 {"~/.gradle/wrapper/dists", "Gradle wrapper distributions"},
                 {"~/.gradle/daemon", "Gradle daemon logs"},
                 {"~/.gradle/native", "Gradle native libraries"},
                 {"~/.ivy2/cache", "Ivy cache"},
                 {"~/.sbt/boot", "sbt boot cache"},
                 {"~/Library/Caches/Coursier", "Coursier cache"},
                 {"~/.sonar/cache", "Sonar scanner cache"},
                 {"~/.sdkman/archives", "SDKMAN downloaded archives"},
                 {"~/.sdkman/tmp", "SDKMAN temporary files"},
                 {"~/.sdkman/candidates/*/*", "SDKMAN", review("One installed SDK version.").perMatch()},
                 {"~/Library/Java/JavaVirtualMachines/*", "JDK", review().perMatch()},
                 {"/Library/Java/JavaVirtualMachines/*", "JDK (system)",
                  review("Installed for all users. macOS asks for your password to remove it.")
                      .cleanedBy(CleanAction::adminDelete)
                      .perMatch()},
                 {"~/.jenv/versions/*", "JDK (jenv)", review().perMatch()},
             });
    return table;
}

// Some tools have one row for Library/Caches and one for ~/.cache, because either place may be in
// use. A place that does not exist expands to nothing and makes no finding, so listing both costs
// only a lookup. The rows for ~/.cache matter most: applicationCaches lists Library/Caches alone
// and would never come across them.
const std::vector<KnownPath>& Catalog::python() {
    // Package caches can be filled again and keep the defaults; environments hold what a user
    // installed, so they are review rows, one finding for each. The same title serves several
    // installations: an environment named ml in miniconda3 and another in anaconda3 both read
    // "Conda environment: ml", and only the path in the identifier tells them apart.
    static const std::vector<KnownPath> table =
        rows(Section::developer, "Python",
             {
                 {"~/Library/Caches/pip", "pip cache"},
                 {"~/.cache/pip", "pip cache (XDG)"},
                 {"~/Library/Caches/pypoetry", "Poetry cache"},
                 {"~/.cache/uv", "uv cache"},
                 {"~/Library/Caches/uv", "uv cache"},
                 {"~/Library/Caches/pipenv", "pipenv cache"},
                 {"~/.cache/pre-commit", "pre-commit environments"},
                 {"~/miniconda3/pkgs", "Conda package cache"},
                 {"~/anaconda3/pkgs", "Conda package cache"},
                 {"~/miniforge3/pkgs", "Conda package cache"},
                 {"~/mambaforge/pkgs", "Conda package cache"},
                 {"/opt/homebrew/Caskroom/miniconda/base/pkgs", "Conda package cache"},
                 {"~/miniconda3/envs/*", "Conda environment", review().perMatch()},
                 {"~/anaconda3/envs/*", "Conda environment", review().perMatch()},
                 {"~/miniforge3/envs/*", "Conda environment", review().perMatch()},
                 {"~/.pyenv/versions/*", "Python (pyenv)", review().perMatch()},
                 {"~/.virtualenvs/*", "Virtualenv", review().perMatch()},
                 {"~/.local/share/uv/python/*", "Python (uv)", review().perMatch()},
                 {"~/Library/Application Support/pypoetry/venv", "Poetry's own environment", review()},
                 {"~/Library/Caches/pypoetry/virtualenvs/*", "Poetry environment", review().perMatch()},
             });
    return table;
}

// Where a tool has two possible places, as with Helm, Bazel or ccache, both rows carry the same
// title. They remain separate findings, since the identifier of a row that is not split comes from
// its pattern, and two full places are measured and cleaned one by one.
const std::vector<KnownPath>& Catalog::otherLanguages() {
    // The Android SDK row is for information and covers the whole folder, system images included,
    // while the row above it lists those images one by one for cleaning. Their bytes are thus
    // counted in both findings, and adding up the sizes of this group would give too much. The
    // image pattern has one wildcard, so everything below a folder such as android-34 is a single
    // finding.
    static const std::vector<KnownPath> table =
        rows(Section::developer, "Other languages and tools",
             {
                 {"~/go/pkg/mod", "Go module cache"},
                 {"~/Library/Caches/go-build", "Go build cache"},
                 {"~/Library/Caches/golangci-lint", "golangci-lint cache"},
                 {"~/.cargo/registry", "Cargo registry"},
                 {"~/.cargo/git", "Cargo git checkouts"},
                 {"~/.rustup/toolchains/*", "Rust toolchain", review().perMatch()},
                 {"~/.gem/specs", "RubyGems spec cache"},
                 {"~/.bundle/cache", "Bundler cache"},
                 {"~/.rbenv/versions/*", "Ruby (rbenv)", review().perMatch()},
                 {"~/.rvm/rubies/*", "Ruby (rvm)", review().perMatch()},
                 {"~/.composer/cache", "Composer cache"},
                 {"~/Library/Caches/composer", "Composer cache"},
                 {"~/.nuget/packages", "NuGet packages"},
                 {"~/.pub-cache", "Dart and Flutter pub cache"},
                 {"~/.android/cache", "Android SDK cache"},
                 {"~/.android/avd/*", "Android emulator", review().perMatch()},
                 {"~/Library/Android/sdk/system-images/*", "Android system images", review().perMatch()},
                 {"~/Library/Android/sdk", "Android SDK", info()},
                 {"~/.terraform.d/plugin-cache", "Terraform plugin cache"},
                 {"~/.cache/helm", "Helm cache"},
                 {"~/Library/Caches/helm", "Helm cache"},
                 {"~/.kube/cache", "kubectl cache"},
                 {"~/.kube/http-cache", "kubectl HTTP cache"},
                 {"~/.cache/bazel", "Bazel cache"},
                 {"~/Library/Caches/bazel", "Bazel cache"},
                 {"~/.cache/ccache", "ccache"},
                 {"~/Library/Caches/ccache", "ccache"},
                 {"~/.cache/act", "act (local GitHub Actions) cache"},
                 {"~/.cache/gh", "GitHub CLI cache"},
             });
    return table;
}

// The rows written out here cover places that do not follow the common folder layout; the three
// calls to electronEditor add eleven rows each, which makes forty in all. Installed extensions are
// information only, because they are part of the user's setup and not a cache.
const std::vector<KnownPath>& Catalog::editors() {
    // The group text is repeated in each electronEditor call and has to match the first one letter
    // for letter, or the rows of that editor would fall into a group of their own.
    static const std::vector<KnownPath> table =
        joined({rows(Section::developer, "Editors and IDEs",
                     {
                         {"~/Library/Caches/JetBrains", "JetBrains caches",
                          note("Indexes of every JetBrains IDE; rebuilt when a project opens.")},
                         {"~/Library/Logs/JetBrains", "JetBrains logs"},
                         {"~/.vscode/extensions", "VS Code extensions", info()},
                         {"~/Library/Caches/Zed", "Zed cache"},
                         {"~/Library/Application Support/Zed/node", "Zed bundled Node"},
                         {"~/Library/Caches/com.sublimetext.4", "Sublime Text cache"},
                         {"~/Library/Application Support/Postman/Partitions", "Postman web cache"},
                     }),
                electronEditor("VS Code", "Code", Section::developer, "Editors and IDEs"),
                electronEditor("VS Code Insiders", "Code - Insiders", Section::developer, "Editors and IDEs"),
                electronEditor("VSCodium", "VSCodium", Section::developer, "Editors and IDEs")});
    return table;
}

// Runtimes that keep images, containers and volumes together are information rows: deleting their
// storage from outside would take the volumes along with the images. Logs, build state and image
// caches next to them keep the defaults. Virtual machines are careful rows split per machine, so
// that one can go to the Trash without touching the others.
const std::vector<KnownPath>& Catalog::containers() {
    // The pattern "*.dev.orbstack" has its wildcard inside a component, so a folder named
    // ABC.dev.orbstack matches. It is not split, so several matches would be summed into one
    // finding. The minikube row covers its own cache row too: those bytes count in both, and
    // moving the parent to the Trash takes the cache with it.
    static const std::vector<KnownPath> table = joined(
        {rows(Section::containers, "Docker",
              {
                  {"~/Library/Containers/com.docker.docker/Data/vms/0/data/Docker.raw",
                   "Docker Desktop disk image",
                   info("Every image, container and volume lives in this file. It shrinks after a prune.")},
                  {"~/Library/Containers/com.docker.docker/Data/vms/0/data/Docker.qcow2",
                   "Docker Desktop disk image (legacy)", info()},
                  {"~/Library/Containers/com.docker.docker/Data/log", "Docker Desktop logs"},
                  {"~/.docker/buildx", "Buildx state"},
              }),
         rows(Section::containers, "Other container runtimes",
              {
                  {"~/.orbstack", "OrbStack data", info()},
                  {"~/Library/Group Containers/*.dev.orbstack", "OrbStack disk", info()},
                  {"~/.colima", "Colima virtual machines", info()},
                  {"~/.lima", "Lima virtual machines", info()},
                  {"~/.local/share/containers", "Podman storage", info()},
                  {"~/.rd", "Rancher Desktop", info()},
                  {"~/Library/Application Support/rancher-desktop", "Rancher Desktop data", info()},
                  {"~/.minikube", "minikube",
                   review("Cluster images and machines; recreated by minikube start.")},
                  {"~/.minikube/cache", "minikube image cache"},
                  {"~/.kind", "kind cache"},
              }),
         rows(Section::containers, "Virtual machines",
              {
                  {"~/.vagrant.d/boxes/*", "Vagrant box", careful().perMatch()},
                  {"~/VirtualBox VMs/*", "VirtualBox machine", careful().perMatch()},
                  {"~/Parallels/*", "Parallels machine", careful().perMatch()},
                  {"~/Virtual Machines.localized/*", "VMware machine", careful().perMatch()},
                  {"~/Library/Containers/com.utmapp.UTM/Data/Documents/*", "UTM machine",
                   careful().perMatch()},
                  {"~/.cache/tart/vms/*", "Tart machine", careful().perMatch()},
                  {"~/.tart/vms/*", "Tart machine", careful().perMatch()},
                  {"~/.tart/cache", "Tart image cache"},
              })});
    return table;
}

// A tool's home folder is often listed twice over: the folder itself as an information row with
// the full size, and the parts that can go as rows of their own, such as ~/.codex with
// ~/.codex/log. The sizes overlap on purpose of display only, so they must not be added up. A new
// row for a part does not require a change to the row of its home folder.
const std::vector<KnownPath>& Catalog::ai() {
    static const std::vector<KnownPath> table = joined(
        {rows(Section::ai, "Local models",
              {
                  {"~/.ollama/models", "Ollama models",
                   review("Pulled again with ollama pull. Remove one model at a time with ollama rm.")},
                  {"~/.lmstudio/models/*/*", "LM Studio model", review().perMatch()},
                  {"~/.cache/lm-studio/models/*/*", "LM Studio model", review().perMatch()},
                  {"~/.cache/huggingface/hub/*", "Hugging Face",
                   review("Downloaded again on first use.").perMatch()},
                  {"~/.cache/huggingface/xet", "Hugging Face transfer cache"},
                  {"~/.cache/huggingface/datasets", "Hugging Face datasets", review()},
                  {"~/.cache/torch", "PyTorch hub and checkpoints", review()},
                  {"~/.cache/whisper", "Whisper models", review()},
                  {"~/.keras", "Keras models and datasets", review()},
                  {"~/nltk_data", "NLTK data", review()},
                  {"~/.cache/gpt4all", "GPT4All models", review()},
                  {"~/Library/Application Support/nomic.ai/GPT4All", "GPT4All models", review()},
                  {"~/Library/Application Support/Jan/data/models", "Jan models", review()},
                  {"~/jan/models", "Jan models", review()},
                  {"~/.diffusionbee", "DiffusionBee models", review()},
                  {"~/.cache/mlx", "MLX models", review()},
                  {"~/Library/Application Support/Msty/models", "Msty models", review()},
                  {"~/.cache/chroma", "Chroma embedding models", review()},
                  {"~/Library/Application Support/com.apple.mlx", "MLX data", review()},
              }),
         rows(Section::ai, "Coding assistants",
              {
                  {"~/.claude/projects", "Claude Code session transcripts",
                   careful("The history of every session, by project. Resuming an old session needs it.")},
                  {"~/.claude/shell-snapshots", "Claude Code shell snapshots"},
                  {"~/.claude/debug", "Claude Code debug logs"},
                  {"~/.claude/paste-cache", "Claude Code paste cache"},
                  {"~/.claude/file-history", "Claude Code file checkpoints",
                   review("Lets a past session rewind its edits.")},
                  {"~/Library/Caches/claude-cli-nodejs", "Claude Code cache"},
                  {"~/Library/Caches/com.anthropic.claudefordesktop", "Claude desktop cache"},
                  {"~/Library/Caches/com.anthropic.claudefordesktop.ShipIt", "Claude desktop update cache"},
                  {"~/Library/Application Support/Claude", "Claude desktop data", info()},
                  {"~/Library/Application Support/Claude/vm_bundles", "Claude desktop virtual machine",
                   review("Downloaded again when a feature needs it.")},
                  {"~/.claude", "Claude Code home", info()},
                  {"~/.codex", "Codex CLI home", info()},
                  {"~/.codex/log", "Codex CLI logs"},
                  {"~/.gemini", "Gemini CLI home", info()},
                  {"~/.gemini/tmp", "Gemini CLI temporary files"},
                  {"~/.cursor/extensions", "Cursor extensions", info()},
                  {"~/.windsurf/extensions", "Windsurf extensions", info()},
                  {"~/.codeium", "Codeium and Windsurf data", info()},
                  {"~/.continue", "Continue data", info()},
                  {"~/.continue/index", "Continue code index"},
                  {"~/.cache/github-copilot", "GitHub Copilot cache"},
                  {"~/.config/github-copilot", "GitHub Copilot data", info()},
                  {"~/.aider/caches", "Aider cache"},
                  {"~/.cache/opencode", "opencode cache"},
                  {"~/.local/share/opencode", "opencode data", info()},
                  {"~/.config/goose", "Goose data", info()},
              }),
         rows(Section::ai, "AI apps",
              {
                  {"~/Library/Caches/com.openai.chat", "ChatGPT cache"},
                  {"~/Library/Application Support/com.openai.chat", "ChatGPT data", info()},
                  {"~/Library/Caches/com.openai.atlas", "ChatGPT Atlas cache"},
                  {"~/Library/Application Support/LM Studio", "LM Studio data", info()},
                  {"~/.lmstudio", "LM Studio home", info()},
                  {"~/.ollama", "Ollama home", info()},
                  {"~/.ollama/logs", "Ollama logs"},
                  {"~/Library/Application Support/Jan", "Jan data", info()},
                  {"~/Library/Caches/ai.perplexity.mac", "Perplexity cache"},
              }),
         electronEditor("Cursor", "Cursor", Section::ai, "Coding assistants"),
         electronEditor("Windsurf", "Windsurf", Section::ai, "Coding assistants"),
         electronEditor("Kiro", "Kiro", Section::ai, "Coding assistants"),
         electronEditor("Trae", "Trae", Section::ai, "Coding assistants")});
    return table;
}

// The rows under /Library and /private are shown for their size only, as they belong to the
// system; the user's own logs keep the defaults and are emptied in place, so the Logs folder
// itself remains. Library/Logs also contains the log folder that editors() lists separately, so
// those bytes can show in two findings.
const std::vector<KnownPath>& Catalog::caches() {
    // System paths are written with /private/var because /var is a symbolic link to it on macOS.
    // The updater cache needs its own row: webCaches looks only at fixed subfolders directly below
    // each folder of Application Support, and this one lies deeper under another name.
    static const std::vector<KnownPath> table = joined(
        {rows(Section::caches, "Logs and diagnostics",
              {
                  {"~/Library/Logs", "Application logs"},
                  {"~/Library/Application Support/CrashReporter", "Crash reporter data"},
                  {"/Library/Logs", "System-wide application logs",
                   info("Owned by the system; removing them needs an administrator.")},
                  {"/private/var/log", "System logs", info("Rotated by macOS.")},
                  {"/private/var/db/diagnostics", "Unified log archive", info("Managed by macOS.")},
              }),
         rows(Section::caches, "Test browsers",
              {
                  {"~/Library/Caches/ms-playwright", "Playwright browsers",
                   note("Installed again by npx playwright install.")},
                  {"~/Library/Caches/ms-playwright-go", "Playwright driver (Go)"},
                  {"~/.cache/puppeteer", "Puppeteer browsers"},
                  {"~/Library/Caches/Cypress", "Cypress binaries",
                   note("Installed again by the next cypress install.")},
                  {"~/Library/Caches/electron", "Electron downloads"},
                  {"~/Library/Caches/electron-builder", "electron-builder cache"},
                  {"~/.cache/selenium", "Selenium drivers"},
                  {"~/.cache/chrome-devtools-mcp", "Chrome DevTools MCP profile"},
              }),
         rows(Section::caches, "Browsers",
              {
                  {"~/Library/Application Support/Google/GoogleUpdater/crx_cache", "Google updater cache"},
              })});
    return table;
}

// Holds the places that belong to macOS itself. The rows of the last group are information only,
// so nothing in them can be cleaned or planned. The groups before it can be planned, and there the
// review rows need planned() to undo what review() sets.
const std::vector<KnownPath>& Catalog::system() {
    // The Trash uses note() and so keeps deleteContents: its items are removed for good and the
    // folder stays, whereas the Trash action of the graded rows would make no sense for the Trash
    // itself. The Mail row is written in a system list but moved by inSection, so it appears under
    // Section::mail with the group text "Attachments Mail saved".
    static const std::vector<KnownPath> table =
        joined({rows(Section::system, "Trash",
                     {
                         {"~/.Trash", "Trash", note("Emptying the Trash is final.")},
                     }),
                rows(Section::system, "Device backups",
                     {
                         {"~/Library/iTunes/iPhone Software Updates", "iPhone software updates",
                          review("Installers already applied.").planned()},
                         {"~/Library/iTunes/iPad Software Updates", "iPad software updates",
                          review("Installers already applied.").planned()},
                     }),
                rows(Section::system, "Attachments Mail saved",
                     {
                         {"~/Library/Containers/com.apple.mail/Data/Library/Mail Downloads",
                          "Attachments you opened",
                          review("Copies of attachments you opened; the originals stay in the messages.")
                              .planned()
                              .inSection(Section::mail)},
                     }),
                rows(Section::system, "macOS",
                     {
                         {"~/Library/Group Containers/group.com.apple.CoreSpeech",
                          "Dictation and Siri assets", info()},
                         {"~/Library/Application Support/com.apple.wallpaper",
                          "Downloaded wallpapers and aerials", info()},
                         {"/Library/Application Support/com.apple.idleassetsd", "Aerial screen savers",
                          info("Managed in System Settings > Wallpaper.")},
                         {"/Library/Updates", "Pending macOS updates", info()},
                         {"/private/var/vm", "Swap and sleep image",
                          info("Managed by macOS; shrinks after a restart.")},
                         {"/private/var/db/dyld", "Shared library cache", info()},
                         {"/Library/Caches", "System-wide caches",
                          info("Owned by the system; removing them needs an administrator.")},
                     })});
    return table;
}

}  // namespace brimvale
