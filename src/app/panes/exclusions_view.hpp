#pragma once

#include <QWidget>

#include <functional>
#include <string_view>

class QStackedWidget;

namespace brimvale {

class AppModel;
class EmptyState;
class PanePage;

// What the user told Brimvale never to propose: whole folders and single lines, each with a way
// back, and a way to add folders.
class ExclusionsView : public QWidget {
    Q_OBJECT

  public:
    explicit ExclusionsView(AppModel& model, QWidget* parent = nullptr);

    static QWidget* row(std::string_view icon, const QString& title, const QString& subtitle,
                        std::function<void()> restore);

  private:
    void render();

    AppModel& model_;
    QStackedWidget* body_;
    EmptyState* empty_;
    PanePage* page_;
};

}  // namespace brimvale
