#include "panes/log_pane.hpp"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "model/app_model.hpp"
#include "model/format.hpp"
#include "present/clean_text.hpp"
#include "present/text.hpp"
#include "widgets/desktop.hpp"
#include "widgets/empty_state.hpp"
#include "widgets/icons.hpp"
#include "widgets/pane_header.hpp"
#include "widgets/style.hpp"
#include "widgets/symbol_label.hpp"
#include "widgets/text_block.hpp"

namespace brimvale {

namespace {

constexpr int kListInset = 14;

QWidget* pathLine(const QString& text) {
    return new ElidedLabel(text, Style::monospaced(Style::Text::caption), Style::tertiary(), Qt::ElideMiddle);
}

// A logged item: its context menu reveals what the clean left behind.
class LogRow : public QWidget {
  public:
    LogRow(AppModel& model, CleanRecord::Item item) : model_(model), item_(std::move(item)) {}

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override {
        QMenu menu(this);
        if (!item_.moved.empty() && model_.exists(item_.moved.front().to))
            menu.addAction("Show in the Trash", [to = item_.moved.front().to] { Desktop::reveal(to); });
        if (item_.archive) menu.addAction("Show Zip in Finder", [p = *item_.archive] { Desktop::reveal(p); });
        if (item_.copy) menu.addAction("Show Copy in Finder", [p = *item_.copy] { Desktop::reveal(p); });
        if (!menu.isEmpty()) menu.exec(event->globalPos());
    }

  private:
    AppModel& model_;
    CleanRecord::Item item_;
};

// The banner's background: the accent colour, lightly.
class Banner : public QWidget {
  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), Style::withAlpha(Style::accent(), 0.12));
    }
};

}  // namespace

LogPane::LogPane(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      clear_(new QPushButton("Clear Log…")),
      banner_(new Banner),
      note_(new SymbolLabel("arrow.uturn.backward.circle", Style::Text::callout, Style::primary())),
      body_(new QStackedWidget),
      list_(new QListWidget),
      empty_(new EmptyState) {
    setAccessibleName(Style::qt(Panes::title(Pane::log)));
    auto* scan = new QPushButton("Scan Again");
    auto* dismiss = new QPushButton;
    dismiss->setFlat(true);
    dismiss->setIcon(Icons::icon("xmark"));
    dismiss->setAccessibleName("Dismiss");
    dismiss->setToolTip("Dismiss");
    auto* bannerRow = new QHBoxLayout(banner_);
    bannerRow->setContentsMargins(20, 8, 20, 8);
    bannerRow->addWidget(note_, 1);
    bannerRow->addWidget(scan);
    bannerRow->addWidget(dismiss);
    connect(scan, &QPushButton::clicked, this, [this] {
        model_.setPutBackNote(std::nullopt);
        model_.scan(false);
    });
    connect(dismiss, &QPushButton::clicked, this, [this] { model_.setPutBackNote(std::nullopt); });
    connect(clear_, &QPushButton::clicked, this, [this] { clearLog(); });

    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setStyleSheet(QString("QListWidget { background: %1; padding: 4px %2px; }")
                             .arg(Style::windowBackground().name())
                             .arg(kListInset));
    empty_->set("list.bullet.clipboard", "Nothing cleaned yet", "Each clean is recorded here, item by item.");
    list_->viewport()->installEventFilter(this);
    body_->addWidget(list_);
    body_->addWidget(empty_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new PaneHeader(Pane::log, Style::qt(Panes::blurb(Pane::log)), clear_));
    column->addWidget(divider());
    column->addWidget(banner_);
    column->addWidget(body_, 1);

    // Laid out again after the change that asked for it: a Put Back button must not go while
    // its own click is still being handled.
    model_.bind(this, {AppModel::Group::log}, [this] {
        if (renderPending_) return;
        renderPending_ = true;
        QTimer::singleShot(0, this, [this] {
            renderPending_ = false;
            render();
        });
    });
    render();
}

void LogPane::clearLog(std::optional<bool> confirmed) {
    if (!confirmed) {
        QMessageBox ask(QMessageBox::Warning, "Brimvale", "<b>Clear the cleanup log?</b>",
                        QMessageBox::NoButton, this);
        Style::frameAsSheet(ask);
        ask.setInformativeText(
            "Nothing on disk changes, but what is in the Trash can then only be put back by hand.");
        QPushButton* clear = ask.addButton("Clear Log", QMessageBox::DestructiveRole);
        ask.addButton(QMessageBox::Cancel);
        ask.exec();
        confirmed = ask.clickedButton() == clear;
    }
    if (*confirmed) model_.clearLog();
}

void LogPane::render() {
    const std::vector<CleanRecord>& log = model_.log();
    clear_->setEnabled(!log.empty());
    banner_->setVisible(model_.putBackNote().has_value());
    if (model_.putBackNote()) note_->setText(QString::fromStdString(*model_.putBackNote()));
    const int scrolled = list_->verticalScrollBar() ? list_->verticalScrollBar()->value() : 0;
    list_->clear();
    const auto add = [this](QWidget* line, bool header) {
        auto* item = new QListWidgetItem(list_);
        item->setFlags(Qt::ItemIsEnabled);
        item->setSizeHint(QSize(0, line->sizeHint().height()));
        item->setData(Qt::UserRole, header);
        if (!header) line->setAutoFillBackground(true);
        list_->setItemWidget(item, line);
    };
    for (const CleanRecord& record : log) {
        add(header(record), true);
        for (const CleanRecord::Item& item : record.items) add(row(record, item), false);
    }
    body_->setCurrentWidget(log.empty() ? static_cast<QWidget*>(empty_) : list_);
    fitLines();
    list_->verticalScrollBar()->setValue(scrolled);
}

void LogPane::fitLines() {
    const int width = list_->viewport()->width() - 2 * kListInset;
    for (int i = 0; i < list_->count(); ++i) {
        QListWidgetItem* item = list_->item(i);
        QWidget* line = list_->itemWidget(item);
        if (!line || item->data(Qt::UserRole).toBool()) continue;
        const int height = line->hasHeightForWidth() ? line->heightForWidth(width) : -1;
        item->setSizeHint(QSize(0, height > 0 ? height : line->sizeHint().height()));
    }
}

bool LogPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport() && event->type() == QEvent::Resize) fitLines();
    return QWidget::eventFilter(watched, event);
}

QWidget* LogPane::header(const CleanRecord& record) {
    auto* out = new QWidget;
    auto* line = new QHBoxLayout(out);
    line->setContentsMargins(12, 14, 12, 4);
    line->setSpacing(10);
    line->addWidget(
        Style::label(QString::fromStdString(Present::dateAndTime(record.date)), Style::Text::headline));
    line->addWidget(Style::label(QString::fromStdString(Present::recordSummary(record)), Style::Text::callout,
                                 Style::secondary()));
    line->addStretch(1);
    std::size_t canPutBack = 0;
    for (const CleanRecord::Item& item : record.items) canPutBack += model_.canPutBack(item) ? 1 : 0;
    if (canPutBack >= 2) {
        auto* all = linkButton(QString::fromStdString(Present::putBackAll(canPutBack)));
        all->setFont(Style::font(Style::Text::callout));
        connect(all, &QPushButton::clicked, this, [this, record] { model_.putBackAll(record); });
        line->addWidget(all);
    }
    auto* bytes = Style::label(QString::fromStdString(Format::bytes(record.bytes())), Style::Text::callout,
                               Style::secondary(), QFont::DemiBold);
    bytes->setFixedWidth(92);
    bytes->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(bytes);
    return out;
}

QWidget* LogPane::row(const CleanRecord& record, const CleanRecord::Item& item) {
    const std::string home = model_.homeFolder();
    const bool canPutBack = model_.canPutBack(item);
    auto* out = new LogRow(model_, item);
    QPalette p = out->palette();
    p.setColor(QPalette::Window, Style::listBackground());
    out->setPalette(p);
    auto* line = new QHBoxLayout(out);
    line->setContentsMargins(12, 4, 12, 4);
    line->setSpacing(12);

    auto* mark = new QLabel;
    const auto [symbol, colour] =
        item.restored ? std::pair{"arrow.uturn.backward.circle", Style::accent()}
                      : (item.ok ? std::pair{"checkmark.circle", Style::tint(Tint::green)}
                                 : std::pair{"exclamationmark.circle", Style::tint(Tint::orange)});
    mark->setPixmap(Icons::pixmap(symbol, 16, colour, devicePixelRatioF()));
    mark->setFixedWidth(20);
    mark->setAlignment(Qt::AlignCenter);
    line->addWidget(mark);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new ElidedLabel(QString::fromStdString(item.title),
                                     Style::font(Style::Text::body, QFont::Medium), Style::primary()));
    auto* state = new TextBlock(Style::font(Style::Text::callout), Style::secondary(), 2);
    state->setText(QString::fromStdString(Present::itemState(item, canPutBack)));
    texts->addWidget(state);
    if (auto moved = Present::movedLine(item, home))
        texts->addWidget(pathLine(QString::fromStdString(*moved)));
    if (item.copy)
        texts->addWidget(pathLine("Copy: " + QString::fromStdString(Present::shown(*item.copy, home))));
    if (item.archive)
        texts->addWidget(pathLine("Zip: " + QString::fromStdString(Present::shown(*item.archive, home))));
    line->addLayout(texts, 1);
    line->addSpacing(12);
    if (canPutBack) {
        auto* putBack = new QPushButton("Put Back");
        putBack->setToolTip("Moves it from the Trash to where it was.");
        connect(putBack, &QPushButton::clicked, this, [this, record, item] { model_.putBack(item, record); });
        line->addWidget(putBack);
    }
    auto* bytes = Style::label(QString::fromStdString(Format::bytes(item.bytes)), Style::Text::body,
                               Style::primary(), QFont::DemiBold);
    bytes->setFixedWidth(92);
    bytes->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(bytes);
    return out;
}

}  // namespace brimvale
