#include "widgets/empty_state.hpp"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "widgets/icons.hpp"
#include "widgets/style.hpp"
#include "widgets/text_block.hpp"

namespace brimvale {

class EmptyState::Symbol : public QWidget {
  public:
    Symbol() { setFixedSize(48, 48); }
    void set(std::string_view symbol) {
        symbol_ = std::string(symbol);
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawPixmap(0, 0, Icons::pixmap(symbol_, 48, Style::tertiary(), devicePixelRatioF()));
    }

  private:
    std::string symbol_;
};

EmptyState::EmptyState(QWidget* parent)
    : QWidget(parent),
      symbol_(new Symbol),
      title_(new QLabel),
      description_(new TextBlock(Style::font(Style::Text::body), Style::secondary())),
      action_(new QPushButton) {
    title_->setFont(Style::font(Style::Text::title2, QFont::DemiBold));
    title_->setAlignment(Qt::AlignHCenter);
    description_->setAlignment(Qt::AlignHCenter);
    description_->setMinimumWidth(420);
    Style::makeProminent(action_);
    action_->hide();
    connect(action_, &QPushButton::clicked, this, [this] {
        if (onAction_) onAction_();
    });

    auto* column = new QVBoxLayout;
    column->setSpacing(10);
    column->addWidget(symbol_, 0, Qt::AlignHCenter);
    column->addSpacing(4);
    column->addWidget(title_, 0, Qt::AlignHCenter);
    column->addWidget(description_, 0, Qt::AlignHCenter);
    column->addSpacing(6);
    column->addWidget(action_, 0, Qt::AlignHCenter);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(40, 40, 40, 40);
    outer->addStretch(1);
    outer->addLayout(column);
    outer->addStretch(1);
}

void EmptyState::set(std::string_view symbol, const QString& title, const QString& description) {
    symbol_->set(symbol);
    title_->setText(title);
    description_->setText(description);
    // A centred block gets its preferred size: its height must hold the lines at that width.
    description_->setMinimumHeight(description_->sizeHint().height());
}

void EmptyState::setAction(const QString& label, std::function<void()> action) {
    action_->setText(label);
    action_->setVisible(!label.isEmpty());
    onAction_ = std::move(action);
}

}  // namespace brimvale
