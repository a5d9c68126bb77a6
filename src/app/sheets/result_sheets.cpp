/*
 * Shows a clean while it runs and what it left afterwards. CleaningSheet keeps no numbers of its
 * own: its binding to the model's clean group runs render(), which reads them afresh. ResultSheet
 * instead reads the outcomes and byte counts in its constructor and stays as built. There the
 * failed outcomes are copied into FailureRows, which FailureDelegate measures and paints by row
 * number, so the rows must outlive the delegate's use of them.
 */
#include "sheets/result_sheets.hpp"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/app_model.hpp"
#include "present/clean_text.hpp"
#include "widgets/icons.hpp"
#include "widgets/style.hpp"
#include "widgets/symbol_label.hpp"

namespace brimvale {

// The widgets are made without a parent and get one when the column, which is set on the sheet,
// takes them in. No values are set here; they come from render().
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

// A spontaneous event comes from the window system, so it is the user's close. QDialog's own
// handler is not called: it goes through reject(), which does nothing here, and would then refuse
// the application's close as well. The presenter closes the sheet with done(), which does not pass
// through reject().
void CleaningSheet::closeEvent(QCloseEvent* event) {
    if (event->spontaneous())
        event->ignore();
    else
        event->accept();
}

void CleaningSheet::render() {
    const int total = model_.cleanTotal();
    // A range of 0 to 0 would turn the bar into a busy indicator, so a total of 0 gives 0 to 1.
    bar_->setRange(0, std::max(total, 1));
    // QProgressBar ignores a value outside its range, so the count is capped: 12 done of 10 fills
    // the bar at 10. The counter below gets the count uncapped.
    bar_->setValue(std::min(model_.cleanDone(), std::max(total, 1)));
    counter_->setText(QString::fromStdString(Present::cleaningCounter(model_.cleanDone(), total)));
    // One line, shortened in its middle.
    const QString stage = QString::fromStdString(model_.cleanStage());
    // 420 is the sheet's fixed width and 28 the margin on each side, which leaves 364 pixels. A
    // change to either in the constructor has to be made here too. The tooltip keeps the whole
    // text.
    stage_->setText(QFontMetrics(stage_->font()).elidedText(stage, Qt::ElideMiddle, 420 - 2 * 28));
    stage_->setToolTip(stage);
}

namespace {

// A failure's margins and the gap between its title and its reason; the width its reason is
// measured at, and what is added under it.
constexpr int kFailureX = 10;
constexpr int kFailureY = 6;
constexpr int kFailureGap = 2;
// Fixed, so that a height measured once can be kept. The sheet's column gives the list 560 - 2 *
// 22 = 516 pixels; a row drawn narrower than 500 could wrap to more lines than were measured for
// it.
constexpr int kMeasuredWidth = 500;
constexpr int kFailureBelow = 4;

}  // namespace

// The failures are moved in and do not change afterwards, so the model has no reset or change to
// signal, and references from failure() hold as long as the model does.
FailureRows::FailureRows(std::vector<Failure> failures, QObject* parent)
    : QAbstractListModel(parent), failures_(std::move(failures)) {}

// The list is flat: a valid parent is itself a row, and rows have no children.
int FailureRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(failures_.size());
}

// The index is checked first because failure() does not check its row. The delegate paints title
// and reason itself, so the accessible text has to join both for a screen reader.
QVariant FailureRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Failure& f = failure(index.row());
    if (role == Qt::DisplayRole) return f.title;
    if (role == Qt::AccessibleTextRole) return f.title + ", " + f.message;
    if (role == Qt::ToolTipRole) return f.message;
    if (role == Qt::UserRole) return QString::fromStdString(f.id);
    return {};
}

FailureDelegate::FailureDelegate(FailureRows& rows, QObject* parent)
    : RowDelegate(parent),
      rows_(rows),
      title_(Style::label({}, Style::Text::body, Style::primary(), QFont::Medium)),
      message_(Style::label({}, Style::Text::caption, Style::secondary())) {
    message_->setWordWrap(true);
    // Some text is needed for a one-line height; which text does not matter, as the label only
    // lends its font and this height.
    title_->setText("Title");
    titleHeight_ = title_->sizeHint().height();
}

// The message alone is the key, because the width is constant. try_emplace adds a 0 only for a new
// message, and the label then wraps it at 500 - 2 * 10 = 480 pixels; a repeated message costs one
// lookup.
int FailureDelegate::messageHeight(const QString& message) const {
    auto [at, added] = heights_.try_emplace(message, 0);
    if (added) {
        message_->setText(message);
        at->second = message_->heightForWidth(kMeasuredWidth - 2 * kFailureX);
    }
    return at->second;
}

// With a title 20 high and a reason 30 high, the row is 2 * 6 + 20 + 2 + 30 + 4 = 68 high.
QSize FailureDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    return {kMeasuredWidth, 2 * kFailureY + titleHeight_ + kFailureGap +
                                messageHeight(rows_.failure(index.row()).message) + kFailureBelow};
}

// In that row of 68 the content is 56 high and 4 are left over, so spare is 2: the title gets 22,
// then comes the gap of 2, and the reason gets the last 32. A row lower than its text gives a
// spare of 0, not a negative one.
void FailureDelegate::paintRow(QPainter& p, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    QPainter* painter = &p;
    const FailureRows::Failure& f = rows_.failure(index.row());
    const QRect content = option.rect.adjusted(kFailureX, kFailureY, -kFailureX, -kFailureY);
    // What the row has past its lines goes half to each, as a column of labels shares it.
    const int spare =
        std::max(0, content.height() - titleHeight_ - kFailureGap - messageHeight(f.message)) / 2;
    painter->setFont(title_->font());
    painter->setPen(Style::primary());
    painter->drawText(QRect(content.left(), content.top(), content.width(), titleHeight_ + spare),
                      Qt::AlignLeft | Qt::AlignVCenter, f.title);
    painter->setFont(message_->font());
    painter->setPen(Style::secondary());
    const int top = content.top() + titleHeight_ + spare + kFailureGap;
    // QRect::bottom() is the last pixel inside, one less than top plus height, hence the + 1.
    painter->drawText(QRect(content.left(), top, content.width(), content.bottom() + 1 - top),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, f.message);
}

ResultSheet::ResultSheet(AppModel& model, QWidget* parent)
    : QDialog(parent),
      model_(model),
      symbol_(new QLabel),
      headline_(Style::label({}, Style::Text::title2, Style::primary(), QFont::DemiBold)),
      freeLine_(Style::label({}, Style::Text::callout, Style::secondary())),
      failedHeading_(Style::label({}, Style::Text::headline)),
      failures_(new ButtonRowsView) {
    setWindowTitle("Cleaned");
    setFixedWidth(560);
    freeLine_->setWordWrap(true);

    // Without outcomes the list stays empty, and the sheet looks as it does when nothing failed.
    std::vector<FailureRows::Failure> failed;
    if (model_.outcomes())
        for (const CleanOutcome& o : *model_.outcomes())
            if (!o.ok)
                failed.push_back({o.id, QString::fromStdString(o.title), QString::fromStdString(o.message)});

    // Taken now, and the heading's count below too, because `failed` is moved into the rows before
    // the last use of this answer.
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
    // A view owns neither its model nor its delegate, so the sheet is made the parent of both. The
    // rows come first, since the delegate keeps a reference to them.
    rows_ = new FailureRows(std::move(failed), this);
    delegate_ = new FailureDelegate(*rows_, this);
    failures_->setModel(rows_);
    failures_->setItemDelegate(delegate_);
    failures_->setAccessibleName(failedHeading_->text());
    failures_->copyText = [this](int row) { return rows_->failure(row).message; };
    // Laid out a batch at a time: the sheet shows before thousands of reasons are measured.
    failures_->setLayoutMode(QListView::Batched);
    failures_->setBatchSize(500);
    failedHeading_->setVisible(!clean);
    failures_->setVisible(!clean);

    auto* showLog = new QPushButton("Show Cleanup Log");
    auto* scan = new QPushButton("Scan Again");
    auto* done = new QPushButton("Done");
    Style::makeProminent(done);
    // Push buttons in a dialog are auto-default and would take over the Enter key from Done when
    // they get the focus.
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
    // The model's reference is copied out first: accept() closes a sheet that deletes itself on
    // close, so nothing after it reads a member. The outcomes are cleared inside accept(), before
    // the pane changes.
    connect(showLog, &QPushButton::clicked, this, [this] {
        AppModel& model = model_;
        accept();
        model.setPane(Pane::log);
    });
    // The same order as above, so the scan starts with the old outcomes already cleared.
    connect(scan, &QPushButton::clicked, this, [this] {
        AppModel& model = model_;
        accept();
        model.scan(false);
    });
}

}  // namespace brimvale
