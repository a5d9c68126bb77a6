/*
 * Lists the applications of the current result as hand-painted rows, each with a button that asks
 * to uninstall it. Rows are positions in the result, not copies: render() sorts them into
 * ordered_, narrows them by filter, search and time, and hands the rest to AppRows, which looks
 * each application up in the model when asked. AppDelegate measures an unshown row of real widgets
 * and uses those rectangles for painting, pressing and help alike. A new result must first clear
 * sorted_, because ordered_ still holds positions in the old one.
 */
#include "panes/apps_pane.hpp"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <memory>

#include "model/app_model.hpp"
#include "model/format.hpp"
#include "widgets/desktop.hpp"
#include "widgets/empty_state.hpp"
#include "widgets/icons.hpp"
#include "widgets/pane_header.hpp"
#include "widgets/style.hpp"

namespace brimvale {

namespace {

constexpr Present::AppFilter kFilters[] = {Present::AppFilter::all, Present::AppFilter::unused,
                                           Present::AppFilter::noRecord};
// The combo box is filled in this order, so an index in it is an index here. The first entry must
// be the order the pane starts with, as the box shows its first entry until another is chosen.
constexpr Present::AppOrder kOrders[] = {Present::AppOrder::size, Present::AppOrder::used,
                                         Present::AppOrder::name};
constexpr int kAppsIcon = 36;
constexpr int kNameGap = 6;
constexpr int kBadgeRadius = 7;

// The source of an application on a grey capsule.
class SourceBadge : public QLabel {
  public:
    explicit SourceBadge(AppSource source) : QLabel(Style::qt(AppSources::text(source))) {
        setFont(Style::font(Style::Text::caption2, QFont::Medium));
        // paintRow() repeats these margins around the painted text and badgeWidth() takes its
        // width from this label, so they must change together.
        setContentsMargins(6, 1, 6, 1);
        setStyleSheet(
            QString("QLabel { background: %1; border-radius: %3px; color: %2; }")
                .arg(Style::quaternary().name(QColor::HexArgb), Style::secondary().name(QColor::HexArgb))
                .arg(kBadgeRadius));
    }
};

// An application's row as widgets, laid out once per width: where the painted parts go.
struct AppRowWidgets {
    QWidget row;
    QLabel* icon = new QLabel;
    QLabel* name = Style::label("Name", Style::Text::body, Style::primary(), QFont::Medium);
    QLabel* bundle = Style::label("com.example.name", Style::Text::caption, Style::tertiary());
    QLabel* opened = Style::label("Opened today", Style::Text::callout, Style::secondary());
    QLabel* related = Style::label("0 related, 0 KB", Style::Text::caption, Style::tertiary());
    QLabel* total = Style::label("0 KB", Style::Text::body, Style::primary(), QFont::DemiBold);
    QPushButton* uninstall = new QPushButton("Uninstall…");

    AppRowWidgets() {
        auto* line = new QHBoxLayout(&row);
        line->setContentsMargins(12, 4, 12, 4);
        line->setSpacing(12);
        icon->setFixedSize(kAppsIcon, kAppsIcon);
        line->addWidget(icon);
        auto* names = new QHBoxLayout;
        names->setSpacing(kNameGap);
        names->addWidget(name);
        names->addWidget(Style::label("1.0", Style::Text::caption, Style::secondary()));
        names->addWidget(new SourceBadge(AppSource::other));
        names->addStretch(1);
        auto* identity = new QVBoxLayout;
        identity->setSpacing(2);
        identity->addLayout(names);
        bundle->setFont(Style::monospaced(Style::Text::caption));
        identity->addWidget(bundle);
        line->addLayout(identity, 1);
        line->addSpacing(12);
        auto* use = new QVBoxLayout;
        use->setSpacing(2);
        use->addWidget(opened);
        use->addWidget(related);
        line->addLayout(use);
        // Real sizes are longer than the sample text, so their room is fixed here instead of
        // following the label.
        total->setFixedWidth(92);
        line->addWidget(total);
        line->addWidget(uninstall);
    }
};

}  // namespace

// The rows.

AppRows::AppRows(const AppModel& model, QObject* parent) : QAbstractListModel(parent), model_(model) {}

void AppRows::show(std::vector<std::size_t> shown) {
    beginResetModel();
    shown_ = std::move(shown);
    endResetModel();
}

int AppRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

QVariant AppRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return QString::fromStdString(app(index.row()).name);
    return {};
}

// `row` must be below rowCount(); it is not checked here. The reference leads into the model's
// result or to the shared empty application, so copy whatever must outlive a change of the result.
const AppInfo& AppRows::app(int row) const {
    // Applications changed by an operation that has not announced it yet show as nothing.
    static const AppInfo none;
    const std::size_t at = shown_[static_cast<std::size_t>(row)];
    return model_.result() && at < model_.result()->apps.size() ? model_.result()->apps[at] : none;
}

// The delegate.

AppDelegate::AppDelegate(AppModel& model, AppRows& rows, ButtonRowsView& list)
    : RowDelegate(&list),
      model_(model),
      rows_(rows),
      list_(list),
      uninstall_(list, "Uninstall…"),
      height_(AppRowWidgets().row.sizeHint().height()) {}

// Every row has the same height, which the list relies on through setUniformItemSizes(true).
QSize AppDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {list_.viewport()->width(), height_};
}

const AppDelegate::Geometry& AppDelegate::geometry(int width) const {
    // A few widths kept: a window being resized goes through many.
    if (!geometries_.contains(width) && geometries_.size() >= 16) geometries_.clear();
    // A new width gets an empty entry that is filled below, so the layout runs once per width: at
    // 700, the second row painted finds its rectangles ready.
    auto [at, added] = geometries_.try_emplace(width);
    if (!added) return at->second;
    AppRowWidgets widgets;
    widgets.row.setGeometry(0, 0, width, height_);
    // The row is never shown, so no event lays it out; without this call the rectangles read below
    // would not be those of this width.
    widgets.row.layout()->activate();
    const auto rectOf = [&widgets](QWidget* w) {
        return QRect(w->mapTo(&widgets.row, QPoint(0, 0)), w->size());
    };
    Geometry& g = at->second;
    g.icon = rectOf(widgets.icon);
    // For the names and the last use, paintRow() takes only edges, tops and heights from here:
    // these widths belong to the sample texts.
    g.names = rectOf(widgets.name);
    g.bundle = rectOf(widgets.bundle);
    g.opened = rectOf(widgets.opened);
    g.related = rectOf(widgets.related);
    g.total = rectOf(widgets.total);
    g.button = rectOf(widgets.uninstall);
    return g;
}

int AppDelegate::badgeWidth(AppSource source) const {
    auto [at, added] = badges_.try_emplace(source, 0);
    if (added) at->second = SourceBadge(source).sizeHint().width();
    return at->second;
}

// A row out of range gives an empty rectangle, which contains no point, so callers can test a
// position without checking the row first. With a row at (14, 130) and its button at (600, 12)
// inside it, the result starts at (614, 142).
QRect AppDelegate::uninstallRect(int row) const {
    if (row < 0 || row >= rows_.rowCount()) return {};
    const QRect rect = list_.visualRect(rows_.index(row));
    return geometry(rect.width()).button.translated(rect.topLeft());
}

// Painting, the press and the list of buttons all ask here, so they agree about a row. `row` must
// be one of those shown.
bool AppDelegate::canUninstall(int row) const {
    return !rows_.app(row).isProtected && !model_.readOnly();
}

QString AppDelegate::helpAt(int row, QPoint at) const {
    if (!uninstallRect(row).contains(at)) return {};
    return Style::qt(Present::uninstallHelp(rows_.app(row).isProtected));
}

namespace {

// As wide as a label of the text would be.
int labelWidth(const QString& text, const QFont& font) {
    return QFontMetrics(font).boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignLeft, text).width();
}

}  // namespace

void AppDelegate::paintRow(QPainter& painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    const AppInfo& app = rows_.app(index.row());
    const QRect rect = option.rect;
    const Geometry& g = geometry(rect.width());
    const QPoint at = rect.topLeft();
    painter.fillRect(rect, Style::listBackground());
    painter.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1),
                     Style::withAlpha(Style::separator(), 0.5));
    // At its own size, where a label of it shows it.
    const QPixmap icon = Icons::fileIcon(app.path, kAppsIcon, painter.device()->devicePixelRatioF());
    painter.drawPixmap(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignLeft | Qt::AlignVCenter,
                                           icon.deviceIndependentSize().toSize(), g.icon.translated(at)),
                       icon);

    const QString opened = QString::fromStdString(Present::openedLine(app.lastUsed, model_.now()));
    const QString related = QString::fromStdString(Present::relatedLine(app));
    const QFont openedFont = Style::font(Style::Text::callout);
    const QFont relatedFont = Style::font(Style::Text::caption);
    // QRect::right() is the last pixel inside, so one more is the edge both lines end at. The
    // wider of them decides where the last use begins, and so what is left for the name.
    const int useRight = g.opened.right() + 1 + at.x();
    const int useLeft = useRight - std::max(QFontMetrics(openedFont).horizontalAdvance(opened),
                                            QFontMetrics(relatedFont).horizontalAdvance(related));

    // The name, its version and its source on one line, up to the gap before the last use. Where
    // they do not fit, the name shortens first, then the version; the source stays whole.
    const QRect names = g.names.translated(at);
    // 36 stays free before the last use. In a very narrow row the room stops at 0, so no rectangle
    // below gets a negative width from it.
    const int room = std::max(0, useLeft - 3 * 12 - names.left());
    const QFont nameFont = Style::font(Style::Text::body, QFont::Medium);
    const QFont versionFont = Style::font(Style::Text::caption);
    const QString name = QString::fromStdString(app.name);
    const QString version = QString::fromStdString(app.version);
    const int badge = badgeWidth(app.source);
    const int versionNeeds = version.isEmpty() ? 0 : labelWidth(version, versionFont) + kNameGap;
    const int nameNeeds = labelWidth(name, nameFont);
    // A short name can be narrower than its first three letters with an ellipsis. Taking the
    // smaller keeps the lower bound at or below the upper one, as std::clamp requires.
    const int shortestName = std::min(nameNeeds, labelWidth(name.left(3) + "…", nameFont));
    // With a room of 304, a badge of 50, a version 24 wide and a name that wants 250, the name
    // gets 304 - 50 - 6 - 30 = 218 and the version its full 24; 218 + 6 + 24 + 6 + 50 fills the
    // room. With a room of 100 and a shortest name of 40, the name stays at 40 and the version
    // gets 0.
    const int nameWidth = std::clamp(room - badge - kNameGap - versionNeeds, shortestName, nameNeeds);
    const int versionWidth = version.isEmpty() ? 0
                                               : std::clamp(room - nameWidth - kNameGap - badge - kNameGap, 0,
                                                            versionNeeds - kNameGap);
    // The shortest name and the source together can still exceed a tiny room; the clip keeps them
    // from running into the last use.
    painter.setClipRect(QRect(names.left(), rect.top(), room, rect.height()));
    int x = names.left();
    drawLine(painter, QRect(x, names.top(), nameWidth, names.height()), name, nameFont, Style::primary(),
             Qt::ElideRight);
    // An empty version has a width of 0, less than the ellipsis alone, so the test below skips it
    // and the source follows the name directly.
    x += nameWidth + kNameGap;
    // A version with no room for a letter and its ellipsis is left out.
    if (versionWidth >= labelWidth(version.left(1) + "…", versionFont)) {
        drawLine(painter, QRect(x, names.top(), versionWidth, names.height()), version, versionFont,
                 Style::secondary(), Qt::ElideRight);
        x += versionWidth + kNameGap;
    }
    const QRect source(x, names.top(), badge, names.height());
    Style::fillRounded(painter, QRectF(source), kBadgeRadius, Style::quaternary());
    painter.setFont(Style::font(Style::Text::caption2, QFont::Medium));
    painter.setPen(Style::secondary());
    painter.drawText(source.adjusted(6, 1, -6, -1), Qt::AlignLeft | Qt::AlignVCenter,
                     Style::qt(AppSources::text(app.source)));
    painter.setClipping(false);
    // Drawn without the clip, but shortened to the same room; cutting the middle keeps both ends
    // of the identifier readable.
    drawLine(painter, QRect(names.left(), g.bundle.top() + at.y(), room, g.bundle.height()),
             QString::fromStdString(app.bundleID), Style::monospaced(Style::Text::caption), Style::tertiary(),
             Qt::ElideMiddle);

    // The last use and what it keeps elsewhere, right-aligned against the size.
    const auto right = [&](const QRect& line, const QString& text, const QFont& font, const QColor& colour) {
        painter.setFont(font);
        painter.setPen(colour);
        // The rectangle reaches back to the row's left edge, so a text wider than the sample label
        // is not cut.
        painter.drawText(QRect(rect.left(), line.top() + at.y(), useRight - rect.left(), line.height()),
                         Qt::AlignRight | Qt::AlignVCenter, text);
    };
    right(g.opened, opened, openedFont, Style::secondary());
    right(g.related, related, relatedFont, Style::tertiary());
    painter.setFont(Style::font(Style::Text::body, QFont::DemiBold));
    painter.setPen(Style::primary());
    painter.drawText(g.total.translated(at), Qt::AlignRight | Qt::AlignVCenter,
                     QString::fromStdString(Format::bytes(app.totalBytes())));
    uninstall_.paint(painter, g.button.translated(at), canUninstall(index.row()),
                     list_.hovered(index.row(), 0), list_.held(index.row(), 0));
}

// The pane.

AppsPane::AppsPane(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      filters_(new QButtonGroup(this)),
      orders_(new QComboBox),
      body_(new QStackedWidget),
      list_(new ButtonRowsView),
      empty_(new EmptyState),
      rows_(model),
      delegate_(model, rows_, *list_) {
    setAccessibleName(Style::qt(Panes::title(Pane::applications)));
    auto* trailing = new QWidget;
    auto* controls = new QHBoxLayout(trailing);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(10);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    for (Present::AppFilter filter : kFilters) {
        auto* segment = new QPushButton(Style::qt(Present::text(filter)));
        segment->setCheckable(true);
        segment->setChecked(filter == filter_);
        segment->setAccessibleName("Show " + segment->text());
        filters_->addButton(segment, static_cast<int>(filter));
        segments->addWidget(segment);
    }
    controls->addLayout(segments);
    // Filled before the signal is connected: the first entry added becomes current at once, and
    // setOrder() would otherwise run while the pane is half built.
    for (Present::AppOrder order : kOrders) orders_->addItem(Style::qt(Present::text(order)));
    orders_->setAccessibleName("Sort by");
    controls->addWidget(Style::label("Sort by", Style::Text::callout, Style::secondary()));
    controls->addWidget(orders_);
    connect(filters_, &QButtonGroup::idClicked, this,
            [this](int id) { setFilter(static_cast<Present::AppFilter>(id)); });
    connect(orders_, &QComboBox::currentIndexChanged, this,
            [this](int index) { setOrder(kOrders[std::clamp(index, 0, 2)]); });

    list_->setModel(&rows_);
    list_->setItemDelegate(&delegate_);
    list_->setUniformItemSizes(true);
    list_->setAccessibleName(Style::qt(Panes::title(Pane::applications)));
    list_->setStyleSheet(
        QString("QListView { background: %1; padding: 10px 14px; }").arg(Style::windowBackground().name()));
    list_->partAt = [this](int row, QPoint at) { return delegate_.uninstallRect(row).contains(at) ? 0 : -1; };
    // partAt finds the button whether or not it is enabled, so the press asks again; for a
    // protected application or a read-only model it does nothing.
    list_->press = [this](int row, int) {
        if (delegate_.canUninstall(row)) model_.setUninstalling(rows_.app(row));
    };
    list_->buttons = [this](int row) {
        return std::vector<ButtonRowsView::Button>{{0, "Uninstall…", delegate_.canUninstall(row)}};
    };
    list_->help = [this](int row, QPoint at) { return delegate_.helpAt(row, at); };
    list_->menu = [this](int row, QMenu& menu) { fillMenu(row, menu); };
    empty_->set("square.grid.2x2", "No application", "Nothing matches this view.");
    body_->addWidget(list_);
    body_->addWidget(empty_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(
        new PaneHeader(Pane::applications, Style::qt(Panes::blurb(Pane::applications)), trailing));
    column->addWidget(divider());
    column->addWidget(body_, 1);

    // Another result can have as many applications as the last one, which the size test in
    // render() would not notice, so the kept order is dropped before rendering.
    model_.bind(this, {AppModel::Group::result}, [this] {
        sorted_.reset();
        render();
    });
    model_.bind(this, {AppModel::Group::search}, [this] { render(); });
}

// Can be called from outside the buttons too, so it also checks the matching segment. That does
// not call it again, because idClicked is emitted for clicks and not for setChecked().
void AppsPane::setFilter(Present::AppFilter filter) {
    filter_ = filter;
    if (QAbstractButton* b = filters_->button(static_cast<int>(filter))) b->setChecked(true);
    render();
}

// When the index differs, the box emits its signal and this method runs once more inside itself
// with the same order; that inner call finds the index equal and goes no deeper. Setting order_
// first makes both passes render the same rows.
void AppsPane::setOrder(Present::AppOrder order) {
    order_ = order;
    const int index =
        static_cast<int>(std::find(std::begin(kOrders), std::end(kOrders), order) - std::begin(kOrders));
    if (orders_->currentIndex() != index) orders_->setCurrentIndex(index);
    render();
}

std::vector<std::string> AppsPane::shownPaths() const {
    std::vector<std::string> out;
    for (int i = 0; i < rows_.rowCount(); ++i) out.push_back(rows_.app(i).path);
    return out;
}

// Without a result, without applications or with a filter that matches none, the rows end up empty
// and the empty page is shown.
void AppsPane::render() {
    // The size test below covers applications removed before the model has announced it: with 12
    // positions kept and 11 applications left, one position would lie past the end, so they are
    // sorted again.
    const auto& result = model_.result();
    if (!result) {
        rows_.show({});
    } else {
        // Sorted again only for another order or another result; a letter typed filters.
        if (!sorted_ || *sorted_ != order_ || ordered_.size() != result->apps.size())
            ordered_ = Present::appOrder(result->apps, order_);
        sorted_ = order_;
        rows_.show(Present::appsShown(result->apps, ordered_, filter_, model_.search(), model_.now()));
    }
    body_->setCurrentWidget(rows_.rowCount() == 0 ? static_cast<QWidget*>(empty_) : list_);
}

void AppsPane::fillMenu(int row, QMenu& menu) {
    // The result may change while the menu is open, so each action holds its own copy of the text
    // and not this reference.
    const AppInfo& app = rows_.app(row);
    menu.addAction("Show in Finder", [path = app.path] { Desktop::reveal(path); });
    menu.addAction("Copy Bundle Identifier", [id = app.bundleID] { Desktop::copy(id); });
}

}  // namespace brimvale
