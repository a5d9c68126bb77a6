#pragma once

#include <QWidget>

#include "present/clean_text.hpp"

class QButtonGroup;
class QComboBox;
class QListWidget;
class QStackedWidget;

namespace brimvale {

class AppModel;
class EmptyState;

// The installed applications of the shown result: size, what each keeps elsewhere, last use, and
// the way to uninstall one.
class AppsPane : public QWidget {
    Q_OBJECT

  public:
    explicit AppsPane(AppModel& model, QWidget* parent = nullptr);

    void setFilter(Present::AppFilter filter);
    void setOrder(Present::AppOrder order);
    QListWidget& list() { return *list_; }
    // The applications shown, in order (their paths).
    std::vector<std::string> shownPaths() const;

  private:
    void render();
    QWidget* row(const AppInfo& app);

    AppModel& model_;
    Present::AppFilter filter_ = Present::AppFilter::all;
    Present::AppOrder order_ = Present::AppOrder::size;
    QButtonGroup* filters_;
    QComboBox* orders_;
    QStackedWidget* body_;
    QListWidget* list_;
    EmptyState* empty_;
};

}  // namespace brimvale
