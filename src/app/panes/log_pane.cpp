/*
 * Shows the log of cleans as one flat list with Put Back buttons, painted row by row instead of
 * built from widgets. When the model's log changes, the pane's render() has the row model compare
 * it with what it last held, then repaints. Painting is what asks which items can still be put
 * back: the row model keeps those answers until the next refresh, and the delegate lays the list
 * out again when an answer changes a row's height. Rows hold positions in the model's log and not
 * copies, so an item must be looked up again after the log changes. The rectangles that place the
 * buttons also serve the hit test, the help and the menu, and a press goes from the list through
 * the pane to the model.
 */
#include "panes/log_pane.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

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

// The list's padding at its left and right, in pixels, put into its style sheet.
constexpr int kListInset = 14;
// A record of at most this many items is counted at once when its header is painted; a longer
// one a slice of this many items at a time, between the events of the window.
constexpr std::size_t kCountSlice = 2000;

// The columns of a logged item: the margins and gaps of its row, the mark and the size.
constexpr int kLogMarginX = 12;
constexpr int kLogMarginY = 4;
constexpr int kLogGap = 12;
constexpr int kLogMark = 20;
// textWidth(), buttonRect() and paintRow() each count this column in from the right edge, so a new
// part in the row has to be added to all three.
constexpr int kLogSizeColumn = 92;
// The header's margins above and below its line, and its gap.
constexpr int kLogHeaderTop = 14;
constexpr int kLogHeaderBottom = 4;
constexpr int kLogHeaderGap = 10;

// Fonts and their measures, taken once for all rows. Members are initialised in the order they are
// declared, so the heights and metrics must stay below the fonts they are taken from.
struct LogFonts {
    QFont title = Style::font(Style::Text::body, QFont::Medium);
    QFont state = Style::font(Style::Text::callout);
    QFont path = Style::monospaced(Style::Text::caption);
    QFont size = Style::font(Style::Text::body, QFont::DemiBold);
    QFont date = Style::font(Style::Text::headline);
    QFont summary = Style::font(Style::Text::callout);
    QFont total = Style::font(Style::Text::callout, QFont::DemiBold);
    int titleHeight = RowDelegate::lineHeight(title);
    int pathHeight = RowDelegate::lineHeight(path);
    int stateLine = QFontMetrics(state).lineSpacing();
    QFontMetricsF stateMetrics{state};
};

// Built at the first call and not when the program loads, because Qt's fonts need the application
// object to exist. After that the same measures serve until the program ends.
const LogFonts& logFonts() {
    static const LogFonts fonts;
    return fonts;
}

// The lines under an item's title that show where its parts went.
std::vector<QString> pathLines(const CleanRecord::Item& item, const std::string& home) {
    std::vector<QString> out;
    if (auto moved = Present::movedLine(item, home)) out.push_back(QString::fromStdString(*moved));
    if (item.copy) out.push_back("Copy: " + QString::fromStdString(Present::shown(*item.copy, home)));
    if (item.archive) out.push_back("Zip: " + QString::fromStdString(Present::shown(*item.archive, home)));
    return out;
}

// Counts the lines without building their texts, for heightOf(). It has to agree with pathLines(),
// whose lines paintRow() draws into the height reserved here: an item that was moved and zipped
// but not copied counts 1 + 0 + 1 = 2.
int pathLineCount(const CleanRecord::Item& item) {
    return (item.moved.empty() ? 0 : 1) + (item.copy ? 1 : 0) + (item.archive ? 1 : 0);
}

// The header of a record as a row of widgets, measured once: what its painted rows stand for.
int headerPrototypeHeight(bool link) {
    // Never shown, only asked for its size hint. The layout makes the labels and the link children
    // of this widget, so they go with it at the end of the function. The sample texts matter for
    // their height alone.
    QWidget out;
    auto* line = new QHBoxLayout(&out);
    line->setContentsMargins(kLogMarginX, kLogHeaderTop, kLogMarginX, kLogHeaderBottom);
    line->setSpacing(kLogHeaderGap);
    line->addWidget(Style::label("Jun 10, 2024 at 6:13 AM", Style::Text::headline));
    line->addWidget(Style::label("2 items", Style::Text::callout, Style::secondary()));
    line->addStretch(1);
    if (link) {
        auto* all = linkButton("Put Back All 2");
        all->setFont(Style::font(Style::Text::callout));
        line->addWidget(all);
    }
    line->addWidget(Style::label("1 GB", Style::Text::callout, Style::secondary(), QFont::DemiBold));
    return out.sizeHint().height();
}

// Measures a real button, so the painted link takes the room the widget would. That is costly for
// a paint, so buttonRect() keeps the result for each count.
QSize linkSize(const QString& text) {
    QPushButton* link = linkButton(text);
    link->setFont(Style::font(Style::Text::callout));
    const QSize size = link->sizeHint();
    delete link;
    return size;
}

}  // namespace

// The rows.

LogRows::LogRows(AppModel& model, QObject* parent)
    : QAbstractListModel(parent), model_(model), counting_(new QTimer(this)) {
    // A timer with interval 0 fires whenever the event loop has handled what was waiting, which
    // lets a long count go on without blocking input or painting.
    counting_->setInterval(0);
    connect(counting_, &QTimer::timeout, this, [this] { countSome(); });
}

// Compares the ids and item counts, in order, with those last seen. If they all match, the rows
// keep their positions and only the answers and the restored marks are renewed; one difference
// resets the whole model.
void LogRows::refresh() {
    const std::vector<CleanRecord>& log = model_.log();
    bool same = log.size() == shape_.size();
    for (std::size_t r = 0; same && r < log.size(); ++r)
        same = log[r].id == shape_[r].first && log[r].items.size() == shape_[r].second;
    if (!same) {
        beginResetModel();
        // The pending counts name records by position, and those positions are about to change.
        counting_->stop();
        asked_.clear();
        rows_.clear();
        headers_.clear();
        shape_.clear();
        for (std::size_t r = 0; r < log.size(); ++r) {
            // The row number the header is about to get. With records of 2 and 3 items the headers
            // are rows 0 and 3 of 7, and item i of a record is at its header + 1 + i: the last
            // item of the second is row 3 + 1 + 2 = 6.
            headers_.push_back(rows_.size());
            shape_.emplace_back(log[r].id, log[r].items.size());
            rows_.push_back({static_cast<int>(r), -1});
            for (std::size_t i = 0; i < log[r].items.size(); ++i)
                rows_.push_back({static_cast<int>(r), static_cast<int>(i)});
        }
        // Filled only once rows_ is complete, since item() finds its way through it. Header rows
        // keep 0.
        restored_.assign(rows_.size(), 0);
        for (std::size_t i = 0; i < rows_.size(); ++i)
            if (const CleanRecord::Item* it = item(static_cast<int>(i))) restored_[i] = it->restored;
        // These must have their new sizes before the reset ends, as the views may then read the
        // rows at once.
        trash_.assign(rows_.size(), -1);
        counts_.assign(log.size(), Count{});
        endResetModel();
        return;
    }
    // The same records. Whether an item is still in the Trash is asked again as its row is painted
    // and counted again for the headers shown: putting back one item, or emptying the Trash, may
    // change it for others (another clean's item moved to the same place, say). The last counts
    // show until then.
    counting_->stop();
    // Counting does not resume by itself: a header painted again asks through putBackCount(),
    // which puts its record back in the set.
    asked_.clear();
    std::fill(trash_.begin(), trash_.end(), static_cast<signed char>(-1));
    for (Count& count : counts_) count = Count{0, 0, count.done, false};
    // An item put back (here, or by another copy of the program) changes its row.
    for (std::size_t r = 0; r < log.size(); ++r)
        for (std::size_t i = 0; i < log[r].items.size(); ++i) {
            // Valid because the shape was just found to be the same, so each record still fills
            // the rows it was given at the last reset.
            const std::size_t at = headers_[r] + 1 + i;
            if (restored_[at] == static_cast<char>(log[r].items[i].restored)) continue;
            restored_[at] = log[r].items[i].restored;
            const QModelIndex changed = index(static_cast<int>(at));
            emit dataChanged(changed, changed);
        }
}

// A valid parent means a row of the list, and rows have no children here.
int LogRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant LogRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole) return {};
    if (const CleanRecord::Item* it = item(index.row())) return QString::fromStdString(it->title);
    return QString::fromStdString(Present::dateAndTime(record(index.row()).date));
}

const CleanRecord& LogRows::record(int index) const {
    // A log changed in the middle of an operation that has not announced it yet shows nothing
    // of what went.
    static const CleanRecord none;
    // Only the record's position is checked against the log. The row number itself must be from 0
    // up to, but not including, rowCount().
    const auto at = static_cast<std::size_t>(row(index).record);
    return at < model_.log().size() ? model_.log()[at] : none;
}

// The pointer leads into the model's own log and holds only until that log changes. It is null for
// a header, and for an item whose record has become shorter than when the rows were made.
const CleanRecord::Item* LogRows::item(int index) const {
    const Row& r = row(index);
    const CleanRecord& of = record(index);
    return r.item < 0 || static_cast<std::size_t>(r.item) >= of.items.size()
               ? nullptr
               : &of.items[static_cast<std::size_t>(r.item)];
}

// The first call after a refresh asks the model and keeps the answer as 1 or 0; later calls read
// it. A header row has no item and so gets 0.
bool LogRows::canPutBack(int index) const {
    signed char& known = trash_[static_cast<std::size_t>(index)];
    if (known < 0) {
        const CleanRecord::Item* it = item(index);
        known = it && model_.canPutBack(*it) ? 1 : 0;
    }
    return known == 1;
}

// Gives the finished count if it is still current, counts a short record on the spot, or puts a
// long one in line for the timer and returns the last count, which is none the first time.
std::optional<std::size_t> LogRows::putBackCount(int index) const {
    const Row& r = row(index);
    Count& count = counts_[static_cast<std::size_t>(r.record)];
    if (count.current) return count.done;
    if (record(index).items.size() <= kCountSlice) {
        count.sum = 0;
        // Going through canPutBack() keeps each answer for the item's own row too, so painting
        // that row later does not ask again.
        for (std::size_t i = 0; i < record(index).items.size(); ++i)
            count.sum += canPutBack(static_cast<int>(headers_[static_cast<std::size_t>(r.record)] + 1 + i));
        count = Count{count.sum, count.sum, count.sum, true};
        return count.done;
    }
    // Counted from now on, between the window's events; the last count shows meanwhile.
    asked_.insert(static_cast<std::size_t>(r.record));
    // Left alone when it is already running, as one timer serves all the records in the set.
    if (!counting_->isActive()) counting_->start();
    return count.done;
}

// One round of the timer: the budget is shared by the waiting records, lowest position first. A
// record of 5000 items takes 2000, 2000 and then 1000, and the 1000 left in the third round go to
// the next record.
void LogRows::countSome() const {
    std::size_t budget = kCountSlice;
    for (auto it = asked_.begin(); it != asked_.end() && budget > 0;) {
        const std::size_t r = *it;
        Count& count = counts_[r];
        const std::size_t items = shape_[r].second;
        for (; count.next < items && budget > 0; ++count.next, --budget)
            count.sum += canPutBack(static_cast<int>(headers_[r] + 1 + count.next));
        // The budget ran out inside this record. It stays in the set, and `next` and `sum` carry
        // the count on to the next round.
        if (count.next < items) break;
        // Marked current and taken out of the set before the change is announced, so that a header
        // painted in answer finds the finished count and does not ask for another.
        count = Count{items, count.sum, count.sum, true};
        it = asked_.erase(it);
        const QModelIndex header = index(static_cast<int>(headers_[r]));
        // Has the header painted again, which is where its link appears and its height is
        // corrected.
        emit const_cast<LogRows*>(this)->dataChanged(header, header);
    }
    // With an interval of 0 the timer would otherwise keep firing with nothing to count.
    if (asked_.empty()) counting_->stop();
}

// The delegate.

LogDelegate::LogDelegate(AppModel& model, LogPane& pane, ButtonRowsView& list)
    : RowDelegate(&list),
      model_(model),
      pane_(pane),
      list_(list),
      putBack_(list, "Put Back"),
      headerHeight_(headerPrototypeHeight(false)),
      linkHeight_(headerPrototypeHeight(true)) {}

// What is left for the text between the mark and the size, or the button if there is one. A row
// 600 wide without a button leaves 600 - 24 - 20 - 12 - 36 - 92 = 416; the 36 are three gaps kept
// free at the right of the text.
int LogDelegate::textWidth(int rowWidth, bool button) const {
    return rowWidth - 2 * kLogMarginX - kLogMark - kLogGap - 3 * kLogGap - kLogSizeColumn -
           (button ? putBack_.size().width() + kLogGap : 0);
}

// With `known` false, as in sizeHint(), the height is worked out from what is already known and a
// guess, without asking the disk. With `known` true, as in paintRow(), the real answers are
// fetched first.
int LogDelegate::heightOf(int row, int width, bool known) const {
    LogRows& rows = pane_.rows();
    const CleanRecord::Item* item = rows.item(row);
    if (!item) {
        const auto count = known ? rows.putBackCount(row) : std::nullopt;
        // The link is offered from two items up; a single one has the button in its own row.
        return count && *count >= 2 ? linkHeight_ : headerHeight_;
    }
    // Until the disk is asked, an item that went to the Trash is taken to be there still.
    const bool button =
        known || rows.knowsPutBack(row) ? rows.canPutBack(row) : !item->restored && !item->moved.empty();
    const LogFonts& f = logFonts();
    const int lines = stateWidth(row, *item, button) > textWidth(width, button) ? 2 : 1;
    // With line heights of 18 for the title, 15 for the state and 13 for a path, two state lines
    // and one path give 18 + 2 + 30 + 15 = 65, and the margins make it 73. A taller button sets
    // the height instead.
    const int column = f.titleHeight + 2 + lines * f.stateLine + pathLineCount(*item) * (2 + f.pathHeight);
    return 2 * kLogMarginY + std::max(column, button ? putBack_.size().height() : 0);
}

// The text depends on whether the row has its button, so the kept width counts only for the same
// answer. Behind it, widths are also kept by text, so rows that say the same are measured once.
double LogDelegate::stateWidth(int row, const CleanRecord::Item& item, bool button) const {
    // Kept for the row, whatever the list's width: a new width only compares.
    const auto rows = static_cast<std::size_t>(pane_.rows().rowCount());
    // Another number of rows drops every kept width; -1 matches neither answer and so means not
    // measured.
    if (states_.size() != rows) states_.assign(rows, {-1, 0});
    auto& [asked, width] = states_[static_cast<std::size_t>(row)];
    if (asked == static_cast<signed char>(button)) return width;
    const std::string state = Present::itemState(item, button);
    auto [at, added] = advances_.try_emplace(state, 0.0);
    if (added)
        at->second = state.find('\n') != std::string::npos
                         ? std::numeric_limits<double>::infinity()  // two lines at least
                         : logFonts().stateMetrics.horizontalAdvance(QString::fromStdString(state));
    asked = static_cast<signed char>(button);
    width = at->second;
    return width;
}

QSize LogDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const int width = list_.viewport()->width();
    // A new width can wrap the state text differently, so all heights are dropped and measured
    // again as the list asks for them.
    if (width != width_ || heights_.size() != static_cast<std::size_t>(pane_.rows().rowCount())) {
        width_ = width;
        heights_.assign(static_cast<std::size_t>(pane_.rows().rowCount()), 0);
    }
    int& height = heights_[static_cast<std::size_t>(index.row())];
    // Laying out the list asks for rows that may never be seen, so this takes the guess;
    // paintRow() corrects the rows that do come into view.
    if (height == 0) height = heightOf(index.row(), width, false);
    return {width, height};
}

// Both the painting and the mouse use this rectangle. It may ask the disk, through canPutBack(),
// for a row that has not been painted yet.
QRect LogDelegate::buttonRect(int row, Part part) const {
    LogRows& rows = pane_.rows();
    if (row < 0 || row >= rows.rowCount()) return {};
    const QRect rect = list_.visualRect(rows.index(row));
    const CleanRecord::Item* item = rows.item(row);
    if (part == putBack) {
        if (!item || !rows.canPutBack(row)) return {};
        const QRect content = rect.adjusted(kLogMarginX, kLogMarginY, -kLogMarginX, -kLogMarginY);
        const QSize size = putBack_.size();
        // QRect::right() is the last pixel inside, so the 1 added gives the edge. The button ends
        // one gap before the size column and is centred in the row's height.
        return {content.right() + 1 - kLogSizeColumn - kLogGap - size.width(),
                content.top() + (content.height() - size.height()) / 2, size.width(), size.height()};
    }
    if (item) return {};
    const auto count = rows.putBackCount(row);
    if (!count || *count < 2) return {};
    const QRect content = rect.adjusted(kLogMarginX, kLogHeaderTop, -kLogMarginX, -kLogHeaderBottom);
    // The link's text depends on the count alone, so its size is kept by the count.
    auto [known, added] = links_.try_emplace(*count);
    if (added) known->second = linkSize(QString::fromStdString(Present::putBackAll(*count)));
    const QSize size = known->second;
    return {content.right() + 1 - kLogSizeColumn - kLogHeaderGap - size.width(),
            content.top() + (content.height() - size.height()) / 2, size.width(), size.height()};
}

// The button comes first, then the title, then the path lines; elsewhere there is no help.
QString LogDelegate::helpAt(int row, QPoint at) const {
    if (buttonRect(row, putBack).contains(at)) return "Moves it from the Trash to where it was.";
    const CleanRecord::Item* item = pane_.rows().item(row);
    if (!item) return {};
    // The title and the places, whole where their lines shorten them.
    const QRect content =
        list_.visualRect(pane_.rows().index(row)).adjusted(kLogMarginX, kLogMarginY, -kLogMarginX, 0);
    const LogFonts& f = logFonts();
    const int left = content.left() + kLogMark + kLogGap;
    if (at.x() < left) return {};
    if (at.y() < content.top() + f.titleHeight) return QString::fromStdString(item->title);
    const std::vector<QString> paths = pathLines(*item, model_.homeFolder());
    // Measured up from the bottom of the row, which spares working out how many lines the state
    // text takes.
    int y = content.bottom() + 1 - kLogMarginY - static_cast<int>(paths.size()) * (2 + f.pathHeight);
    for (const QString& path : paths) {
        y += 2;
        if (at.y() >= y && at.y() < y + f.pathHeight) return path;
        y += f.pathHeight;
    }
    return {};
}

void LogDelegate::paintRow(QPainter& p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QPainter* painter = &p;
    LogRows& rows = pane_.rows();
    const int row = index.row();
    const QRect rect = option.rect;
    // The row as it is now (the disk asked, an item put back) may be taller or shorter than it
    // was laid out: the list is laid out again after this paint.
    const int height = heightOf(row, rect.width(), true);
    // The new height is stored before the list is laid out again, so that sizeHint() then returns
    // it and not the guess.
    if (row < static_cast<int>(heights_.size()) && heights_[static_cast<std::size_t>(row)] != height) {
        heights_[static_cast<std::size_t>(row)] = height;
        // One paint may correct many rows, and the flag lets them share a single new layout. It is
        // cleared before that layout, so that rows which come into view through it can ask for
        // another.
        if (!relayout_) {
            relayout_ = true;
            QTimer::singleShot(0, const_cast<LogDelegate*>(this), [this] {
                relayout_ = false;
                list_.doItemsLayout();
            });
        }
    }
    const qreal dpr = painter->device()->devicePixelRatioF();
    const LogFonts& f = logFonts();
    const CleanRecord::Item* item = rows.item(row);
    if (!item) {
        const CleanRecord& record = rows.record(row);
        const QRect line = rect.adjusted(kLogMarginX, kLogHeaderTop, -kLogMarginX, -kLogHeaderBottom);
        const QString date = QString::fromStdString(Present::dateAndTime(record.date));
        const int dateWidth = QFontMetrics(f.date).horizontalAdvance(date);
        painter->setFont(f.date);
        painter->setPen(Style::primary());
        painter->drawText(QRect(line.left(), line.top(), dateWidth, line.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, date);
        // The same width and right margin as the items' size column, so the total lines up with
        // the sizes below it.
        const QRect size(line.right() + 1 - kLogSizeColumn, line.top(), kLogSizeColumn, line.height());
        painter->setFont(f.total);
        painter->setPen(Style::secondary());
        painter->drawText(size, Qt::AlignRight | Qt::AlignVCenter,
                          QString::fromStdString(Format::bytes(record.bytes())));
        const QRect link = buttonRect(row, putBackAll);
        if (!link.isEmpty()) {
            QFont font = Style::font(Style::Text::callout);
            font.setUnderline(list_.hovered(row, putBackAll));
            painter->setFont(font);
            painter->setPen(Style::accent());
            // The count can be read without a check here: the link's rectangle is empty unless
            // there is a count of at least 2.
            painter->drawText(link, Qt::AlignCenter,
                              QString::fromStdString(Present::putBackAll(*rows.putBackCount(row))));
        }
        // The summary takes what the date, the link and the size leave, shortened at its end.
        const int summaryLeft = line.left() + dateWidth + kLogHeaderGap;
        const int summaryRight = (link.isEmpty() ? size.left() : link.left()) - kLogHeaderGap;
        // In a narrow window the date and the link can meet, and the width is then held at 0
        // instead of going negative.
        drawLine(p, QRect(summaryLeft, line.top(), std::max(0, summaryRight - summaryLeft), line.height()),
                 QString::fromStdString(Present::recordSummary(record)), f.summary, Style::secondary(),
                 Qt::ElideRight);
        return;
    }

    painter->fillRect(rect, Style::listBackground());
    const QRect content = rect.adjusted(kLogMarginX, kLogMarginY, -kLogMarginX, -kLogMarginY);
    const bool button = rows.canPutBack(row);
    // Being put back outranks the result of the clean: an item that is restored shows the arrow
    // whether or not `ok` is set.
    const auto [symbol, colour] =
        item->restored ? std::pair{"arrow.uturn.backward.circle", Style::accent()}
                       : (item->ok ? std::pair{"checkmark.circle", Style::tint(Tint::green)}
                                   : std::pair{"exclamationmark.circle", Style::tint(Tint::orange)});
    painter->drawPixmap(
        QRect(content.left() + (kLogMark - 16) / 2, content.top() + (content.height() - 16) / 2, 16, 16),
        Icons::pixmap(symbol, 16, colour, dpr));

    const int left = content.left() + kLogMark + kLogGap;
    const int width = textWidth(rect.width(), button);
    int y = content.top();
    drawLine(p, QRect(left, y, width, f.titleHeight), QString::fromStdString(item->title), f.title,
             Style::primary(), Qt::ElideRight);
    y += f.titleHeight + 2;
    painter->setFont(f.state);
    painter->setPen(Style::secondary());
    // Two lines at most, the number heightOf() allows for.
    const QStringList state =
        clampedLines(QString::fromStdString(Present::itemState(*item, button)), f.state, width, 2);
    for (const QString& line : state) {
        painter->drawText(QRect(left, y, width, f.stateLine), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += f.stateLine;
    }
    // Set afresh from the top and not taken from the loop, because heightOf() reserves one state
    // line even if the text gives none.
    y = content.top() + f.titleHeight + 2 + std::max<int>(1, static_cast<int>(state.size())) * f.stateLine;
    for (const QString& path : pathLines(*item, model_.homeFolder())) {
        y += 2;
        // Shortened in the middle, so the start of the path and the name at its end both stay
        // readable.
        drawLine(p, QRect(left, y, width, f.pathHeight), path, f.path, Style::tertiary(), Qt::ElideMiddle);
        y += f.pathHeight;
    }

    if (button)
        putBack_.paint(*painter, buttonRect(row, putBack), true, list_.hovered(row, putBack),
                       list_.held(row, putBack));
    painter->setFont(f.size);
    painter->setPen(Style::primary());
    painter->drawText(
        QRect(content.right() + 1 - kLogSizeColumn, content.top(), kLogSizeColumn, content.height()),
        Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(Format::bytes(item->bytes)));
}

QRect LogDelegate::focusRect(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // An item's focus frame is its whole row. A header's starts 14 - 6 = 8 pixels down and ends at
    // the row's bottom, since -4 + 4 = 0, which leaves out most of the space above its line.
    if (pane_.rows().item(index.row())) return option.rect;
    // A header's line, as wide as the items under it.
    return option.rect.adjusted(0, kLogHeaderTop - 6, 0, -kLogHeaderBottom + 4);
}

// Relies on buttonRect() being empty for a button the row does not have, so the menu offers what
// the row shows. That also makes the count safe to read for the second one.
std::vector<ButtonRowsView::Button> LogDelegate::buttonsOf(int row) const {
    std::vector<ButtonRowsView::Button> out;
    if (!buttonRect(row, putBack).isEmpty()) out.push_back({putBack, "Put Back"});
    if (!buttonRect(row, putBackAll).isEmpty())
        out.push_back(
            {putBackAll, QString::fromStdString(Present::putBackAll(*pane_.rows().putBackCount(row)))});
    return out;
}

// The pane.

namespace {

// The banner's background: the accent colour, lightly.
class Banner : public QWidget {
  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), Style::withAlpha(Style::accent(), 0.12));
    }
};

}  // namespace

// The delegate is given the list and this pane, and reaches the rows through the pane, so the
// members must stay declared in an order that has list_ and rows_ before delegate_.
LogPane::LogPane(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      clear_(new QPushButton("Clear Log…")),
      banner_(new Banner),
      note_(new SymbolLabel("arrow.uturn.backward.circle", Style::Text::callout, Style::primary())),
      body_(new QStackedWidget),
      list_(new ButtonRowsView),
      empty_(new EmptyState),
      rows_(model),
      delegate_(model, *this, *list_) {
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
        // The note is kept in the model, not here; render() shows the banner for as long as there
        // is one.
        model_.setPutBackNote(std::nullopt);
        model_.scan(false);
    });
    connect(dismiss, &QPushButton::clicked, this, [this] { model_.setPutBackNote(std::nullopt); });
    connect(clear_, &QPushButton::clicked, this, [this] { clearLog(); });

    list_->setModel(&rows_);
    list_->setItemDelegate(&delegate_);
    list_->setAccessibleName(Style::qt(Panes::title(Pane::log)));
    list_->setStyleSheet(QString("QListView { background: %1; padding: 4px %2px; }")
                             .arg(Style::windowBackground().name())
                             .arg(kListInset));
    // Tells the list which button is under a point, as the number of its part, or -1 for none. The
    // same number comes back in press(), and in what the delegate asks about hovering and holding.
    list_->partAt = [this](int row, QPoint at) {
        for (LogDelegate::Part part : {LogDelegate::putBack, LogDelegate::putBackAll})
            if (delegate_.buttonRect(row, part).contains(at)) return static_cast<int>(part);
        return -1;
    };
    list_->press = [this](int row, int part) { press(row, part); };
    list_->buttons = [this](int row) { return delegate_.buttonsOf(row); };
    list_->help = [this](int row, QPoint at) { return delegate_.helpAt(row, at); };
    list_->menu = [this](int row, QMenu& menu) { fillMenu(row, menu); };
    // Needed even though the delegate checks the number of rows: a different log may have just as
    // many, and the old heights and widths would then be taken for the new rows.
    connect(&rows_, &QAbstractItemModel::modelReset, this, [this] { delegate_.forgetAll(); });
    empty_->set("list.bullet.clipboard", "Nothing cleaned yet", "Each clean is recorded here, item by item.");
    body_->addWidget(list_);
    body_->addWidget(empty_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new PaneHeader(Pane::log, Style::qt(Panes::blurb(Pane::log)), clear_));
    column->addWidget(divider());
    column->addWidget(banner_);
    column->addWidget(body_, 1);

    // Comes last because render() uses the widgets and the rows set up above.
    model_.bind(this, {AppModel::Group::log}, [this] { render(); });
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
        // Compared by button, since one added with its own text has no standard code to return.
        // Cancelling or closing the box therefore counts as no.
        confirmed = ask.clickedButton() == clear;
    }
    if (*confirmed) model_.clearLog();
}

void LogPane::render() {
    const std::vector<CleanRecord>& log = model_.log();
    clear_->setEnabled(!log.empty());
    banner_->setVisible(model_.putBackNote().has_value());
    if (model_.putBackNote()) note_->setText(QString::fromStdString(*model_.putBackNote()));
    // The position and the number of rows are read before the refresh, because a reset changes
    // both.
    const int scrolled = list_->verticalScrollBar()->value();
    const int before = rows_.rowCount();
    rows_.refresh();
    // Every row shown asks the disk again.
    list_->viewport()->update();
    body_->setCurrentWidget(log.empty() ? static_cast<QWidget*>(empty_) : list_);
    // A log shown anew keeps its place: a new record comes in above what was read.
    if (rows_.rowCount() != before && list_->isVisible()) {
        // The scroll bar's range has to cover the new rows first, or the old position would be cut
        // to the range it has now.
        list_->doItemsLayout();
        list_->verticalScrollBar()->setValue(scrolled);
    }
}

// A press on a header outside its link, or on a row that is no longer there, does nothing.
void LogPane::press(int row, int part) {
    if (row < 0 || row >= rows_.rowCount()) return;
    const CleanRecord& record = rows_.record(row);
    if (part == LogDelegate::putBackAll) {
        model_.putBackAll(record);
    } else if (const CleanRecord::Item* item = rows_.item(row)) {
        // A copy: putting back changes the log that the row points into.
        const CleanRecord::Item pressed = *item;
        model_.putBack(pressed, record);
    }
}

void LogPane::fillMenu(int row, QMenu& menu) {
    const CleanRecord::Item* item = rows_.item(row);
    if (!item) return;
    // Only the first place the item was moved to is offered, and only while it exists. The zip and
    // the copy below are offered whenever the log names them.
    if (!item->moved.empty() && model_.exists(item->moved.front().to))
        menu.addAction("Show in the Trash", [to = item->moved.front().to] { Desktop::reveal(to); });
    // Each action holds its own copy of the path, so it does not depend on the log entry still
    // being there when it is chosen.
    if (item->archive) menu.addAction("Show Zip in Finder", [p = *item->archive] { Desktop::reveal(p); });
    if (item->copy) menu.addAction("Show Copy in Finder", [p = *item->copy] { Desktop::reveal(p); });
}

}  // namespace brimvale
