#pragma once

#include <QWidget>

#include <string_view>

namespace brimvale {

class AppModel;

// Names what a scan without Full Disk Access could not read, and offers to scan again (and to
// open the privacy settings, where the system has that page).
class AccessNotice : public QWidget {
    Q_OBJECT

  public:
    AccessNotice(AppModel& model, std::string_view what, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace brimvale
