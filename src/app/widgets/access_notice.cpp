/*
 * Lays out a symbol, a headline built from `what`, a fixed explanation and the buttons over a
 * rounded tinted box. The constructor decides everything once and binds to no model changes, so
 * the choice of buttons stays as it was then. Clicks go straight to the model.
 */
#include "widgets/access_notice.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/app_model.hpp"
#include "present/text.hpp"
#include "widgets/icons.hpp"
#include "widgets/style.hpp"
#include "widgets/text_block.hpp"

namespace brimvale {

namespace {

// Insets of the painted box from the widget's edges. The layout adds 14 to each, so the contents
// start 20 + 14 = 34 from the side and 12 + 14 = 26 from the top.
constexpr int kOuterX = 20;
constexpr int kOuterY = 12;

}  // namespace

AccessNotice::AccessNotice(AppModel& model, std::string_view what, QWidget* parent) : QWidget(parent) {
    auto* symbol = new QLabel;
    symbol->setPixmap(Icons::pixmap("lock.shield", 22, Style::tint(Tint::orange), devicePixelRatioF()));
    symbol->setFixedSize(24, 24);

    QLabel* headline =
        Style::label(QString::fromStdString(Present::accessHeadline(what)), Style::Text::headline);
    headline->setWordWrap(true);
    auto* body = new TextBlock(Style::font(Style::Text::callout), Style::secondary(), 4);
    body->setText(
        "macOS hides them from an application without Full Disk Access. After each update of Brimvale the "
        "switch in System Settings can still look on while access is gone: turn it off and on again (or "
        "remove Brimvale from the list and add it back), then scan again.");

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 2, 0, 0);
    if (model.canOpenFullDiskAccessSettings()) {
        auto* open = new QPushButton("Open Privacy Settings");
        // The handlers hold the model by reference, so it must outlive this notice.
        connect(open, &QPushButton::clicked, this, [&model] { model.openFullDiskAccessSettings(); });
        buttons->addWidget(open);
    }
    auto* again = new QPushButton("Scan Again");
    connect(again, &QPushButton::clicked, this, [&model] { model.scan(false); });
    buttons->addWidget(again);
    // Without a settings page to open, a caption takes the spare width in place of the button;
    // otherwise a stretch keeps the buttons to the left.
    if (!model.canOpenFullDiskAccessSettings()) {
        QLabel* why =
            Style::label(Style::qt(Present::noPrivacySettings), Style::Text::caption, Style::secondary());
        why->setWordWrap(true);
        buttons->addWidget(why, 1);
    } else {
        buttons->addStretch(1);
    }

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    column->addWidget(headline);
    column->addWidget(body);
    column->addLayout(buttons);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kOuterX + 14, kOuterY + 14, kOuterX + 14, kOuterY + 14);
    row->setSpacing(12);
    row->addWidget(symbol, 0, Qt::AlignTop);
    row->addLayout(column, 1);
    // Maximum makes the size hint the greatest height, so spare room in a layout does not stretch
    // the box.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

void AccessNotice::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Style::fillRounded(painter, QRectF(rect()).adjusted(kOuterX, kOuterY, -kOuterX, -kOuterY), 10,
                       Style::withAlpha(Style::tint(Tint::orange), 0.1));
}

}  // namespace brimvale
