#pragma once

#include <QWidget>

#include "model/records.hpp"

class QLabel;

namespace brimvale {

class AppModel;
class PanePage;

// One mounted disk: its kind, name and facts, a usage bar, what is free, and its actions.
class VolumeRow : public QWidget {
    Q_OBJECT

  public:
    VolumeRow(AppModel& model, MountedVolume volume, QWidget* parent = nullptr);

    const MountedVolume& volume() const { return volume_; }
    // The usage bar's fill and width, for tests and painting alike.
    static QColor barColour(double fraction);
    static double barWidth(double fraction, double width);

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    AppModel& model_;
    MountedVolume volume_;
};

// Every mounted disk of the last scan, then the findings of the disks section by group, with
// the measurement of the other accounts under their group.
class VolumesView : public QWidget {
    Q_OBJECT

  public:
    explicit VolumesView(AppModel& model, QWidget* parent = nullptr);

  private:
    void render();

    AppModel& model_;
    QLabel* count_;
    QLabel* countCaption_;
    PanePage* page_;
};

}  // namespace brimvale
