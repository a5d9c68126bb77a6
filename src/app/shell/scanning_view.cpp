/*
 * Builds a centred column of widgets once and afterwards rewrites just three texts in it: the file
 * count, the stage and the cancel button's tooltip. The model drives those updates through the
 * callback bound at the end of the constructor. Control goes the other way when the button or
 * Escape asks the model to cancel; the view changes nothing on screen itself then. The pulsing
 * symbol runs on its own timer, apart from the model.
 */
#include "shell/scanning_view.hpp"

#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "model/app_model.hpp"
#include "present/text.hpp"
#include "widgets/icons.hpp"
#include "widgets/style.hpp"

namespace brimvale {

namespace {

// The drive symbol, pulsing for as long as it is shown.
class PulsingSymbol : public QWidget {
  public:
    PulsingSymbol() {
        setFixedSize(kSize, kSize);
        auto* timer = new QTimer(this);
        timer->setInterval(40);
        connect(timer, &QTimer::timeout, this, [this] {
            // Counts in pulses: 0.04 for each 40 ms tick makes one pulse in 25 ticks, about a
            // second.
            phase_ += 0.04;
            update();
        });
        timer->start();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Swings between 1.0 and 0.55, so the symbol dims but does not vanish: phase 0 gives 1.0,
        // 0.25 gives 0.775, 0.5 gives 0.55.
        painter.setOpacity(0.55 + 0.45 * (0.5 + 0.5 * std::cos(phase_ * 2 * M_PI)));
        painter.drawPixmap(0, 0, Icons::pixmap("internaldrive", kSize, Style::accent(), devicePixelRatioF()));
    }

  private:
    static constexpr int kSize = 54;
    double phase_ = 0;
};

QLabel* line(Style::Text style, const QColor& colour, std::optional<QFont::Weight> weight = std::nullopt) {
    QLabel* label = Style::label({}, style, colour, weight);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

}  // namespace

ScanningView::ScanningView(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      files_(line(Style::Text::title3, Style::secondary())),
      stage_(line(Style::Text::callout, Style::secondary())),
      cancel_(new QPushButton("Cancel Scan")) {
    setAccessibleName("Scanning");
    auto* title = line(Style::Text::title2, Style::primary(), QFont::DemiBold);
    title->setText("Scanning this Mac");
    auto* progress = new QProgressBar;
    // An equal minimum and maximum make Qt show a busy bar, which needs no total.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(160, 6);
    auto* note = line(Style::Text::footnote, Style::tertiary());
    note->setText("A scan only reads. Nothing is removed until you choose it and confirm.");

    auto* column = new QVBoxLayout;
    column->setSpacing(18);
    column->addWidget(new PulsingSymbol, 0, Qt::AlignHCenter);
    column->addWidget(title);
    column->addWidget(files_);
    column->addWidget(progress, 0, Qt::AlignHCenter);
    column->addWidget(stage_);
    column->addSpacing(8);
    column->addWidget(note);
    column->addWidget(cancel_, 0, Qt::AlignHCenter);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(40, 40, 40, 40);
    outer->addStretch(1);
    outer->addLayout(column);
    outer->addStretch(1);

    connect(cancel_, &QPushButton::clicked, this, [this] { model_.cancelScan(); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Lets Escape work wherever the focus is in the window, not just inside this view.
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] { model_.cancelScan(); });

    // The result group is bound too because the cancel tooltip depends on whether a result exists.
    model_.bind(this, {AppModel::Group::scanProgress, AppModel::Group::result}, [this] { render(); });
}

void ScanningView::render() {
    files_->setText(QString::fromStdString(Present::filesRead(model_.filesScanned())));
    stage_->setText(QString::fromStdString(model_.stage()));
    cancel_->setToolTip(Style::qt(Present::cancelHelp(model_.result().has_value())));
}

}  // namespace brimvale
