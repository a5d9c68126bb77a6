/*
 * Gives widget tests a shown window over a real model with fake services, and helpers that find
 * lists, rows and buttons by what is visible at the moment of the call. After a change a test
 * calls layOut() and looks things up again, since rows and widgets may have moved or gone.
 */
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>

#include <memory>

#include "model/app_model.hpp"
#include "shell/main_window.hpp"
#include "support/app/model_fixture.hpp"
#include "support/temp_tree.hpp"
#include "widgets/finding_list.hpp"

namespace brimvale::test {

// A shown main window over a model with fake services.
class WindowTest : public testing::Test {
  protected:
    void SetUp() override {
        model = std::make_unique<AppModel>(fake.services());
        EXPECT_TRUE(test::settle(*model)) << "the stores are read";
        window = std::make_unique<MainWindow>(*model);
        window->resize(1200, 800);
        window->show();
        layOut();
    }
    void TearDown() override {
        // The window works on the model, so it goes first; the model's background work must end
        // before the model goes too.
        window.reset();
        ASSERT_TRUE(settle(*model));
        model.reset();
    }

    // Lets pending layouts and deferred deletions happen, so that geometry is real.
    static void layOut() { QTest::qWait(30); }

    // The list the detail area shows now.
    FindingList* list() const {
        for (FindingList* l : window->detail()->findChildren<FindingList*>())
            if (l->isVisible()) return l;
        return nullptr;
    }
    // Gives -1 when no list is visible or no row has the id.
    int rowOf(const std::string& id) const {
        FindingList* l = list();
        for (int i = 0; l && i < l->rows().rowCount(); ++i)
            if (l->rows().row(i).finding && l->rows().row(i).finding->id == id) return i;
        return -1;
    }
    int headerOf(const std::string& title) const {
        FindingList* l = list();
        for (int i = 0; l && i < l->rows().rowCount(); ++i)
            if (!l->rows().row(i).finding &&
                l->rows().section(l->rows().row(i).section).content.title == title)
                return i;
        return -1;
    }
    // An empty rectangle fails the test, but the assertion leaves just this helper and the caller
    // goes on.
    void clickAt(const QRect& where) const {
        ASSERT_FALSE(where.isEmpty());
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, where.center());
    }
    template <typename T = QAbstractButton>
    T* button(const QString& text, QWidget* in = nullptr) const {
        for (T* b : (in ? in : window.get())->findChildren<T*>())
            if (b->text() == text && b->isVisible()) return b;
        return nullptr;
    }

    // The order of these fields matters: they are destroyed from the last to the first, so the
    // window goes before the model, and the fakes before their directory.
    TempTree tree;
    FakeServices fake{tree.path("support")};
    std::unique_ptr<AppModel> model;
    std::unique_ptr<MainWindow> window;
};

}  // namespace brimvale::test
