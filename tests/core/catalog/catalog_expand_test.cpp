#include <gtest/gtest.h>

#include "scan/catalog.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using brimvale::test::TempTree;

namespace {

// A fake home folder with the shapes the patterns meet.
class CatalogExpand : public ::testing::Test {
  protected:
    void SetUp() override {
        tree.dir("home/.nvm/versions/node/v20.1.0");
        tree.dir("home/.nvm/versions/node/v18.2.0");
        tree.file("home/.nvm/versions/node/.DS_Store");
        tree.dir("home/.nvm/versions/node/.v16");

        tree.dir("home/Library/Group Containers/HUC.dev.orbstack");
        tree.dir("home/Library/Group Containers/.hidden.dev.orbstack");
        tree.dir("home/Library/Group Containers/group.com.apple.notes");

        tree.dir("home/.asdf/installs/python/3.12.1");
        tree.dir("home/.asdf/installs/nodejs/20.0.0");
        tree.dir("home/.asdf/installs/nodejs/18.0.0");
        tree.file("home/.asdf/installs/README", "a plain file matched by the first wildcard");

        tree.symlink("home/dead", "/nonexistent/target");
        tree.symlink("home/links/gone", "/nonexistent/target");
        tree.file("home/links/plain");

        tree.dir("home/q/abc");  // what "a?c" would match as a wildcard
        tree.dir("home/q/a?c");
        tree.dir("home/brackets/[x]");

        tree.dir("home/only-hidden/.tool/fixed");

        // Created out of order; byte order puts upper case first and UTF-8 last.
        tree.dir("home/order/b");
        tree.dir("home/order/\xc3\xa9t\xc3\xa9");
        tree.dir("home/order/a");
        tree.dir("home/order/Z");

        tree.dir("abs/one");
        tree.dir("abs/two");
        tree.dir("abs/~tilde");
    }

    std::string home() const { return tree.path("home"); }
    std::string h(std::string_view rest) const { return tree.path("home/" + std::string(rest)); }

    TempTree tree;
};

TEST_F(CatalogExpand, Cases) {
    struct Case {
        std::string pattern;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"~/missing", {}},
        {"~/missing/*", {}},
        // A dangling link exists as far as lstat goes.
        {"~/dead", {h("dead")}},
        {"~/links/*", {h("links/gone"), h("links/plain")}},
        // Hidden entries never match a wildcard, whatever it says.
        {"~/.nvm/versions/node/*", {h(".nvm/versions/node/v18.2.0"), h(".nvm/versions/node/v20.1.0")}},
        {"~/.nvm/versions/node/.*", {}},
        // A fixed component is joined, never listed, so a hidden one is fine.
        {"~/.nvm/versions/node/.v16", {h(".nvm/versions/node/.v16")}},
        {"~/Library/Group Containers/*.dev.orbstack", {h("Library/Group Containers/HUC.dev.orbstack")}},
        // Several wildcard components; the plain file lists nothing below it.
        {"~/.asdf/installs/*/*",
         {h(".asdf/installs/nodejs/18.0.0"), h(".asdf/installs/nodejs/20.0.0"),
          h(".asdf/installs/python/3.12.1")}},
        // "?" and "[" are no wildcards: taken literally, with or without a "*" before them.
        {"~/q/a?c", {h("q/a?c")}},
        {"~/*/a?c", {h("q/a?c")}},
        {"~/brackets/[x]", {h("brackets/[x]")}},
        {"~/brackets/[xy]", {}},
        // The first wildcard matches nothing visible: later fixed components cannot bring anything back.
        {"~/only-hidden/*/fixed", {}},
        {"~/nothing*/.nvm", {}},
        {"~/order/*", {h("order/Z"), h("order/a"), h("order/b"), h("order/\xc3\xa9t\xc3\xa9")}},
        // Absolute patterns are used unchanged; only a leading "~" stands for the home folder.
        {tree.path("abs/*"), {tree.path("abs/one"), tree.path("abs/two"), tree.path("abs/~tilde")}},
        {tree.path("abs/~tilde"), {tree.path("abs/~tilde")}},
        {"~", {home()}},
    };
    for (const Case& c : cases) EXPECT_EQ(Catalog::expand(c.pattern, home()), c.expected) << c.pattern;
}

}  // namespace
