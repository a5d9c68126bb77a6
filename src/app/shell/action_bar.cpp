/*
 * Shows what the current selection adds up to and offers to clear it or go on to confirm it. Both
 * buttons only call the model; its selection group then runs render(), which rewrites the two
 * labels, so the bar keeps no figures of its own. Whether the bar is visible is decided by the
 * window that holds it.
 */
#include "shell/action_bar.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "model/app_model.hpp"
#include "present/text.hpp"
#include "widgets/icons.hpp"
#include "widgets/style.hpp"

namespace brimvale {

ActionBar::ActionBar(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      total_(Style::label({}, Style::Text::headline)),
      count_(Style::label({}, Style::Text::caption, Style::secondary())),
      deselect_(new QPushButton("Deselect All")),
      review_(new QPushButton("Review and Clean…")) {
    setAccessibleName("Action bar");
    auto* symbol = new QLabel;
    symbol->setPixmap(
        Icons::pixmap("checkmark.circle.fill", 20, Style::tint(Tint::green), devicePixelRatioF()));
    Style::makeProminent(review_);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(total_);
    texts->addWidget(count_);

    // Made without parents above, the labels and buttons become children of this widget, which
    // then deletes them, through this layout.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 12, 20, 12);
    row->setSpacing(14);
    row->addWidget(symbol);
    row->addLayout(texts);
    row->addStretch(1);
    row->addWidget(deselect_);
    row->addWidget(review_);

    connect(deselect_, &QPushButton::clicked, this, [this] { model_.setSelected({}); });
    connect(review_, &QPushButton::clicked, this, [this] { model_.setConfirming(true); });
    // Command-Return on the Mac; Control-Return here.
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    // Works wherever the focus is in the window, though not while the bar is hidden.
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, review_, &QPushButton::click);

    model_.bind(this, {AppModel::Group::selection}, [this] { render(); });
}

void ActionBar::render() {
    total_->setText(QString::fromStdString(Present::selectedTotal(model_.selectedBytes())));
    count_->setText(QString::fromStdString(Present::selectedCount(model_.selected().size())));
}

void ActionBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Style::barMaterial());
    // Drawn second, over the top pixel row of the fill.
    painter.fillRect(QRect(0, 0, width(), 1), Style::separator());
}

}  // namespace brimvale
