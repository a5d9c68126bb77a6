/*
 * Shows free space over the kept scans as a chart, and below it what changed between an earlier
 * scan and the latest. Nothing is patched in place: render() empties the page and builds the chart
 * and the comparison again from the model's history. The baseline lives in the model, while the
 * choice between folders and findings lives in the view, so both outlast the widgets that set
 * them. A choice in the picker goes to the model; the folders switch calls render() directly. The
 * code relies on the history running from oldest to latest.
 */
#include "panes/history_view.hpp"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGraphicsLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineSeries>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <limits>
#include <vector>

#include "model/app_model.hpp"
#include "panes/pane_kit.hpp"
#include "present/history_compare.hpp"
#include "present/text.hpp"
#include "widgets/button_rows.hpp"
#include "widgets/card.hpp"
#include "widgets/desktop.hpp"
#include "widgets/empty_state.hpp"
#include "widgets/pane_header.hpp"
#include "widgets/style.hpp"

namespace brimvale {

namespace {

// One line of a column: the folder or finding, its sizes, and the difference. A folder's line has
// a menu to reveal it, which the keyboard reaches too: Tab to the line, then the Menu key or
// Shift+F10.
class ChangeRow : public QWidget {
  public:
    ChangeRow(const Change& change, const QColor& colour) : change_(change) {
        setAccessibleName(QString::fromStdString(change.title));
        // Only a folder's line takes the focus, as showMenu() offers nothing for a finding; Tab
        // passes over the others.
        if (HistoryCompare::isFolder(change_)) setFocusPolicy(Qt::StrongFocus);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(kFocusRoom, kFocusRoom, kFocusRoom, kFocusRoom);
        row->setSpacing(8);
        auto* text = new QVBoxLayout;
        text->setSpacing(1);
        // Elided in the middle, so that a long title keeps both its start and its end. The stretch
        // below gives the text the spare width and leaves the difference at its natural size.
        text->addWidget(new ElidedLabel(QString::fromStdString(change.title), Style::font(Style::Text::body),
                                        Style::primary(), Qt::ElideMiddle));
        text->addWidget(Style::label(QString::fromStdString(HistoryCompare::sizes(change)),
                                     Style::Text::caption, Style::secondary()));
        row->addLayout(text, 1);
        QLabel* delta = Style::label(QString::fromStdString(HistoryCompare::difference(change)),
                                     Style::Text::callout, colour, QFont::DemiBold);
        row->addWidget(delta, 0, Qt::AlignTop);
    }

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override {
        // Asked for by key, the menu opens at the line's lower left corner, since the pointer may
        // be somewhere else entirely.
        if (event->reason() == QContextMenuEvent::Keyboard)
            showMenu(mapToGlobal(rect().bottomLeft()), true);
        else
            showMenu(event->globalPos(), false);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (opensMenu(*event)) {
            showMenu(mapToGlobal(rect().bottomLeft()), true);
            return;
        }
        // Other keys go to the base class, which leaves them unaccepted so that the parent widgets
        // get their turn.
        QWidget::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        if (!hasFocus()) return;
        QPainter painter(this);
        RowDelegate::paintFocus(painter, rect());
    }

  public:
    // Room around the line for the focus drawn about it.
    static constexpr int kFocusRoom = 4;

  private:
    void showMenu(QPoint at, bool fromKeyboard) {
        if (!HistoryCompare::isFolder(change_)) return;
        QMenu menu(this);
        QAction* reveal = menu.addAction("Show in Finder", [path = change_.id] { Desktop::reveal(path); });
        // Opened by key, the menu starts with its entry highlighted, so that Return alone runs it.
        if (fromKeyboard) menu.setActiveAction(reveal);
        menu.exec(at);
    }

    Change change_;
};

QWidget* labelled(std::string_view symbol, const QString& text, Style::Text style, const QColor& colour,
                  std::optional<QFont::Weight> weight = std::nullopt) {
    auto* w = new QWidget;
    QHBoxLayout* row = rowLayout(6);
    w->setLayout(row);
    // The symbol is as high as a line of text in the same font, so the two match whatever style is
    // passed.
    row->addWidget(symbolLabel(symbol, QFontMetrics(Style::font(style)).height(), colour));
    QLabel* label = Style::label(text, style, colour, weight);
    label->setWordWrap(true);
    row->addWidget(label, 1);
    return w;
}

// A scan's point mark by the room its nearest neighbour leaves: ringed in white where the ring
// stays clear of the next mark, a smaller plain dot where scans crowd, and none where they nearly
// touch, so that crowded scans read as the line they make rather than a smear of rings.
struct PointMark {
    double radius = 0;
    bool ringed = false;
};

// Room is the distance in pixels to the nearer neighbour. At 16 or more the mark is ringed with
// radius 4; from 6 up to 16 it is a quarter of the room, held to 3 at most: 10 gives 2.5, and 14
// gives 3 rather than 3.5. Below 6 the radius stays 0, which the caller takes as no mark.
PointMark pointMark(double room) {
    if (room >= 16) return {4, true};
    if (room >= 6) return {std::clamp(room / 4, 1.5, 3.0), false};
    return {};
}

// The chart with a point mark on every scan, drawn over the plot rather than in it: the plot
// clips what it draws at its edges, which would cut the first and last marks in half.
class PointMarksView : public QChartView {
  public:
    PointMarksView(QChart* chart, QXYSeries* series, QColor colour)
        : QChartView(chart), series_(series), colour_(colour) {}

  protected:
    void drawForeground(QPainter* painter, const QRectF& rect) override {
        QChartView::drawForeground(painter, rect);
        // The positions are worked out anew at each paint, so the marks follow the plot when the
        // view is resized. They go from the series' values to the chart and on to the scene,
        // because the foreground is painted in scene coordinates. All are gathered first, as a
        // mark's size depends on the point after it as well as the one before.
        std::vector<QPointF> at;
        for (const QPointF& point : series_->points())
            at.push_back(chart()->mapToScene(chart()->mapToPosition(point, series_)));
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setBrush(colour_);
        for (std::size_t i = 0; i < at.size(); ++i) {
            // A single scan has no neighbour, so its room stays infinite and it gets the full
            // ringed mark. The first and last scans are measured against their one neighbour.
            double room = std::numeric_limits<double>::infinity();
            if (i > 0) room = std::min(room, QLineF(at[i - 1], at[i]).length());
            if (i + 1 < at.size()) room = std::min(room, QLineF(at[i], at[i + 1]).length());
            const PointMark mark = pointMark(room);
            if (mark.radius <= 0) continue;
            painter->setPen(mark.ringed ? QPen(Qt::white, 1.5) : QPen(Qt::NoPen));
            painter->drawEllipse(at[i], mark.radius, mark.radius);
        }
        painter->restore();
    }

  private:
    // Owned by the chart, which the view owns in turn, so it lasts as long as the view paints.
    QXYSeries* series_;
    QColor colour_;
};

// Date counts seconds, while Qt's date axis counts milliseconds since the epoch: 60 becomes
// 60,000.
qint64 milliseconds(Date date) {
    return date.seconds * 1000;
}

}  // namespace

HistoryView::HistoryView(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      clear_(new QPushButton("Clear History")),
      body_(new QStackedWidget),
      empty_(new EmptyState),
      page_(new PanePage(20)) {
    setAccessibleName(Style::qt(Panes::title(Pane::history)));
    clear_->setStyleSheet("QPushButton { color: #e8362c; }");
    connect(clear_, &QPushButton::clicked, this, [this] { model_.clearHistory(); });
    empty_->set("chart.line.uptrend.xyaxis", "No scan kept yet",
                "Each scan is kept from now on. After the second one, this page shows what grew in between.");
    body_->addWidget(empty_);
    body_->addWidget(page_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new PaneHeader(
        Pane::history, "Free space scan after scan, and what grew or shrank in between.", clear_));
    layout->addWidget(divider());
    layout->addWidget(body_, 1);
    // Bound last: render() uses the pages and the button set up above.
    model_.bind(this, {AppModel::Group::history}, [this] { render(); });
}

// Only hands the choice to the model. Nothing is drawn here; render() reads the baseline back
// through historyBaseline().
void HistoryView::setBaseline(std::optional<Date> date) {
    model_.compareHistory(date);
}

// The model knows nothing of this choice, so no change of its own would redraw the page: render()
// has to be called here.
void HistoryView::setShowFolders(bool on) {
    showFolders_ = on;
    render();
}

void HistoryView::render() {
    const std::vector<HistoryEntry>& history = model_.history();
    clear_->setVisible(!history.empty());
    // The early return also guards chart(), which takes the first and last entries and so needs at
    // least one.
    if (history.empty()) {
        body_->setCurrentWidget(empty_);
        return;
    }
    body_->setCurrentWidget(page_);
    // The page is emptied before it is filled, or each render would add a second chart and
    // comparison below the first.
    page_->clear();
    QVBoxLayout* col = page_->column();
    col->addWidget(chart());
    // The pair points into the model's history, so subtracting data() from the earlier entry's
    // address gives its index. Copies of the entries would break that. Both scans must have their
    // details before the columns can be worked out; until then comparison() shows a loading line.
    if (const auto pair = HistoryCompare::pair(history, model_.historyBaseline())) {
        // The earlier scan's items and folders are read when it is picked.
        const bool detailed = model_.historyDetailed(static_cast<std::size_t>(pair->old - history.data())) &&
                              model_.historyDetailed(history.size() - 1);
        col->addWidget(comparison(*pair->old, *pair->latest, pair->choices, detailed));
    } else
        col->addWidget(labelled("info.circle", "One scan so far. Scan again later to see what grew.",
                                Style::Text::body, Style::secondary()));
    col->addStretch(1);
    page_->reveal();
}

QWidget* HistoryView::chart() {
    const std::vector<HistoryEntry>& history = model_.history();
    // The same points go into two series: one is drawn as the line, the other is the upper edge of
    // the filled area. The floor runs along 0 beneath them, with a point for each scan.
    auto* line = new QLineSeries;
    auto* edge = new QLineSeries;
    auto* floor = new QLineSeries;
    for (const HistoryEntry& e : history) {
        const QPointF point(static_cast<double>(milliseconds(e.date)), HistoryCompare::gigabytes(e.free));
        line->append(point);
        edge->append(point);
        floor->append(point.x(), 0);
    }
    // The area is a fill only: its pen would outline it along the axis and up both ends.
    auto* area = new QAreaSeries(edge, floor);
    // The area series draws its two edges but does not own them.
    edge->setParent(area);
    floor->setParent(area);
    const QColor accent = Style::accent();
    area->setBrush(Style::withAlpha(accent, 0.15));
    area->setPen(Qt::NoPen);
    area->setName("Free");
    line->setPen(QPen(accent, 2));

    auto* chart = new QChart;
    // Series are drawn in the order they are added, so the line comes after the area to lie on top
    // of it.
    chart->addSeries(area);
    chart->addSeries(line);
    chart->legend()->hide();
    chart->setBackgroundVisible(false);
    chart->setMargins(QMargins(0, 0, 0, 0));
    chart->layout()->setContentsMargins(0, 0, 0, 0);

    auto* x = new QDateTimeAxis;
    // Scans of one or two days apart are told apart by their time.
    qint64 first = milliseconds(history.front().date), last = milliseconds(history.back().date);
    if (first == last) {
        // One scan: a day on either side, so that its point stands in the middle.
        first -= 86'400'000;
        last += 86'400'000;
    } else {
        // The first and last marks stand clear of the axes.
        const qint64 margin = (last - first) / 40;
        first -= margin;
        last += margin;
    }
    x->setRange(QDateTime::fromMSecsSinceEpoch(first), QDateTime::fromMSecsSinceEpoch(last));
    // Scans a day or two apart are told apart by their time.
    x->setFormat(last - first < 3 * 86'400'000 ? "MMM d, HH:mm" : "MMM d");
    // One tick for each scan, but no fewer than 2, the least the axis takes, and no more than 6,
    // so that the labels have room: 1 scan gives 2 ticks, 4 give 4, and 30 give 6.
    x->setTickCount(std::min<int>(6, std::max<int>(2, static_cast<int>(history.size()))));
    x->setLabelsFont(Style::font(Style::Text::caption));
    x->setGridLineColor(Style::withAlpha(Style::separator(), 0.5));
    auto* y = new QValueAxis;
    const double top = HistoryCompare::chartTop(history);
    y->setRange(0, top);
    // Marks at round steps from 0, whole gigabytes cut toward zero.
    y->setTickType(QValueAxis::TicksDynamic);
    y->setTickAnchor(0);
    y->setTickInterval(HistoryCompare::tickStep(top));
    y->setLabelFormat("%d GB");
    y->setLabelsFont(Style::font(Style::Text::caption));
    y->setGridLineColor(Style::withAlpha(Style::separator(), 0.5));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    // An axis has to belong to the chart before a series can be attached to it. Both series share
    // the same two axes; otherwise the line and the area would be scaled apart.
    for (QAbstractSeries* s : chart->series()) {
        s->attachAxis(x);
        s->attachAxis(y);
    }

    auto* view = new PointMarksView(chart, line, accent);
    view->setRenderHint(QPainter::Antialiasing);
    view->setFixedHeight(200);
    view->setBackgroundBrush(Qt::NoBrush);
    view->setFrameShape(QFrame::NoFrame);
    view->setAccessibleName("Free space");

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(Style::label("Free space", Style::Text::title3, Style::primary(), QFont::DemiBold));
    column->addWidget(view);
    return new Card(content, 18);
}

QWidget* HistoryView::comparison(const HistoryEntry& old, const HistoryEntry& latest,
                                 const std::vector<const HistoryEntry*>& earlier, bool detailed) {
    auto* w = new QWidget;
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    QHBoxLayout* top = rowLayout(10);
    top->addWidget(
        Style::label("Latest scan compared with", Style::Text::title3, Style::primary(), QFont::DemiBold));
    auto* picker = new QComboBox;
    picker->setAccessibleName("Compared with");
    picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Each entry carries its scan's seconds as data, and the scan is found again by them rather
    // than by its text or place. The type has to be the same when storing and when looking up.
    for (const HistoryEntry* e : earlier)
        picker->addItem(QString::fromStdString(Present::dateAndTime(e->date)),
                        QVariant::fromValue<qlonglong>(e->date.seconds));
    picker->setCurrentIndex(picker->findData(QVariant::fromValue<qlonglong>(old.date.seconds)));
    // activated comes only from the user's own choice, so setting the index in code does not send
    // a baseline to the model.
    connect(picker, &QComboBox::activated, this,
            [this, picker](int index) { setBaseline(Date{picker->itemData(index).toLongLong()}); });
    top->addWidget(picker);
    top->addStretch(1);
    auto* show = new Segmented({{"Folders", {}}, {"Findings", {}}}, showFolders_ ? 0 : 1);
    show->setAccessibleName("Show");
    // The index follows the order of the labels given above: 0 is folders, 1 is findings.
    connect(show, &Segmented::chosen, this, [this](int index) { setShowFolders(index == 0); });
    top->addWidget(show);
    column->addLayout(top);

    const HistoryCompare::Summary summary = HistoryCompare::summary(old, latest);
    const QColor tone = Style::tint(summary.less ? Tint::orange : Tint::green);
    column->addWidget(labelled(summary.less ? "arrow.down.right.circle.fill" : "arrow.up.right.circle.fill",
                               QString::fromStdString(summary.text), Style::Text::body, tone));

    // Stops short of the columns, which need the details of both scans. The picker and the summary
    // are already in place, so another scan can be picked meanwhile.
    if (!detailed) {
        column->addWidget(Style::label("Loading…", Style::Text::body, Style::secondary()));
        return w;
    }
    const auto home = model_.homeFolder();
    const HistoryCompare::Columns columns = HistoryCompare::columns(old, latest, showFolders_, home);
    if (columns.nothing)
        column->addWidget(
            Style::label("Nothing changed by 50 MB or more.", Style::Text::body, Style::secondary()));
    // A side without changes gets no card, and the other then takes the whole width. Aligned to
    // the top, a short card keeps its own height beside a long one. The method is called through
    // `this` because the local layout `column` hides its name.
    QHBoxLayout* cards = rowLayout(14);
    if (!columns.grew.empty())
        cards->addWidget(this->column("Grew", "arrow.up", Style::tint(Tint::orange), columns.grew), 1,
                         Qt::AlignTop);
    if (!columns.shrank.empty())
        cards->addWidget(this->column("Shrank", "arrow.down", Style::tint(Tint::green), columns.shrank), 1,
                         Qt::AlignTop);
    column->addLayout(cards);
    return w;
}

QWidget* HistoryView::column(const QString& title, std::string_view symbol, const QColor& colour,
                             const std::vector<Change>& changes) {
    // The lines keep room around them for their focus, out of the card's padding: their text stands
    // where the heading's does, 8 apart.
    constexpr int room = ChangeRow::kFocusRoom;
    auto* content = new QWidget;
    auto* list = new QVBoxLayout(content);
    // With a room of 4, the card's padding is 14 and each line adds 4 of its own, so text stands
    // 18 from the card's edge. The heading gets the same 4 at its sides, and the list 4 at its
    // top. At the bottom the last line's own margin makes up the 18. Below the heading, a spacing
    // of 4 and the first line's margin of 4 make the 8. Change kFocusRoom and these sums still
    // hold, as long as it stays at 8 or less.
    list->setContentsMargins(0, room, 0, 0);
    list->setSpacing(0);
    QWidget* heading =
        labelled(symbol, QString::fromStdString(HistoryCompare::heading(title.toStdString(), changes.size())),
                 Style::Text::headline, colour, QFont::DemiBold);
    heading->setContentsMargins(room, 0, room, 0);
    list->addWidget(heading);
    list->addSpacing(8 - room);
    for (const Change& c : changes) list->addWidget(new ChangeRow(c, colour));
    return new Card(content, 18 - room);
}

}  // namespace brimvale
