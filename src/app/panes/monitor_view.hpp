#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace brimvale {

class AppModel;
class SwitchButton;
class SymbolLabel;
class TextBlock;

// The monitoring pane: the background check with its schedule and low-space limit, the menu-bar
// item, notifications and the last check. Every control shows a settings field; only the user's
// own change of the background-check switch or the schedule installs or removes the agent, and
// coming into view only refreshes what the controls show.
class MonitorView : public QWidget {
    Q_OBJECT

  public:
    // Without a tray the menu-bar switch shows the stored setting, cannot be used and says why.
    MonitorView(AppModel& model, bool trayAvailable, QWidget* parent = nullptr);

    SwitchButton& monitorSwitch() { return *monitor_; }
    QComboBox& schedule() { return *schedule_; }
    QToolButton& fewer() { return *fewer_; }
    QToolButton& more() { return *more_; }
    SwitchButton& menuBarSwitch() { return *menuBar_; }
    QPushButton& permissionButton() { return *permissionButton_; }
    QString thresholdText() const;
    QString permissionText() const;
    QString lastCheckText() const;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QWidget* checkCard();
    QWidget* menuBarCard(bool trayAvailable);
    QWidget* notificationsCard();
    QWidget* lastCheckCard();
    void render();
    void stepThreshold(int by);

    AppModel& model_;
    SwitchButton* monitor_ = nullptr;
    QComboBox* schedule_ = nullptr;
    QLabel* threshold_ = nullptr;
    QToolButton* fewer_ = nullptr;
    QToolButton* more_ = nullptr;
    QLabel* now_ = nullptr;
    SwitchButton* menuBar_ = nullptr;
    SymbolLabel* permission_ = nullptr;
    QPushButton* permissionButton_ = nullptr;
    TextBlock* lastCheck_ = nullptr;
    TextBlock* agent_ = nullptr;
};

}  // namespace brimvale
