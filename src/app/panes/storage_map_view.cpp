/*
 * Shows the folder the model has open as a treemap or a list, with breadcrumbs above it. A click
 * on a folder or a crumb calls openMap on the model, and render, bound to the map and result
 * groups, rebuilds the page from what the model holds. The body switches between the treemap, the
 * list and a waiting page for a folder whose children are not listed yet. The display mode lives
 * in mode_ and in QSettings. MapList paints its own lines and uses lineRect for drawing and for
 * hit testing, so the two agree.
 */
#include "panes/storage_map_view.hpp"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "model/app_model.hpp"
#include "model/format.hpp"
#include "panes/pane_kit.hpp"
#include "panes/treemap_view.hpp"
#include "present/map_cells.hpp"
#include "util/paths.hpp"
#include "widgets/desktop.hpp"
#include "widgets/icons.hpp"
#include "widgets/pane_header.hpp"
#include "widgets/style.hpp"

namespace brimvale {

namespace {

// The box margins and the columns of a line, in points. Symbol, name, size and chevron have fixed
// widths, and the bar takes what is left between name and size.
constexpr int kBoxX = 14;
constexpr int kBoxY = 10;
constexpr int kPadX = 12;
constexpr int kSymbol = 20;
constexpr int kName = 260;
constexpr int kSize = 92;
constexpr int kChevron = 10;
constexpr int kGap = 12;

int lineHeight() {
    // The content is as tall as the symbol or the text, whichever is taller, plus the 3 points
    // that paintEvent trims at top and bottom and 4 more of air: a font 16 high gives 20 + 6 + 4 =
    // 30.
    return std::max(kSymbol, QFontMetrics(Style::font(Style::Text::body)).height()) + 2 * 3 + 4;
}

// Each action has its own copy of the path: exec runs a nested event loop, during which the lines
// or cells that supplied the reference could be replaced.
void folderMenu(AppModel& model, const std::string& path, const QPoint& at, QWidget* parent) {
    QMenu menu(parent);
    menu.addAction("Show in Finder", [path] { Desktop::reveal(path); });
    menu.addAction("Copy Path", [path] { Desktop::copy(path); });
    menu.addSeparator();
    menu.addAction("Never Propose Anything in This Folder", [&model, path] { model.excludeFolder(path); });
    menu.exec(at);
}

}  // namespace

// The list.

MapList::MapList(std::function<void(const std::string&)> open,
                 std::function<void(const std::string&, const QPoint&)> menu, QWidget* parent)
    : QWidget(parent), open_(std::move(open)), menu_(std::move(menu)) {
    setMouseTracking(true);
    setAccessibleName("Folders");
}

void MapList::setLines(std::vector<Line> lines, std::int64_t largest) {
    lines_ = std::move(lines);
    largest_ = largest;
    updateGeometry();
    // The scroll area resizes this widget to its viewport, and the minimum height is what stops it
    // from squeezing the lines and makes it scroll instead.
    setMinimumHeight(sizeHint().height());
    update();
}

QSize MapList::sizeHint() const {
    // The 8 is the box's inner padding, 4 above the first line and 4 below the last. Three lines
    // of 30 need 90 + 20 + 8 = 118; an empty list keeps just the outer margins.
    return {400, static_cast<int>(lines_.size()) * lineHeight() + 2 * kBoxY + (lines_.empty() ? 0 : 8)};
}

QRect MapList::lineRect(std::size_t index) const {
    // Lines touch without a gap, so a point between the first and the last line is always on one
    // of them. The 4 is the upper padding of the box.
    return {kBoxX, kBoxY + 4 + static_cast<int>(index) * lineHeight(), width() - 2 * kBoxX, lineHeight()};
}

double MapList::barWidth(std::int64_t bytes, std::int64_t largest, double width) {
    // The largest entry fills the width and the others are in proportion: 50 of 200 in a width of
    // 300 gives 75. The inner max avoids a division by zero, and the outer one keeps a tiny or
    // empty folder visible as a sliver of 2 points.
    return std::max(
        2.0, static_cast<double>(bytes) * width / static_cast<double>(std::max<std::int64_t>(1, largest)));
}

std::optional<std::size_t> MapList::lineAt(const QPoint& at) const {
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (lineRect(i).contains(at)) return i;
    return std::nullopt;
}

void MapList::paintEvent(QPaintEvent*) {
    if (lines_.empty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double boxHeight = static_cast<double>(lines_.size()) * lineHeight() + 8;
    Style::fillRounded(painter, QRectF(kBoxX, kBoxY, width() - 2 * kBoxX, boxHeight), 8,
                       Style::listBackground());
    const QFont nameFont = Style::font(Style::Text::body);
    const QFont sizeFont = Style::monospaced(Style::Text::body);
    const qreal dpr = devicePixelRatioF();
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Line& line = lines_[i];
        const QRect r = lineRect(i).adjusted(kPadX, 3, -kPadX, -3);
        const int midY = r.center().y();
        // A line with a path can be opened. One without is drawn fainter, with another symbol and
        // no chevron, to match the mouse handlers, which ignore it.
        const bool drill = line.path.has_value();
        int left = r.left();
        const QColor symbolColour =
            drill && !line.name.starts_with(".") ? Style::accent() : Style::secondary();
        painter.drawPixmap(left, midY - 8,
                           Icons::pixmap(drill ? "folder.fill" : "doc.on.doc", 16, symbolColour, dpr));
        left += kSymbol + kGap;
        painter.setFont(nameFont);
        painter.setPen(drill ? Style::primary() : Style::secondary());
        const QRect name(left, r.top(), kName, r.height());
        painter.drawText(
            name, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(nameFont).elidedText(QString::fromStdString(line.name), Qt::ElideMiddle, kName));
        left += kName + kGap;
        // QRect::right() is the last column inside the rectangle, hence the + 1. In a widget 800
        // wide the content ends at 774, so the bar ends at 774 - 10 - 12 - 92 - 12 = 648; it
        // starts at 330, which leaves an area of 318.
        const int right = r.right() + 1 - kChevron - kGap - kSize - kGap;
        // In a narrow widget the fixed columns can use up the whole line, and the bar area is then
        // zero, not negative.
        const double area = std::max(0, right - left);
        Style::fillRounded(painter,
                           QRectF(left, midY - 4, std::min(area, barWidth(line.bytes, largest_, area)), 8), 4,
                           Style::withAlpha(Style::accent(), drill ? 0.75 : 0.35));
        painter.setFont(sizeFont);
        painter.setPen(drill ? Style::primary() : Style::secondary());
        painter.drawText(QRect(right + kGap, r.top(), kSize, r.height()), Qt::AlignRight | Qt::AlignVCenter,
                         QString::fromStdString(Format::bytes(line.bytes)));
        if (drill)
            painter.drawPixmap(r.right() + 1 - kChevron, midY - 5,
                               Icons::pixmap("chevron.right", kChevron, Style::tertiary(), dpr));
        // The hairline starts under the name, not the symbol, and the last line has none.
        if (i + 1 < lines_.size())
            painter.fillRect(
                QRectF(r.left() + kSymbol + kGap, lineRect(i).bottom() + 0.5, r.width() - kSymbol - kGap, 1),
                Style::withAlpha(Style::separator(), 0.5));
    }
}

void MapList::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The margins give no index and the line of loose files has no path; a click on either does
    // nothing.
    if (const auto i = lineAt(event->position().toPoint()); i && lines_[*i].path) open_(*lines_[*i].path);
}

void MapList::contextMenuEvent(QContextMenuEvent* event) {
    if (const auto i = lineAt(event->pos()); i && lines_[*i].path)
        menu_(*lines_[*i].path, event->globalPos());
}

// The pane.

QString StorageMapView::storedMode() {
    // With nothing stored yet, the pane starts as a treemap.
    return QSettings("Brimvale", "Brimvale").value("mapMode", "treemap").toString();
}

void StorageMapView::storeMode(const QString& mode) {
    QSettings("Brimvale", "Brimvale").setValue("mapMode", mode);
}

StorageMapView::StorageMapView(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      mode_(storedMode()),
      picker_(new Segmented({{"Treemap", "square.grid.3x3.topleft.filled"}, {"List", "list.bullet"}},
                            storedMode() == "treemap" ? 0 : 1)),
      total_(Style::label({}, Style::Text::title3, Style::primary(), QFont::DemiBold)),
      crumbs_(new QHBoxLayout),
      body_(new QStackedWidget),
      treemapPage_(new QWidget),
      treemap_(new TreemapView(
          [this](const std::string& p) { model_.openMap(p); },
          [this](const std::string& p, const QPoint& at) { folderMenu(model_, p, at, this); })),
      listPage_(nullptr),
      list_(new MapList([this](const std::string& p) { model_.openMap(p); },
                        [this](const std::string& p, const QPoint& at) { folderMenu(model_, p, at, this); })),
      waiting_(new QWidget),
      waitingText_(Style::label({}, Style::Text::body, Style::secondary())),
      waitingNote_(Style::label(MapCells::rootNote, Style::Text::footnote, Style::tertiary())) {
    setAccessibleName(Style::qt(Panes::title(Pane::map)));
    picker_->setAccessibleName("View");
    connect(picker_, &Segmented::chosen, this,
            [this](int index) { setMode(index == 0 ? "treemap" : "list"); });
    auto* trailing = new QWidget;
    auto* figures = new QHBoxLayout(trailing);
    figures->setContentsMargins(0, 0, 0, 0);
    figures->setSpacing(12);
    figures->addWidget(picker_);
    figures->addWidget(total_);

    auto* crumbRow = new QWidget;
    crumbRow->setLayout(crumbs_);
    // The row has no lower neighbour of its own inside the header, so the 10 points keep the
    // crumbs off the divider.
    crumbs_->setContentsMargins(20, 0, 20, 10);
    crumbs_->setSpacing(4);

    auto* treemapLayout = new QVBoxLayout(treemapPage_);
    treemapLayout->setContentsMargins(14, 14, 14, 14);
    treemapLayout->addWidget(treemap_);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(list_);
    scroll->viewport()->setAutoFillBackground(false);
    // QScrollArea::setWidget turns the widget's background filling on, so this has to come after
    // it.
    list_->setAutoFillBackground(false);
    // listPage_ is the scroll area around the list, since that is what the stack switches to; it
    // stays null until here.
    listPage_ = scroll;

    auto* spinner = new QProgressBar;
    // An empty range makes the bar a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(160, 6);
    waitingNote_->setWordWrap(true);
    waitingNote_->setMinimumWidth(460);
    waitingNote_->setAlignment(Qt::AlignHCenter);
    auto* wait = new QVBoxLayout(waiting_);
    wait->setSpacing(10);
    wait->addStretch(1);
    wait->addWidget(spinner, 0, Qt::AlignHCenter);
    wait->addWidget(waitingText_, 0, Qt::AlignHCenter);
    wait->addWidget(waitingNote_, 0, Qt::AlignHCenter);
    wait->addStretch(1);

    body_->addWidget(treemapPage_);
    body_->addWidget(listPage_);
    body_->addWidget(waiting_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new PaneHeader(
        Pane::map, "Where the space goes, folder by folder: your home folder, or any disk.", trailing));
    layout->addWidget(crumbRow);
    layout->addWidget(divider());
    layout->addWidget(body_, 1);

    using G = AppModel::Group;
    // Bound last, because render fills the crumbs and selects pages that must already be in the
    // stack.
    model_.bind(this, {G::map, G::result}, [this] { render(); });
}

QWidget* StorageMapView::shown() const {
    return body_->currentWidget();
}

std::string StorageMapView::current() const {
    // Without an opened path the map stands at its root.
    return model_.mapPath().value_or(model_.mapRoot());
}

void StorageMapView::setMode(const QString& mode) {
    // Set before render, which picks the page and the checked button from mode_.
    mode_ = mode;
    storeMode(mode);
    render();
}

void StorageMapView::render() {
    const std::string folder = current();
    const std::string& root = model_.mapRoot();
    const auto& result = model_.result();
    // Home comes from the scan result when there is one, so that it matches the tree the figures
    // are read from; otherwise the model names it.
    const std::string home = result ? result->home : model_.homeFolder();
    // A lasting empty vector for the reference below, so that neither branch copies the children.
    static const std::vector<FolderSizes::Child> none;
    const auto known = model_.treeChildren().find(folder);
    const std::vector<FolderSizes::Child>& children =
        known == model_.treeChildren().end() ? none : known->second;
    // Stays empty when there is no result or its tree lacks this folder, and figures is then given
    // the children alone.
    std::optional<std::int64_t> treeTotal;
    if (result)
        if (auto it = result->tree.find(folder); it != result->tree.end()) treeTotal = it->second;
    const MapCells::Figures figures = MapCells::figures(children, treeTotal);
    total_->setText(QString::fromStdString(Format::bytes(figures.total)));
    picker_->setChecked(mode_ == "treemap" ? 0 : 1);

    // A crumb's own click may have led here, so its button must survive until the event is over;
    // clearLayout deletes later.
    clearLayout(crumbs_);
    for (const MapCells::Crumb& crumb : MapCells::crumbs(folder, root, model_.mapRootName())) {
        if (crumb.path != root) crumbs_->addWidget(symbolLabel("chevron.right", 9, Style::tertiary()));
        QPushButton* link = linkButton(QString::fromStdString(crumb.name));
        // The crumb of the folder on show leads nowhere and is disabled.
        link->setEnabled(crumb.path != folder);
        // The path is copied into the lambda, as the crumb ends with the loop.
        connect(link, &QPushButton::clicked, this, [this, path = crumb.path] { model_.openMap(path); });
        crumbs_->addWidget(link);
    }
    crumbs_->addStretch(1);
    if (folder != root) {
        QPushButton* reveal = linkButton("Show in Finder");
        connect(reveal, &QPushButton::clicked, this, [folder] { Desktop::reveal(folder); });
        crumbs_->addWidget(reveal);
    }
    if (root != home) {
        QPushButton* back = linkButton("Back to Home Folder");
        connect(back, &QPushButton::clicked, this, [this] { model_.mapHome(); });
        crumbs_->addWidget(back);
    }

    // Shown now rather than on the next turn of the event loop: the row never flickers empty.
    for (int i = 0; i < crumbs_->count(); ++i)
        if (QWidget* w = crumbs_->itemAt(i)->widget()) w->show();

    // A folder missing from the map has not been listed, which differs from one listed with no
    // children: the latter goes on to the display below. The total and the crumbs are already up
    // to date by now, so the way back works while waiting.
    if (known == model_.treeChildren().end()) {
        waitingText_->setText(
            QString::fromStdString(MapCells::measuring(folder, root, model_.mapRootName())));
        waitingNote_->setVisible(folder == root);
        body_->setCurrentWidget(waiting_);
        return;
    }
    if (mode_ == "treemap") {
        treemap_->setCells(MapCells::cells(children, figures.rest));
        body_->setCurrentWidget(treemapPage_);
        return;
    }
    std::vector<MapList::Line> lines;
    for (const FolderSizes::Child& c : children)
        lines.push_back({std::string(Paths::lastComponent(c.path)), c.bytes, c.path});
    // What no child accounts for becomes a last line without a path, left out when it does not
    // exceed the threshold. Its name depends on whether there are child folders above it.
    if (figures.rest > MapCells::filesShownAbove)
        lines.push_back({MapCells::restName(!children.empty()), figures.rest, std::nullopt});
    list_->setLines(std::move(lines), figures.largest);
    body_->setCurrentWidget(listPage_);
}

}  // namespace brimvale
