#pragma once

#include <QWidget>

#include <cstdint>

#include "model/records.hpp"

namespace brimvale {

// The startup disk as one capsule: used space, the plan's share of it in green, purgeable space
// and the free track.
class DiskBar : public QWidget {
    Q_OBJECT

  public:
    explicit DiskBar(int height, QWidget* parent = nullptr);

    void set(const VolumeInfo& volume, std::int64_t reclaimable);

    QSize sizeHint() const override { return {200, height_}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int height_;
    VolumeInfo volume_;
    std::int64_t reclaimable_ = 0;
};

}  // namespace brimvale
