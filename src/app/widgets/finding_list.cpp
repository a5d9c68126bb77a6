#include "widgets/finding_list.hpp"

#include <QApplication>

#include <QFontMetrics>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <array>

#include "model/app_model.hpp"
#include "present/safety_levels.hpp"
#include "present/text.hpp"
#include "widgets/breakdown_view.hpp"
#include "widgets/desktop.hpp"
#include "widgets/icons.hpp"
#include "widgets/safety_badge.hpp"
#include "widgets/style.hpp"
#include "widgets/text_block.hpp"

namespace brimvale {

namespace {

using Row = FindingListModel::Row;
using Kind = FindingListModel::Kind;

// The list's inset from the view's edges, the padding inside a section's box, and the columns.
constexpr int kInsetX = 14;
constexpr int kPadX = 12;
constexpr int kRowInsetY = 6;
constexpr int kGap = 12;
constexpr int kCheckbox = 16;
constexpr int kAppIcon = 26;
constexpr int kBreakdown = 18;
constexpr int kSizeColumn = 104;
constexpr int kHeaderGap = 10;
constexpr int kHeaderIcon = 20;
constexpr int kSectionSpacing = 18;
constexpr int kLine = RowDelegate::kLine;

// The fonts and measures every row uses, made once: a list of thousands of rows asks for
// them at every layout.
struct Measures {
    QFont title = Style::font(Style::Text::body, QFont::Medium);
    QFont detail = Style::font(Style::Text::callout);
    QFont location = Style::monospaced(Style::Text::caption);
    QFont size = Style::font(Style::Text::body, QFont::DemiBold);
    QFont note = Style::font(Style::Text::caption);
    QFontMetrics titleMetrics{title};
    QFontMetrics detailMetrics{detail};
    QFontMetrics locationMetrics{location};
    std::array<QSize, 4> badges{SafetyBadge::size(Safety::safe), SafetyBadge::size(Safety::review),
                                SafetyBadge::size(Safety::careful), SafetyBadge::size(Safety::info)};

    std::array<double, 128> asciiAdvance = [this] {
        std::array<double, 128> out{};
        const QFontMetricsF metrics(detail);
        for (int c = 0; c < 128; ++c) out[static_cast<std::size_t>(c)] = metrics.horizontalAdvance(QChar(c));
        return out;
    }();

    QSize badge(Safety safety) const { return badges[static_cast<std::size_t>(Safeties::value(safety))]; }
};

const Measures& measures() {
    static const Measures m;
    return m;
}

QFont titleFont() {
    return measures().title;
}
QFont detailFont() {
    return measures().detail;
}
QFont locationFont() {
    return measures().location;
}
QFont sizeFont() {
    return measures().size;
}
QFont noteFont() {
    return measures().note;
}

bool hasLocation(const Finding& f) {
    return f.action.kind == CleanAction::command || f.action.kind == CleanAction::adminCommand ||
           !f.paths.empty();
}

// Where the parts of a finding row go within the row's rectangle.
struct RowGeometry {
    QRect content;  // inside the section's box, less the padding
    QRect checkbox;
    QRect icon;  // empty without an application
    QRect text;
    QRect breakdown;  // empty without a breakdown
    QRect badge;
    QRect size;
};

RowGeometry rowGeometry(const QRect& rect, const Finding& f) {
    RowGeometry g;
    g.content = rect.adjusted(kInsetX + kPadX, kRowInsetY, -(kInsetX + kPadX), -kRowInsetY);
    const int midY = g.content.center().y();
    int left = g.content.left();
    g.checkbox = QRect(left, midY - kCheckbox / 2, kCheckbox, kCheckbox);
    left += kCheckbox + kGap;
    if (f.app) {
        g.icon = QRect(left, midY - kAppIcon / 2, kAppIcon, kAppIcon);
        left += kAppIcon + kGap;
    }
    int right = g.content.right() + 1;
    g.size = QRect(right - kSizeColumn, g.content.top(), kSizeColumn, g.content.height());
    right -= kSizeColumn + kGap;
    const QSize badge = measures().badge(f.safety);
    g.badge = QRect(QPoint(right - badge.width(), midY - badge.height() / 2), badge);
    right -= badge.width() + kGap;
    if (f.breakdown) {
        g.breakdown = QRect(right - kBreakdown, midY - kBreakdown / 2, kBreakdown, kBreakdown);
        right -= kBreakdown + kGap;
    }
    g.text = QRect(left, g.content.top(), std::max(0, right - left), g.content.height());
    return g;
}

int textWidthFor(int rowWidth, const Finding& f) {
    return rowGeometry(QRect(0, 0, rowWidth, 100), f).text.width();
}

int detailLines(const Finding& f, int textWidth) {
    if (f.detail.empty()) return 0;
    const Measures& m = measures();
    // Measuring a text shapes it, which thousands of rows cannot afford at every layout: plain
    // ASCII adds up the widths of its letters instead (kerning aside, the same width).
    double width = 0;
    for (char c : f.detail) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80)
            return m.detailMetrics.horizontalAdvance(QString::fromStdString(f.detail)) > textWidth ? 2 : 1;
        width += m.asciiAdvance[byte];
    }
    return width > textWidth ? 2 : 1;
}

int findingHeight(const Finding& f, int detailLineCount) {
    const Measures& m = measures();
    int column = m.titleMetrics.lineSpacing();
    if (const int lines = detailLineCount) column += 2 + lines * m.detailMetrics.lineSpacing();
    if (hasLocation(f)) column += 2 + m.locationMetrics.lineSpacing();
    return std::max({column, kAppIcon, m.badge(f.safety).height()}) + 2 * kRowInsetY;
}

// The header's parts: its title line sits at the bottom of the header's space above the
// explanation, with the section spacing above.
struct HeaderGeometry {
    QRect line;
    QRect icon;
    QRect title;
    QRect count;
    QRect link;
    QRect total;
    QRect explanation;
};

int headerLineHeight() {
    return QFontMetrics(Style::font(Style::Text::headline)).height() + 8;
}

int explanationHeight(const std::string& explanation) {
    return explanation.empty() ? 0 : QFontMetrics(Style::font(Style::Text::callout)).lineSpacing() + 2;
}

HeaderGeometry headerGeometry(const QRect& rect, const FindingListModel::Section& s, bool first,
                              const FindingGroups::HeaderState& state) {
    HeaderGeometry g;
    const int top = rect.top() + (first ? 10 : kSectionSpacing);
    g.line =
        QRect(rect.left() + kInsetX + kPadX, top, rect.width() - 2 * (kInsetX + kPadX), headerLineHeight());
    const int midY = g.line.center().y();
    int left = g.line.left();
    if (state.sharedApp) {
        g.icon = QRect(left, midY - kHeaderIcon / 2, kHeaderIcon, kHeaderIcon);
        left += kHeaderIcon + kHeaderGap;
    }
    const QFontMetrics headline(Style::font(Style::Text::headline));
    const QFontMetrics caption(Style::monospaced(Style::Text::caption));
    const QFontMetrics callout(Style::font(Style::Text::callout));
    int right = g.line.right() + 1;
    g.total = QRect(right - kSizeColumn, g.line.top(), kSizeColumn, g.line.height());
    right -= kSizeColumn + kHeaderGap;
    if (!state.actionable.empty()) {
        const int w = callout.horizontalAdvance(Style::qt(Present::groupLink(state.allTicked)));
        g.link = QRect(right - w, g.line.top(), w, g.line.height());
        right -= w + kHeaderGap;
    }
    const QString count = QString::number(s.content.items.size());
    const int countWidth = caption.horizontalAdvance(count) + 12;
    const int titleWidth = std::min(headline.horizontalAdvance(QString::fromStdString(s.content.title)) + 2,
                                    right - left - countWidth - kHeaderGap);
    g.title = QRect(left, g.line.top(), std::max(0, titleWidth), g.line.height());
    g.count = QRect(g.title.right() + 1 + kHeaderGap, midY - (caption.height() + 2) / 2, countWidth,
                    caption.height() + 2);
    g.explanation =
        QRect(g.line.left(), g.line.bottom() + 1, g.line.width(), explanationHeight(s.content.explanation));
    return g;
}

FindingGroups::HeaderState headerStateOf(const FindingListModel::Section& s, const AppModel& model) {
    return FindingGroups::headerState(s.content.items,
                                      [&model](const std::string& id) { return model.isSelected(id); });
}

}  // namespace

// The list model.

FindingListModel::FindingListModel(const AppModel& model, QObject* parent)
    : QAbstractListModel(parent), model_(model) {}

void FindingListModel::setSections(std::vector<FindingSection> sections) {
    beginResetModel();
    sections_.clear();
    rows_.clear();
    sections_.reserve(sections.size());
    for (FindingSection& content : sections) {
        const int index = static_cast<int>(sections_.size());
        const std::int64_t total = FindingGroups::headerTotal(content.items);
        std::size_t actionable = 0;
        if (!content.headless) rows_.push_back({Kind::header, index, nullptr, false, false});
        for (std::size_t i = 0; i < content.items.size(); ++i) {
            rows_.push_back({Kind::finding, index, content.items[i], i == 0, i + 1 == content.items.size()});
            actionable += content.items[i]->isActionable() ? 1 : 0;
        }
        sections_.push_back({std::move(content), total, actionable});
    }
    endResetModel();
}

int FindingListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant FindingListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& r = row(index.row());
    if (r.kind == Kind::header) {
        const Section& s = section(r.section);
        if (role == Qt::DisplayRole) return QString::fromStdString(s.content.title);
        if (role == Qt::AccessibleTextRole)
            return QString::fromStdString(
                s.content.title + ", " +
                Present::counted(static_cast<std::int64_t>(s.content.items.size()), "item") + ", " +
                Present::sizeOrEmpty(s.total));
        return {};
    }
    const Finding& f = *r.finding;
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdString(f.title);
        case Qt::AccessibleTextRole:
            return QString::fromStdString(f.title + ", " + Present::sizeOrEmpty(f.bytes));
        case Qt::CheckStateRole:
            if (!f.isActionable()) return {};
            return model_.isSelected(f.id) ? Qt::Checked : Qt::Unchecked;
        default:
            return {};
    }
}

Qt::ItemFlags FindingListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    const Row& r = row(index.row());
    // A header is a row to be on while its link can tick something.
    const bool current = r.kind == Kind::finding || (section(r.section).actionable > 0 && !model_.readOnly());
    return current ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
}

// The delegate.

FindingDelegate::FindingDelegate(AppModel& model, FindingList& list)
    : RowDelegate(&list), model_(model), list_(list) {}

int FindingDelegate::detailLinesOf(const Finding& f, int rowWidth) const {
    if (f.detail.empty()) return 0;
    const int textWidth = textWidthFor(rowWidth, f);
    // Keyed by the text: many findings share theirs ("The newest copy.").
    std::vector<std::pair<int, int>>& widths = detailLines_[std::string_view(f.detail)];
    for (const auto& [width, lines] : widths)
        if (width == textWidth) return lines;
    const int lines = detailLines(f, textWidth);
    widths.emplace_back(textWidth, lines);
    return lines;
}

void FindingDelegate::forgetMeasures() {
    detailLines_.clear();
}

QSize FindingDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const int width = list_.viewport()->width();
    const Row& r = list_.rows().row(index.row());
    if (r.kind == Kind::header) {
        const auto& s = list_.rows().section(r.section);
        return {width, (r.section == 0 ? 10 : kSectionSpacing) + headerLineHeight() +
                           explanationHeight(s.content.explanation) + 4 + s.content.roomBelowHeader};
    }
    return {width, findingHeight(*r.finding, detailLinesOf(*r.finding, width))};
}

void FindingDelegate::paintRow(QPainter& p, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    QPainter* painter = &p;
    const Row& r = list_.rows().row(index.row());
    const qreal dpr = painter->device()->devicePixelRatioF();
    painter->setRenderHint(QPainter::Antialiasing);

    if (r.kind == Kind::header) {
        const auto& s = list_.rows().section(r.section);
        const auto state = headerStateOf(s, model_);
        const HeaderGeometry g = headerGeometry(option.rect, s, r.section == 0, state);
        if (state.sharedApp) painter->drawPixmap(g.icon, Icons::fileIcon(*state.sharedApp, kHeaderIcon, dpr));
        const QFont headline = Style::font(Style::Text::headline);
        drawLine(p, g.title, QString::fromStdString(s.content.title), headline, Style::primary(),
                 Qt::ElideRight);
        Style::fillRounded(*painter, g.count, g.count.height() / 2.0, Style::quaternary());
        painter->setFont(Style::monospaced(Style::Text::caption));
        painter->setPen(Style::secondary());
        painter->drawText(g.count, Qt::AlignCenter, QString::number(s.content.items.size()));
        if (!g.link.isEmpty() && !model_.readOnly()) {
            painter->setFont(Style::font(Style::Text::callout));
            painter->setPen(Style::accent());
            painter->drawText(g.link, Qt::AlignRight | Qt::AlignVCenter,
                              Style::qt(Present::groupLink(state.allTicked)));
        }
        painter->setFont(Style::font(Style::Text::callout, QFont::DemiBold));
        painter->setPen(Style::secondary());
        painter->drawText(g.total, Qt::AlignRight | Qt::AlignVCenter,
                          QString::fromStdString(Present::sizeOrEmpty(s.total)));
        if (!s.content.explanation.empty())
            drawLine(p, g.explanation, QString::fromStdString(s.content.explanation),
                     Style::font(Style::Text::callout), Style::secondary(), Qt::ElideRight,
                     Qt::AlignLeft | Qt::AlignTop);
        return;
    }

    const Finding& f = *r.finding;
    // The section's box: rounded at its first and last row, a hairline between rows.
    const QRectF box = QRectF(option.rect).adjusted(kInsetX, 0, -kInsetX, 0);
    paintBox(p, box, r.firstInSection, r.lastInSection);

    const RowGeometry g = rowGeometry(option.rect, f);
    if (!r.lastInSection) paintHairline(p, g.text.left(), box.right() - kPadX, box.bottom() - 0.5);

    if (f.isActionable()) {
        QStyleOptionButton check;
        check.rect = g.checkbox;
        check.state = model_.isSelected(f.id) ? QStyle::State_On : QStyle::State_Off;
        if (!model_.readOnly()) check.state |= QStyle::State_Enabled;
        list_.style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &check, painter, &list_);
    }
    if (f.app) painter->drawPixmap(g.icon, Icons::fileIcon(*f.app, kAppIcon, dpr));

    // The text column, vertically centred.
    const QFontMetrics title(titleFont());
    const QFontMetrics detail(detailFont());
    const QFontMetrics location(locationFont());
    const int lines = detailLinesOf(f, option.rect.width());
    const std::string where = Present::location(f, list_.home());
    int column = title.lineSpacing();
    if (lines) column += 2 + lines * detail.lineSpacing();
    if (!where.empty()) column += 2 + location.lineSpacing();
    int y = g.text.center().y() - column / 2 + 1;
    drawLine(p, QRect(g.text.left(), y, g.text.width(), title.lineSpacing()), QString::fromStdString(f.title),
             titleFont(), Style::primary(), Qt::ElideMiddle);
    y += title.lineSpacing();
    if (lines) {
        y += 2;
        painter->setFont(detailFont());
        painter->setPen(Style::secondary());
        for (const QString& line :
             clampedLines(QString::fromStdString(f.detail), detailFont(), g.text.width(), 2)) {
            painter->drawText(QRect(g.text.left(), y, g.text.width(), detail.lineSpacing()), kLine, line);
            y += detail.lineSpacing();
        }
    }
    if (!where.empty()) {
        y += 2;
        drawLine(p, QRect(g.text.left(), y, g.text.width(), location.lineSpacing()),
                 QString::fromStdString(where), locationFont(), Style::tertiary(), Qt::ElideMiddle);
    }

    if (f.breakdown)
        painter->drawPixmap(g.breakdown.adjusted(2, 2, -2, -2),
                            Icons::pixmap("chart.bar.xaxis", kBreakdown - 4, Style::secondary(), dpr));
    SafetyBadge::paint(*painter, g.badge.topLeft(), f.safety, dpr);

    // The size column: the size, and the clone note under it when measured.
    const QFontMetrics size(sizeFont());
    const QFontMetrics note(noteFont());
    const int sizeColumn = size.lineSpacing() + (f.frees ? 1 + note.lineSpacing() : 0);
    int sy = g.size.center().y() - sizeColumn / 2 + 1;
    painter->setFont(sizeFont());
    painter->setPen(Style::primary());
    painter->drawText(QRect(g.size.left(), sy, g.size.width(), size.lineSpacing()),
                      Qt::AlignRight | Qt::AlignVCenter,
                      QString::fromStdString(Present::sizeOrEmpty(f.bytes)));
    if (f.frees) {
        sy += size.lineSpacing() + 1;
        painter->setFont(noteFont());
        painter->setPen(Style::tint(Tint::orange));
        painter->drawText(QRect(g.size.left(), sy, g.size.width(), note.lineSpacing()),
                          Qt::AlignRight | Qt::AlignVCenter,
                          QString::fromStdString(Present::freesNote(*f.frees)));
    }
}

QRect FindingDelegate::focusRect(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const Row& r = list_.rows().row(index.row());
    if (r.kind == Kind::finding) return option.rect.adjusted(kInsetX, 0, -kInsetX, 0);
    const auto& s = list_.rows().section(r.section);
    const HeaderGeometry g = headerGeometry(option.rect, s, r.section == 0, headerStateOf(s, model_));
    return g.line.adjusted(-kPadX, -3, kPadX, 3);
}

QString FindingDelegate::helpAt(int row, QPoint at) const {
    const Row& r = list_.rows().row(row);
    const QRect rect = list_.visualRect(list_.rows().index(row));
    if (r.kind == Kind::header) {
        const auto& s = list_.rows().section(r.section);
        const auto state = headerStateOf(s, model_);
        const HeaderGeometry g = headerGeometry(rect, s, r.section == 0, state);
        if (state.sharedApp && g.icon.contains(at))
            return QString::fromStdString(Present::appIconHelp(*state.sharedApp));
        return {};
    }
    const Finding& f = *r.finding;
    const RowGeometry g = rowGeometry(rect, f);
    if (g.badge.contains(at)) return Style::qt(SafetyLevels::of(f.safety).explanation);
    if (f.breakdown && g.breakdown.contains(at)) return "What it is made of";
    if (f.app && g.icon.contains(at)) return QString::fromStdString(Present::appIconHelp(*f.app));
    if (f.frees && g.size.contains(at)) return QString::fromStdString(Present::freesHelp(f.bytes, *f.frees));
    return {};
}

// The view.

FindingList::FindingList(AppModel& model, QWidget* parent)
    : ButtonRowsView(parent), model_(model), rows_(model), delegate_(model, *this) {
    setModel(&rows_);
    setItemDelegate(&delegate_);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Base, Style::windowBackground());
    setPalette(p);
    viewport()->setAutoFillBackground(true);
    setAccessibleName("Findings");
    partAt = [this](int row, QPoint at) { return partOf(row, at); };
    press = [this](int row, int part) { pressPart(row, part); };
    buttons = [this](int row) { return buttonsOf(row); };
    menu = [this](int row, QMenu& menu) { fillRowMenu(row, menu); };
    help = [this](int row, QPoint at) { return delegate_.helpAt(row, at); };
    // Ticking anywhere redraws the boxes and links; the rows themselves stay.
    model_.bind(this, {AppModel::Group::selection, AppModel::Group::result},
                [this] { viewport()->update(); });
}

void FindingList::setSections(std::vector<FindingSection> sections) {
    rows_.setSections(std::move(sections));
}

std::string FindingList::home() const {
    return model_.shownHome();
}

QRect FindingList::checkboxRect(int row) const {
    if (row < 0 || row >= rows_.rowCount()) return {};
    const Row& r = rows_.row(row);
    if (r.kind != Kind::finding || !r.finding->isActionable()) return {};
    return rowGeometry(visualRect(rows_.index(row)), *r.finding).checkbox;
}

QRect FindingList::linkRect(int row) const {
    if (row < 0 || row >= rows_.rowCount() || model_.readOnly()) return {};
    const Row& r = rows_.row(row);
    if (r.kind != Kind::header) return {};
    const auto& s = rows_.section(r.section);
    return headerGeometry(visualRect(rows_.index(row)), s, r.section == 0, headerStateOf(s, model_)).link;
}

QRect FindingList::breakdownRect(int row) const {
    if (row < 0 || row >= rows_.rowCount()) return {};
    const Row& r = rows_.row(row);
    if (r.kind != Kind::finding || !r.finding->breakdown) return {};
    return rowGeometry(visualRect(rows_.index(row)), *r.finding).breakdown;
}

void FindingList::toggleRow(int row) {
    const Row& r = rows_.row(row);
    if (r.kind == Kind::finding) model_.toggle(*r.finding);
}

void FindingList::pressLink(int row) {
    const Row& r = rows_.row(row);
    if (r.kind != Kind::header) return;
    const auto state = headerStateOf(rows_.section(r.section), model_);
    std::vector<Finding> actionable;
    actionable.reserve(state.actionable.size());
    for (const Finding* f : state.actionable) actionable.push_back(*f);
    model_.select(actionable, !state.allTicked);
}

void FindingList::showBreakdown(int row) {
    const Row& r = rows_.row(row);
    if (r.kind != Kind::finding || !r.finding->breakdown) return;
    const QRect anchor = breakdownRect(row);
    BreakdownView::popover(r.finding->title, *r.finding->breakdown,
                           QRect(viewport()->mapToGlobal(anchor.topLeft()), anchor.size()), this);
}

int FindingList::partOf(int row, QPoint at) const {
    if (checkboxRect(row).adjusted(-4, -4, 4, 4).contains(at)) return checkbox;
    if (linkRect(row).contains(at)) return link;
    if (breakdownRect(row).adjusted(-2, -2, 2, 2).contains(at)) return breakdown;
    return -1;
}

void FindingList::pressPart(int row, int part) {
    if (row < 0 || row >= rows_.rowCount()) return;
    if (part == checkbox) toggleRow(row);
    if (part == link) pressLink(row);
    if (part == breakdown) showBreakdown(row);
}

std::vector<ButtonRowsView::Button> FindingList::buttonsOf(int row) const {
    std::vector<Button> out;
    if (row < 0 || row >= rows_.rowCount()) return out;
    const Row& r = rows_.row(row);
    if (r.kind == Kind::header) {
        const auto state = headerStateOf(rows_.section(r.section), model_);
        if (!state.actionable.empty() && !model_.readOnly())
            out.push_back({link, Style::qt(Present::groupLink(state.allTicked))});
        return out;
    }
    const Finding& f = *r.finding;
    if (f.isActionable() && !model_.readOnly())
        out.push_back({checkbox, Style::qt(Present::tickAction(model_.isSelected(f.id)))});
    if (f.breakdown) out.push_back({breakdown, Style::qt(Present::breakdownAction)});
    return out;
}

void FindingList::fillRowMenu(int row, QMenu& menu) {
    if (rows_.row(row).kind != Kind::finding) return;
    // A copy: the menu's actions may outlive the rows (an exclusion rebuilds them).
    const Finding f = *rows_.row(row).finding;
    if (!f.paths.empty()) {
        menu.addAction("Show in Finder", [path = f.paths.front()] { Desktop::reveal(path); });
        menu.addAction("Copy Path", [text = Present::copiedPaths(f)] { Desktop::copy(text); });
    }
    if (auto command = Present::copiedCommand(f))
        menu.addAction("Copy Command", [text = *command] { Desktop::copy(text); });
    menu.addSeparator();
    menu.addAction("Never Propose This", [this, f] { model_.exclude(f); });
}

}  // namespace brimvale
