#include "sheets/result_sheets.hpp"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/app_model.hpp"
#include "present/clean_text.hpp"
#include "widgets/icons.hpp"
#include "widgets/style.hpp"
#include "widgets/symbol_label.hpp"

namespace brimvale {

CleaningSheet::CleaningSheet(AppModel& model, QWidget* parent)
    : QDialog(parent),
      model_(model),
      bar_(new QProgressBar),
      counter_(Style::label({}, Style::Text::headline)),
      stage_(Style::label({}, Style::Text::callout, Style::secondary())) {
    setWindowTitle("Cleaning");
    setFixedWidth(420);
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(8);
    counter_->setAlignment(Qt::AlignCenter);
    stage_->setAlignment(Qt::AlignCenter);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(14);
    column->addWidget(bar_);
    column->addWidget(counter_);
    column->addWidget(stage_);
    model_.bind(this, {AppModel::Group::clean}, [this] { render(); });
}

void CleaningSheet::closeEvent(QCloseEvent* event) {
    if (event->spontaneous())
        event->ignore();
    else
        event->accept();
}

void CleaningSheet::render() {
    const int total = model_.cleanTotal();
    bar_->setRange(0, std::max(total, 1));
    bar_->setValue(std::min(model_.cleanDone(), std::max(total, 1)));
    counter_->setText(QString::fromStdString(Present::cleaningCounter(model_.cleanDone(), total)));
    // One line, shortened in its middle.
    const QString stage = QString::fromStdString(model_.cleanStage());
    stage_->setText(QFontMetrics(stage_->font()).elidedText(stage, Qt::ElideMiddle, 420 - 2 * 28));
    stage_->setToolTip(stage);
}

ResultSheet::ResultSheet(AppModel& model, QWidget* parent)
    : QDialog(parent),
      model_(model),
      symbol_(new QLabel),
      headline_(Style::label({}, Style::Text::title2, Style::primary(), QFont::DemiBold)),
      freeLine_(Style::label({}, Style::Text::callout, Style::secondary())),
      failedHeading_(Style::label({}, Style::Text::headline)),
      failures_(new QListWidget) {
    setWindowTitle("Cleaned");
    setFixedWidth(560);
    freeLine_->setWordWrap(true);

    std::vector<CleanOutcome> failed;
    if (model_.outcomes())
        for (const CleanOutcome& o : *model_.outcomes())
            if (!o.ok) failed.push_back(o);

    const bool clean = failed.empty();
    symbol_->setPixmap(Icons::pixmap(clean ? "checkmark.circle.fill" : "exclamationmark.circle.fill", 34,
                                     Style::tint(clean ? Tint::green : Tint::orange), devicePixelRatioF()));
    symbol_->setFixedSize(34, 34);
    headline_->setText(QString::fromStdString(Present::cleanedHeadline(model_.removedBytes())));
    freeLine_->setText(
        QString::fromStdString(Present::freeNowLine(model_.volume().free, model_.freedBytes())));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(headline_);
    texts->addWidget(freeLine_);
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(symbol_, 0, Qt::AlignVCenter);
    header->addLayout(texts, 1);

    failedHeading_->setText(QString::fromStdString(Present::failedHeading(failed.size())));
    failures_->setFixedHeight(200);
    styleInsetList(failures_);
    for (const CleanOutcome& o : failed) {
        auto* line = new QWidget;
        auto* lines = new QVBoxLayout(line);
        lines->setContentsMargins(10, 6, 10, 6);
        lines->setSpacing(2);
        auto* title =
            Style::label(QString::fromStdString(o.title), Style::Text::body, Style::primary(), QFont::Medium);
        auto* message =
            Style::label(QString::fromStdString(o.message), Style::Text::caption, Style::secondary());
        message->setWordWrap(true);
        message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        lines->addWidget(title);
        lines->addWidget(message);
        auto* item = new QListWidgetItem(failures_);
        item->setData(Qt::UserRole, QString::fromStdString(o.id));
        item->setSizeHint(QSize(0, line->heightForWidth(500) + 4));
        failures_->setItemWidget(item, line);
    }
    failedHeading_->setVisible(!clean);
    failures_->setVisible(!clean);

    auto* showLog = new QPushButton("Show Cleanup Log");
    auto* scan = new QPushButton("Scan Again");
    auto* done = new QPushButton("Done");
    Style::makeProminent(done);
    showLog->setAutoDefault(false);
    scan->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(showLog);
    buttons->addWidget(scan);
    buttons->addWidget(done);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);
    column->addLayout(header);
    column->addWidget(failedHeading_);
    column->addWidget(failures_);
    column->addLayout(buttons);
    done->setDefault(true);  // once it is in the dialog, which only then takes it as its default

    // Each closes the sheet first (the presenter clears the outcomes), then goes on.
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    connect(showLog, &QPushButton::clicked, this, [this] {
        AppModel& model = model_;
        accept();
        model.setPane(Pane::log);
    });
    connect(scan, &QPushButton::clicked, this, [this] {
        AppModel& model = model_;
        accept();
        model.scan(false);
    });
}

}  // namespace brimvale
