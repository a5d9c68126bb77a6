/*
 * Drives the saved-selections menu and its naming dialog through a window, and checks that symbols
 * named by panes, safety levels and the icon table paint something. The menu tests first show a
 * result in the model, then trigger entries found by their text. What they expect is read back
 * from the settings, the model's selection or the texts of the rebuilt menu.
 */
#include <QLineEdit>
#include <QMenu>

#include "present/safety_levels.hpp"
#include "shell/selections_menu.hpp"
#include "widgets/icons.hpp"
#include "window_fixture.hpp"

using namespace brimvale;
using brimvale::test::finding;
using brimvale::test::resultWith;

namespace {

class Menus : public test::WindowTest {
  protected:
    // The menu's entries as "text" or "text (off)", submenus as "text>".
    std::vector<std::string> entries() {
        window->selections().rebuild();
        std::vector<std::string> out;
        for (QAction* a : window->selections().items().actions()) {
            if (a->isSeparator()) {
                out.push_back("-");
                continue;
            }
            std::string text = a->text().toStdString();
            if (a->menu()) text += ">";
            if (!a->isEnabled()) text += " (off)";
            out.push_back(text);
        }
        return out;
    }
    // Compares the bare text, without the marks entries() adds, and gives null when nothing
    // matches.
    QAction* entry(const QString& text, QMenu* menu = nullptr) {
        window->selections().rebuild();
        for (QAction* a : (menu ? menu : &window->selections().items())->actions())
            if (a->text() == text) return a;
        return nullptr;
    }
};

}  // namespace

TEST_F(Menus, SavedSelectionsSaveApplyAndDelete) {
    EXPECT_EQ(entries(),
              (std::vector<std::string>{"No saved selection (off)", "-", "Save Current Selection… (off)"}));

    // The last argument preselects a line, so "a" and "b" start out chosen (2 + 3 = 5 MB) and "c"
    // does not.
    model->show(resultWith({finding("a", Section::caches, 2'000'000, Safety::safe, true),
                            finding("b", Section::caches, 3'000'000, Safety::safe, true),
                            finding("c", Section::caches, 4'000'000, Safety::review, false)}));
    // trigger() returns while the dialog is still open, which lets the test fill in the name and
    // close it itself.
    entry("Save Current Selection…")->trigger();
    NamingDialog* naming = window->selections().naming();
    ASSERT_TRUE(naming);
    naming->field().setText("  weekly ");
    naming->accept();
    // The name is stored without the blanks typed around it.
    EXPECT_EQ(model->settings().presets.at("weekly"), (std::vector<std::string>{"a", "b"}));

    model->setSelected({"c"});
    entry("Save Current Selection…")->trigger();
    window->selections().naming()->field().setText("Big");
    window->selections().naming()->accept();
    // "Big" stands above "weekly" although it was saved later; each label adds up the sizes of its
    // own lines.
    EXPECT_EQ(entries(), (std::vector<std::string>{"Big  (4 MB)", "weekly  (5 MB)", "-",
                                                   "Save Current Selection…", "Delete>"}));

    // Applying replaces the selection instead of adding to it: "c" was chosen until now and must
    // drop out.
    entry("weekly  (5 MB)")->trigger();
    EXPECT_EQ(model->selected(), (std::unordered_set<std::string>{"a", "b"}));

    entry("Save Current Selection…")->trigger();
    window->selections().naming()->field().setText("ignored");
    window->selections().naming()->reject();
    EXPECT_FALSE(model->settings().presets.contains("ignored"));

    // The ">" is only the mark of entries(), so no action bears the text "Delete>"; the submenu
    // hangs on plain "Delete".
    QMenu* remove = entry("Delete>") ? nullptr : entry("Delete")->menu();
    ASSERT_TRUE(remove);
    entry("Big", remove)->trigger();
    EXPECT_EQ(entries(),
              (std::vector<std::string>{"weekly  (5 MB)", "-", "Save Current Selection…", "Delete>"}));
}

TEST(Icons, EverySymbolTheApplicationNamesResolves) {
    std::vector<std::string_view> symbols;
    for (Pane pane : Panes::allCases()) symbols.push_back(Panes::icon(pane));
    for (Safety s : {Safety::safe, Safety::review, Safety::careful, Safety::info})
        symbols.push_back(SafetyLevels::of(s).symbol);
    for (const auto& [symbol, theme] : Icons::table()) symbols.push_back(symbol);
    for (std::string_view symbol : symbols) {
        const auto theme = Icons::themeName(symbol);
        // Must stop the test on failure, as the message further down dereferences the theme name.
        ASSERT_TRUE(theme) << symbol << " has no icon";
        const QImage image = Icons::pixmap(symbol, 16, Qt::black).toImage();
        bool drawn = false;
        // One pixel with any opacity is enough. Both loops test the flag, so a later transparent
        // pixel cannot overwrite the hit.
        for (int y = 0; y < image.height() && !drawn; ++y)
            for (int x = 0; x < image.width() && !drawn; ++x) drawn = qAlpha(image.pixel(x, y)) > 0;
        EXPECT_TRUE(drawn) << symbol << " -> " << *theme << " draws nothing";
    }
}

// Return and the keypad's Enter choose "Save", the alert's default; Escape cancels.
TEST_F(Menus, ReturnInTheNamingAlertSaves) {
    model->show(resultWith({finding("a", Section::caches, 2'000'000, Safety::safe, true)}));
    struct Key {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool saved;
    };
    for (const Key& k : {Key{"Return", Qt::Key_Return, Qt::NoModifier, true},
                         Key{"Enter", Qt::Key_Enter, Qt::KeypadModifier, true},
                         Key{"Escape", Qt::Key_Escape, Qt::NoModifier, false}}) {
        SCOPED_TRACE(k.name);
        entry("Save Current Selection…")->trigger();
        NamingDialog* naming = window->selections().naming();
        ASSERT_TRUE(naming);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(naming));
        // The key's name doubles as the selection's name, so each round looks for an entry no
        // earlier round could have saved.
        QTest::keyClicks(&naming->field(), k.name);
        QTest::keyClick(&naming->field(), k.key, k.modifiers);
        EXPECT_FALSE(window->selections().naming()) << "the alert closed";
        EXPECT_EQ(model->settings().presets.contains(k.name), k.saved);
    }
}
