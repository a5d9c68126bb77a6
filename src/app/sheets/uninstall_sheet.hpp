#pragma once

#include <QDialog>

#include <set>
#include <string>
#include <vector>

#include "model/records.hpp"

class QLabel;
class QVBoxLayout;
class QPushButton;
class QCheckBox;
class QTimer;

namespace brimvale {

class AppModel;
class SymbolLabel;

// One application and what it keeps elsewhere: the user unticks what stays, sees what needs the
// password and whether the application is open, and hands the choice to the model.
class UninstallSheet : public QDialog {
    Q_OBJECT

  public:
    UninstallSheet(AppModel& model, AppInfo app, QWidget* parent = nullptr);

    // The related files that go, in the application's order.
    std::vector<std::string> chosen() const;
    QLabel& footer() { return *footer_; }
    QPushButton& moveButton() { return *move_; }
    SymbolLabel& openNote() { return *open_; }
    void renderRunning();  // every 2 seconds while shown

  private:
    void renderFooter();
    QWidget* line(const QString& title, const QString& kind, const std::string& path, std::int64_t bytes,
                  QCheckBox*& box);

    AppModel& model_;
    AppInfo app_;
    std::set<std::string> kept_;
    std::set<std::string> locked_;
    bool appLocked_ = false;
    QVBoxLayout* lines_;
    SymbolLabel* open_;
    QLabel* footer_;
    QPushButton* move_;
    QTimer* timer_;
};

}  // namespace brimvale
