/*
 * Shows the excluded folders and single lines in two boxed sections, each line with a button to
 * have it proposed again. When the model announces a change, render() hands all exclusions to
 * ExclusionRows, which takes out just the lines that are gone where it can and otherwise builds
 * the list anew. Each row records its place in its section and on the page, and ExclusionDelegate
 * derives height, box and button from that. sizeHint(), lineRect() and paintRow() add up the same
 * insets, so they must change together.
 */
#include "panes/exclusions_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "model/app_model.hpp"
#include "panes/pane_kit.hpp"
#include "widgets/empty_state.hpp"
#include "widgets/icons.hpp"
#include "widgets/pane_header.hpp"
#include "widgets/style.hpp"

namespace brimvale {

namespace {

// The page: a column at most this wide, centred, with these margins; sections this far apart.
constexpr int kExclusionMaxColumn = 1100;
constexpr int kColumnX = 14;
constexpr int kColumnTop = 16;
constexpr int kColumnBottom = 24;
// The space above a later heading; the first on the page has kColumnTop instead.
constexpr int kSectionGap = 22;
constexpr int kHeadingGap = 6;
constexpr int kHeadingInset = 12;
// The box of a section: its inset, the rows' inset from its top and bottom and their margins.
constexpr int kExclusionBoxX = 12;
constexpr int kExclusionBoxY = 4;
constexpr int kLineY = 7;
constexpr int kSymbolColumn = 20;
constexpr int kExclusionGap = 12;

// Indexed by the value of ExclusionRows::Section, so the texts must stay in the order of that
// enum.
const char* const kHeadings[] = {"Folders: nothing inside is proposed", "Single lines"};

// The prototype row is measured with this font and the next, and paintRow() draws with the same
// two; sharing them keeps the text within the measured height.
QFont exclusionTitleFont() {
    return Style::font(Style::Text::body);
}
QFont exclusionSubtitleFont() {
    return Style::monospaced(Style::Text::caption);
}

// A line as a row of widgets, measured once: what the painted lines stand for.
int linePrototypeHeight(bool subtitled) {
    // The tallest of symbol, text and button decides the height, with kLineY added above and
    // below.
    QWidget line;
    auto* row = new QHBoxLayout(&line);
    row->setContentsMargins(0, kLineY, 0, kLineY);
    row->setSpacing(kExclusionGap);
    row->addWidget(symbolColumn("folder", 16, Style::secondary(), kSymbolColumn));
    auto* text = new QVBoxLayout;
    text->setSpacing(1);
    text->addWidget(new ElidedLabel("Title", exclusionTitleFont(), Style::primary(), Qt::ElideMiddle));
    if (subtitled)
        text->addWidget(new ElidedLabel("id", exclusionSubtitleFont(), Style::tertiary(), Qt::ElideMiddle));
    row->addLayout(text, 1);
    row->addWidget(new QPushButton("Propose Again"), 0, Qt::AlignVCenter);
    return line.sizeHint().height();
}

int headingPrototypeHeight() {
    const std::unique_ptr<QLabel> heading(Style::label(kHeadings[0], Style::Text::headline));
    return heading->sizeHint().height();
}

QPushButton* addFolderButton() {
    auto* button = new QPushButton("Add Folder…");
    button->setIcon(Icons::icon("plus"));
    return button;
}

// The same row in two lists of rows: the same heading or line, wherever it stands.
bool sameRow(const ExclusionRows::Row& a, const ExclusionRows::Row& b) {
    // The flags for a row's place are left out because they follow from its neighbours: equal rows
    // in equal order have equal flags.
    return a.heading == b.heading && a.section == b.section && a.line == b.line;
}

}  // namespace

// The rows.

ExclusionRows::ExclusionRows(QObject* parent) : QAbstractListModel(parent) {}

// Handles the usual result of proposing something again, where lines only go. Removing just those
// rows lets the view keep its scroll position and selection, which a reset would lose. For another
// kind of change it returns false with the rows untouched, and show() builds them anew.
bool ExclusionRows::takeOutGone(const Exclusions& exclusions) {
    std::size_t lines = 0;
    for (const Row& r : rows_) lines += r.heading ? 0 : 1;
    // Each exclusion has one line, so lines can only have gone if there are now fewer exclusions
    // than lines. An equal or higher number means nothing changed, or something was added or
    // replaced.
    const std::size_t now = exclusions.folders.size() + exclusions.items.size();
    if (rows_.empty() || now >= lines) return false;
    const std::unordered_set<std::string_view> folders(exclusions.folders.begin(), exclusions.folders.end());
    std::vector<char> stays(rows_.size(), 0);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const Row& r = rows_[i];
        if (r.heading) continue;
        const auto item = exclusions.items.find(r.line.key);
        // A folder is matched by its key alone. A single line must also have kept its title, or
        // its row would go on showing the old text.
        stays[i] = r.section == Section::folders
                       ? folders.contains(r.line.key)
                       : item != exclusions.items.end() && item->second == r.line.title;
        // Counts the shown lines that are still excluded. With 5 lines shown and 4 exclusions
        // left, 4 kept means one line went; 3 kept means two went and one is new, which needs a
        // new list.
        kept += stays[i];
    }
    // Something else changed too: shown anew.
    if (kept != now) return false;
    // A heading stays while a line of its section does.
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].heading)
            for (std::size_t j = i + 1; j < rows_.size() && !rows_[j].heading && !stays[i]; ++j)
                stays[i] = stays[j];
    // The runs of rows that go, from the last: each earlier run keeps its place.
    for (std::size_t end = rows_.size(); end > 0;) {
        if (stays[end - 1]) {
            --end;
            continue;
        }
        // In the rows [heading, a, b, heading, c] with a and c gone, the second heading goes as
        // well: rows 3 to 4 are removed first, then row 1. Only places before `begin` are read
        // afterwards, so `stays` need not shrink along with the rows.
        std::size_t begin = end - 1;
        while (begin > 0 && !stays[begin - 1]) --begin;
        // Qt counts the last row as included while erase() stops before its end, hence end - 1
        // here and `end` below.
        beginRemoveRows({}, static_cast<int>(begin), static_cast<int>(end - 1));
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(begin),
                    rows_.begin() + static_cast<std::ptrdiff_t>(end));
        endRemoveRows();
        end = begin;
    }
    // The rows that now begin or end a box, or the page, are painted so.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // A line always has a row before it, since a section starts with a heading that stays as
        // long as one of its lines. In the example above only b changes: it now begins its box and
        // ends the page.
        Row& r = rows_[i];
        const bool first = r.heading ? i == 0 : rows_[i - 1].heading;
        const bool last = !r.heading && (i + 1 == rows_.size() || rows_[i + 1].heading);
        const bool end = i + 1 == rows_.size();
        if (r.first == first && r.last == last && r.end == end) continue;
        r.first = first;
        r.last = last;
        r.end = end;
        // The flags decide the row's height as well as its looks, so a changed row has to be
        // announced even though its text is the same.
        emit dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)));
    }
    return true;
}

// Tries the gentlest way first: lines that only went are taken out, an unchanged list is left
// alone, and anything else replaces the rows with a reset.
void ExclusionRows::show(const Exclusions& exclusions, std::string_view home) {
    if (takeOutGone(exclusions)) return;
    std::vector<Row> next;
    const auto add = [&next](Section section, std::vector<ExclusionLines::Line> lines) {
        if (lines.empty()) return;
        // For a heading, `first` means the top of the page, true only while `next` is still empty;
        // for a line it means the top of its section's box. A section without lines gets no
        // heading.
        next.push_back({true, section, {{}, kHeadings[static_cast<int>(section)], {}}, next.empty()});
        for (std::size_t i = 0; i < lines.size(); ++i)
            next.push_back({false, section, std::move(lines[i]), i == 0, i + 1 == lines.size()});
    };
    add(Section::folders, ExclusionLines::folders(exclusions, home));
    add(Section::items, ExclusionLines::items(exclusions, home));
    if (!next.empty()) next.back().end = true;

    // Counts equal rows from the top. Only if that reaches the end of both lists is there nothing
    // to do, and the view keeps its place.
    std::size_t first = 0;
    while (first < next.size() && first < rows_.size() && sameRow(rows_[first], next[first])) ++first;
    if (next.size() == rows_.size() && first == next.size()) return;
    beginResetModel();
    rows_ = std::move(next);
    endResetModel();
}

int ExclusionRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

Qt::ItemFlags ExclusionRows::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // A heading stays enabled but cannot become the selected row.
    return row(index.row()).heading ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant ExclusionRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return QString::fromStdString(row(index.row()).line.title);
    return {};
}

// The delegate.

ExclusionDelegate::ExclusionDelegate(ExclusionRows& rows, ButtonRowsView& list)
    : RowDelegate(&list),
      rows_(rows),
      list_(list),
      again_(list, "Propose Again"),
      headingHeight_(headingPrototypeHeight()),
      lineHeight_(linePrototypeHeight(false)),
      subtitledHeight_(linePrototypeHeight(true)) {}

// With a heading text 20 high, the first heading takes 16 + 20 + 6 = 42 and a later one 22 + 20 +
// 6 = 48. A line of 40 takes 41 in the middle of a box, the 1 being for the hairline, and 4 + 40 +
// 4 + 24 = 72 if it is alone in its section at the bottom of the page.
QSize ExclusionDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const ExclusionRows::Row& r = rows_.row(index.row());
    int height = 0;
    if (r.heading) {
        height = (r.first ? kColumnTop : kSectionGap) + headingHeight_ + kHeadingGap;
    } else {
        height = (r.first ? kExclusionBoxY : 1) + (r.line.subtitle.empty() ? lineHeight_ : subtitledHeight_) +
                 (r.last ? kExclusionBoxY : 0);
    }
    return {list_.viewport()->width(), height + (r.end ? kColumnBottom : 0)};
}

namespace {

// The page's column across a row of the list.
QRect exclusionColumn(const QRect& rowRect) {
    // In a row 1300 wide the column is 1100, starts at 100 + 14 = 114 and leaves 1072 for the
    // boxes; in one 800 wide it starts at 14 and leaves 772.
    const int width = std::min(rowRect.width(), kExclusionMaxColumn);
    return {rowRect.left() + (rowRect.width() - width) / 2 + kColumnX, rowRect.top(), width - 2 * kColumnX,
            rowRect.height()};
}

}  // namespace

// The space for a line's contents, within the box's inset and the line's own margins. It uses the
// measured height and not the row's, so the extra space under the last line of a box or page does
// not push the contents down.
QRect ExclusionDelegate::lineRect(const QRect& rowRect, const ExclusionRows::Row& row) const {
    const QRect column = exclusionColumn(rowRect);
    const int height = row.line.subtitle.empty() ? lineHeight_ : subtitledHeight_;
    return QRect(column.left() + kExclusionBoxX, rowRect.top() + (row.first ? kExclusionBoxY : 1),
                 column.width() - 2 * kExclusionBoxX, height)
        .adjusted(0, kLineY, 0, -kLineY);
}

QRect ExclusionDelegate::buttonRect(int row) const {
    // A heading has no button; the empty rectangle contains no point, so partAt answers -1 for it.
    if (row < 0 || row >= rows_.rowCount() || rows_.row(row).heading) return {};
    const QRect line = lineRect(list_.visualRect(rows_.index(row)), rows_.row(row));
    const QSize size = again_.size();
    return {line.right() + 1 - size.width(), line.top() + (line.height() - size.height()) / 2, size.width(),
            size.height()};
}

// Gives the full text under the pointer, since the painted one may be shortened in its middle.
// `row` must exist.
QString ExclusionDelegate::helpAt(int row, QPoint at) const {
    const ExclusionRows::Row& r = rows_.row(row);
    if (r.heading) return {};
    const QRect line = lineRect(list_.visualRect(rows_.index(row)), r);
    // Only the text answers: it begins 20 + 12 = 32 into the line and ends 12 before the button.
    if (at.x() < line.left() + kSymbolColumn + kExclusionGap ||
        at.x() >= buttonRect(row).left() - kExclusionGap)
        return {};
    if (r.line.subtitle.empty() || at.y() < line.top() + RowDelegate::lineHeight(exclusionTitleFont()))
        return QString::fromStdString(r.line.title);
    return QString::fromStdString(r.line.subtitle);
}

// The page's lower margin is part of the last row's height but not of its box, so the focus leaves
// it out.
QRect ExclusionDelegate::focusRect(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const ExclusionRows::Row& r = rows_.row(index.row());
    const QRect column = exclusionColumn(option.rect);
    return {column.left(), option.rect.top(), column.width(),
            option.rect.height() - (r.end ? kColumnBottom : 0)};
}

void ExclusionDelegate::paintRow(QPainter& painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const ExclusionRows::Row& r = rows_.row(index.row());
    const QRect column = exclusionColumn(option.rect);
    if (r.heading) {
        const int top = option.rect.top() + (r.first ? kColumnTop : kSectionGap);
        drawLine(painter,
                 QRect(column.left() + kHeadingInset, top, column.width() - kHeadingInset, headingHeight_),
                 QString::fromStdString(r.line.title), Style::font(Style::Text::headline), Style::primary(),
                 Qt::ElideRight);
        return;
    }

    // The section's box: rounded at its first and last line, a hairline between lines.
    const QRectF box(column.left(), option.rect.top(), column.width(),
                     option.rect.height() - (r.end ? kColumnBottom : 0));
    paintBox(painter, box, r.first, r.last);
    // Falls on the single pixel that sizeHint() adds above each line but the first of a box.
    if (!r.first)
        paintHairline(painter, column.left() + kExclusionBoxX, column.right() + 1 - kExclusionBoxX,
                      option.rect.top());

    const QRect line = lineRect(option.rect, r);
    const qreal dpr = painter.device()->devicePixelRatioF();
    const std::string_view symbol = r.section == ExclusionRows::Section::folders ? "folder" : "minus.circle";
    // A symbol of 16 in a column of 20 stands 2 in from the line's left edge.
    painter.drawPixmap(
        QRect(line.left() + (kSymbolColumn - 16) / 2, line.top() + (line.height() - 16) / 2, 16, 16),
        Icons::pixmap(symbol, 16, Style::secondary(), dpr));
    const QRect button = buttonRect(index.row());
    again_.paint(painter, button, true, list_.hovered(index.row(), 0), list_.held(index.row(), 0));

    const int left = line.left() + kSymbolColumn + kExclusionGap;
    // Where symbol and button leave no space, the text gets a width of 0 and not a negative one.
    const int width = std::max(0, button.left() - kExclusionGap - left);
    const QFont title = exclusionTitleFont();
    const int titleHeight = lineHeight(title);
    const QString titleText = QString::fromStdString(r.line.title);
    // A title alone is centred in the line; with a subtitle both are stacked from the top, 1 apart
    // as in the prototype.
    if (r.line.subtitle.empty()) {
        drawLine(painter, QRect(left, line.top() + (line.height() - titleHeight) / 2, width, titleHeight),
                 titleText, title, Style::primary(), Qt::ElideMiddle);
    } else {
        const QFont subtitle = exclusionSubtitleFont();
        drawLine(painter, QRect(left, line.top(), width, titleHeight), titleText, title, Style::primary(),
                 Qt::ElideMiddle);
        drawLine(painter, QRect(left, line.top() + titleHeight + 1, width, lineHeight(subtitle)),
                 QString::fromStdString(r.line.subtitle), subtitle, Style::tertiary(), Qt::ElideMiddle);
    }
}

// The view.

ExclusionsView::ExclusionsView(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      body_(new QStackedWidget),
      empty_(new EmptyState),
      list_(new ButtonRowsView),
      delegate_(rows_, *list_) {
    setAccessibleName(Style::qt(Panes::title(Pane::exclusions)));
    QPushButton* add = addFolderButton();
    connect(add, &QPushButton::clicked, this, [this] { model_.chooseFolderToExclude(); });
    empty_->set("hand.raised", "Nothing excluded", ExclusionLines::emptyDescription);
    empty_->setAction("Add Folder…", [this] { model_.chooseFolderToExclude(); });

    list_->setModel(&rows_);
    list_->setItemDelegate(&delegate_);
    list_->setAccessibleName(Style::qt(Panes::title(Pane::exclusions)));
    QPalette palette = list_->palette();
    palette.setColor(QPalette::Base, Style::windowBackground());
    list_->setPalette(palette);
    list_->partAt = [this](int row, QPoint at) { return delegate_.buttonRect(row).contains(at) ? 0 : -1; };
    list_->buttons = [this](int row) {
        return rows_.row(row).heading ? std::vector<ButtonRowsView::Button>{}
                                      : std::vector<ButtonRowsView::Button>{{0, "Propose Again"}};
    };
    list_->press = [this](int row, int) {
        const ExclusionRows::Row& r = rows_.row(row);
        if (r.heading) return;
        // A copy: proposing again takes the row away.
        const std::string key = r.line.key;
        // The section tells whether the key names a folder or a single line, and so which call
        // takes it back. The row is not removed here: that happens in render(), once the model
        // announces the change.
        if (r.section == ExclusionRows::Section::folders)
            model_.restoreFolder(key);
        else
            model_.restoreItem(key);
    };
    list_->help = [this](int row, QPoint at) { return delegate_.helpAt(row, at); };
    body_->addWidget(empty_);
    body_->addWidget(list_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new PaneHeader(Pane::exclusions, "What you told Brimvale never to propose.", add));
    layout->addWidget(divider());
    layout->addWidget(body_, 1);
    model_.bind(this, {AppModel::Group::exclusions}, [this] { render(); });
}

// The rows are brought up to date before the page is chosen, so the list never comes forward with
// old lines.
void ExclusionsView::render() {
    const Exclusions& exclusions = model_.exclusions();
    rows_.show(exclusions, model_.homeFolder());
    body_->setCurrentWidget(exclusions.isEmpty() ? static_cast<QWidget*>(empty_) : list_);
}

}  // namespace brimvale
