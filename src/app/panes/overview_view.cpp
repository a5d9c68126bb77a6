/*
 * Shows the disk's state and the scan's results on a page that is thrown away and rebuilt whenever
 * the volume, the result or the findings change. render() clears the page, adds the disk card,
 * then adds either the invitation to scan or the result sections, and reveals the new widgets at
 * the end. The section builders return new widgets and keep no pointer to them, so there is
 * nothing to update in place. Findings are passed around as pointers into the model's own list,
 * which is why old lists must let go of them before the page is rebuilt. Clicks on cards and
 * buttons go straight to the model.
 */
#include "panes/overview_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>
#include <tuple>
#include <type_traits>
#include <vector>

#include "model/app_model.hpp"
#include "model/format.hpp"
#include "panes/pane_kit.hpp"
#include "present/overview_figures.hpp"
#include "present/safety_levels.hpp"
#include "present/text.hpp"
#include "widgets/card.hpp"
#include "widgets/disk_bar.hpp"
#include "widgets/pane_header.hpp"
#include "widgets/style.hpp"
#include "widgets/text_block.hpp"

namespace brimvale {

namespace {

// A card that acts as a plain button: the whole card answers a click.
class PressableCard : public Card {
  public:
    // The strong focus policy lets the card be reached with Tab as well as by clicking, which the
    // key handler below depends on.
    PressableCard(QWidget* content, int padding, std::function<void()> pressed)
        : Card(content, padding), pressed_(std::move(pressed)) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

  protected:
    // Acts on release and only inside the card, so a user can press, drag away and let go to
    // cancel. If the callback leads to a rebuild of the page, clearLayout() defers the deletion,
    // so this card still exists when the call returns.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) pressed_();
    }
    // Gives the keyboard the same action as a click while the card has focus.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) pressed_();
    }

  private:
    std::function<void()> pressed_;
};

// Columns of at least `minimum` points that share the width equally, as many as fit, counted
// from the width every time the layout is given one: never from an earlier width or from the
// cards' own minimum widths, so the order of resize events cannot change the count.
class CategoryGridLayout : public QLayout {
  public:
    // The margins are zero because arrange() uses the rectangle it is given without subtracting
    // any.
    CategoryGridLayout(int minimum, int spacing) : minimum_(minimum) {
        setContentsMargins(0, 0, 0, 0);
        setSpacing(spacing);
    }
    // The layout owns its items and has to delete them itself. The widgets inside belong to their
    // parent widget and aren't deleted here.
    ~CategoryGridLayout() override { qDeleteAll(items_); }

    void addItem(QLayoutItem* item) override { items_.push_back(item); }
    int count() const override { return static_cast<int>(items_.size()); }
    // Qt walks a layout by raising the index until it gets null, so an index past the end must
    // return null and not fail.
    QLayoutItem* itemAt(int index) const override {
        return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
    }
    // The caller owns the returned item. Later items move up by one place, so the cached layout is
    // invalidated.
    QLayoutItem* takeAt(int index) override {
        if (index < 0 || index >= count()) return nullptr;
        QLayoutItem* item = items_[static_cast<std::size_t>(index)];
        items_.erase(items_.begin() + index);
        invalidate();
        return item;
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    // Runs the same calculation as the real placement without moving anything, so the height
    // reported and the height used can't differ.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    // The height comes from heightForWidth alone: a minimum of one column's height would make
    // the page as tall as that under a scroll area.
    QSize minimumSize() const override {
        // Takes the tallest card's minimum and not the sum of the rows. The width is that of one
        // column, which lets the grid shrink until a single column is left.
        int height = 0;
        for (const QLayoutItem* item : items_) height = std::max(height, item->minimumSize().height());
        return {minimum_, height};
    }
    QSize sizeHint() const override { return minimumSize(); }
    // The base class records the rectangle; the cards are then placed in it.
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

  private:
    // The height the cards take at the rectangle's width; places them when asked to.
    int arrange(const QRect& rect, bool place) const {
        // A row of n columns has n - 1 gaps, so one gap is added to the width before dividing.
        // With a minimum of 230, a gap of 14 and a width of 1000, 1014 / 244 gives 4 columns, and
        // (1000 - 42) / 4 gives cells of 239; the 2 points lost to rounding stay free on the
        // right. At a width of 200 the division gives 0, so one column is forced and its cell is
        // 200, below the minimum.
        const int gap = spacing();
        const int columns = std::max(1, (rect.width() + gap) / (minimum_ + gap));
        const int cell = std::max(0, (rect.width() - (columns - 1) * gap) / columns);
        int y = rect.y();
        // Takes one row at a time. The last row may be short; its cards keep the common cell width
        // and don't spread out.
        for (std::size_t first = 0; first < items_.size(); first += static_cast<std::size_t>(columns)) {
            const std::size_t end = std::min(items_.size(), first + static_cast<std::size_t>(columns));
            int height = 0;
            for (std::size_t i = first; i < end; ++i) {
                const QLayoutItem* item = items_[i];
                // The row is as high as its tallest card at this cell width. Cards that wrap text
                // are asked for the height at that width, because their size hint needn't match
                // it.
                height = std::max(height, item->hasHeightForWidth() ? item->heightForWidth(cell)
                                                                    : item->sizeHint().height());
            }
            if (place)
                for (std::size_t i = first; i < end; ++i) {
                    // Position in the row gives the x offset: with cells of 239 and a gap of 14,
                    // the third card starts at 2 * 253 = 506.
                    const int column = static_cast<int>(i - first);
                    items_[i]->setGeometry(QRect(rect.x() + column * (cell + gap), y, cell, height));
                }
            y += height + gap;
        }
        // The loop adds a gap after the last row too, and it is taken off here. Two rows of 60
        // with a gap of 14 move y by 148, so the height is 134. With no items that subtraction
        // would give a negative height, so 0 is returned.
        return items_.empty() ? 0 : y - gap - rect.y();
    }

    int minimum_;
    std::vector<QLayoutItem*> items_;
};

// A filled dot of one colour.
class Dot : public QWidget {
  public:
    explicit Dot(QColor colour) : colour_(colour) { setFixedSize(9, 9); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Without a pen the circle has no outline, and the brush colour alone shows.
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour_);
        painter.drawEllipse(rect());
    }

  private:
    QColor colour_;
};

QColor swatchColour(OverviewFigures::Swatch swatch) {
    switch (swatch) {
        case OverviewFigures::Swatch::used:
            return Style::accent();
        case OverviewFigures::Swatch::plan:
            return Style::tint(Tint::green);
        case OverviewFigures::Swatch::purgeable:
            return Style::withAlpha(Style::accent(), 0.35);
        case OverviewFigures::Swatch::free:
            return Style::withAlpha(Style::primary(), 0.15);
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets a
    // compiler warn when a new enumerator isn't handled.
    return Style::accent();
}

QWidget* legendItem(const OverviewFigures::LegendItem& item) {
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new Dot(swatchColour(item.swatch)), 0, Qt::AlignVCenter);
    row->addWidget(Style::label(Style::qt(item.label), Style::Text::callout, Style::secondary()));
    QLabel* value = Style::label(QString::fromStdString(Format::bytes(item.bytes)), Style::Text::callout,
                                 Style::primary(), QFont::Medium);
    row->addWidget(value);
    return w;
}

// The alignment applies to the layout as a whole and not to the widgets in it. That is why start()
// also passes one with each widget it adds.
QWidget* column(int spacing, Qt::Alignment alignment = Qt::AlignLeft) {
    auto* w = new QWidget;
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->setAlignment(alignment);
    return w;
}

// The cast is unchecked, so this may be used only on widgets made by column(), whose layout is a
// QVBoxLayout.
QVBoxLayout* columnOf(QWidget* w) {
    return static_cast<QVBoxLayout*>(w->layout());
}

TextBlock* wrapped(const QString& text, Style::Text style, const QColor& colour) {
    auto* block = new TextBlock(Style::font(style), colour);
    block->setText(text);
    return block;
}

}  // namespace

// The page is created without a parent and gets one when it is added to the layout. It has to
// exist before bind(), since render() uses it at once.
OverviewView::OverviewView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), page_(new PanePage(22)) {
    setAccessibleName(Style::qt(Panes::title(Pane::overview)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(page_);
    using G = AppModel::Group;
    model_.bind(this, {G::volume, G::result, G::findings}, [this] { render(); });
}

void OverviewView::render() {
    // Clearing also makes the old finding list drop its pointers into the model's findings, which
    // may already have been replaced.
    page_->clear();
    QVBoxLayout* col = page_->column();
    col->addWidget(disk());
    const auto& result = model_.result();
    // Before a scan there is no result to read, so the page ends after the invitation. The
    // sections further down rely on this return; biggest() reads the result without a check of its
    // own.
    if (!result) {
        col->addWidget(start());
        col->addStretch(1);
        page_->reveal();
        return;
    }
    if (!result->fullDiskAccess) col->addWidget(accessBanner());
    for (const std::string& note : result->notes) {
        auto* line = new QWidget;
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        // Aligned to the top so that the symbol stays beside the first line when a long note
        // wraps.
        row->addWidget(symbolLabel("info.circle", 14, Style::secondary()), 0, Qt::AlignTop);
        row->addWidget(wrapped(QString::fromStdString(note), Style::Text::callout, Style::secondary()), 1);
        col->addWidget(line);
    }
    col->addWidget(tiers());
    col->addWidget(categories());
    col->addWidget(biggest());
    col->addStretch(1);
    page_->reveal();
}

QWidget* OverviewView::disk() {
    const VolumeInfo& volume = model_.volume();
    // Read once and given to both the bar and the legend, so the two show the same amount.
    const std::int64_t plan = model_.reclaimable(Pane::plan);
    QWidget* content = column(14);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    QWidget* names = column(2);
    QLabel* name =
        Style::label(QString::fromStdString(volume.name), Style::Text::headline, Style::secondary());
    columnOf(names)->addWidget(name);
    QLabel* free = Style::label(QString::fromStdString(Format::bytes(volume.free) + " free"),
                                Style::Text::title, Style::primary(), QFont::DemiBold);
    QFont big = free->font();
    big.setPixelSize(34);
    free->setFont(big);
    columnOf(names)->addWidget(free);
    QLabel* of = Style::label(QString::fromStdString("of " + Format::bytes(volume.total)),
                              Style::Text::title3, Style::secondary());
    // The total stands on the line of the volume's name (the row's first baseline), not on the
    // big figure's: both labels sit at the top, the one with the smaller ascent moved down.
    const int lower = name->fontMetrics().ascent() - of->fontMetrics().ascent();
    // At most one of the two margins is above zero. If the name's ascent is 13 and the total's is
    // 16, lower is -3 and the names move down by 3; with the values swapped, the total moves down
    // by 3.
    columnOf(names)->setContentsMargins(0, std::max(0, -lower), 0, 0);
    of->setContentsMargins(0, std::max(0, lower), 0, 0);
    top->addWidget(names, 0, Qt::AlignTop);
    top->addStretch(1);
    top->addWidget(of, 0, Qt::AlignTop);
    columnOf(content)->addLayout(top);

    auto* bar = new DiskBar(14);
    bar->set(volume, plan);
    columnOf(content)->addWidget(bar);

    auto* legend = new QHBoxLayout;
    legend->setSpacing(18);
    for (const auto& item : OverviewFigures::legend(volume, plan)) legend->addWidget(legendItem(item));
    legend->addStretch(1);
    columnOf(content)->addLayout(legend);
    // The note is left out when the volume has no purgeable space for it to explain.
    if (volume.purgeable > 0)
        columnOf(content)->addWidget(
            wrapped(OverviewFigures::purgeableNote, Style::Text::footnote, Style::tertiary()));
    return new Card(content, 18);
}

QWidget* OverviewView::start() {
    QWidget* content = column(14, Qt::AlignHCenter);
    columnOf(content)->setContentsMargins(0, 36, 0, 36);
    columnOf(content)->addWidget(symbolLabel("sparkle.magnifyingglass", 44, Style::accent()), 0,
                                 Qt::AlignHCenter);
    QLabel* title =
        Style::label("Find what fills this Mac", Style::Text::title2, Style::primary(), QFont::DemiBold);
    columnOf(content)->addWidget(title, 0, Qt::AlignHCenter);
    auto* text = new TextBlock(Style::font(Style::Text::body), Style::secondary());
    text->setText(
        "Applications you no longer open, what removed applications left behind, developer caches, "
        "Homebrew, Docker, AI models, hidden folders. The scan reads only, then proposes a plan.");
    text->setAlignment(Qt::AlignHCenter);
    // A centred item takes its own preferred width and not that of the card, so these limits keep
    // the wrapped text between 320 and 520 wide.
    text->setMaximumWidth(520);
    text->setMinimumWidth(320);
    columnOf(content)->addWidget(text, 0, Qt::AlignHCenter);
    auto* scan = new QPushButton("Scan This Mac");
    scan->setMinimumWidth(140);
    scan->setMinimumHeight(30);
    scan->setDefault(true);
    // A default button answers Return only in a dialog. The shortcut makes the key work in this
    // pane, even when the button doesn't have focus.
    scan->setShortcut(Qt::Key_Return);
    Style::makeProminent(scan);
    connect(scan, &QPushButton::clicked, this, [this] { model_.scan(false); });
    columnOf(content)->addWidget(scan, 0, Qt::AlignHCenter);
    return new Card(content, 18);
}

QWidget* OverviewView::accessBanner() {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(symbolLabel("lock.shield", 22, Style::tint(Tint::orange)), 0, Qt::AlignVCenter);
    QWidget* text = column(2);
    columnOf(text)->addWidget(Style::label("Some folders could not be read", Style::Text::headline));
    columnOf(text)->addWidget(wrapped(
        "Without Full Disk Access, macOS hides Mail, Messages, Safari, the Trash and the containers of other "
        "applications. After an update of Brimvale the switch can look on while access is gone: turn it off "
        "and "
        "on again, then scan again.",
        Style::Text::callout, Style::secondary()));
    // This condition and the one below are opposites, so the banner shows either the explanation
    // or the button that opens the settings.
    if (!model_.canOpenFullDiskAccessSettings())
        columnOf(text)->addWidget(
            wrapped(Style::qt(Present::noPrivacySettings), Style::Text::caption, Style::secondary()));
    row->addWidget(text, 1);
    if (model_.canOpenFullDiskAccessSettings()) {
        auto* open = new QPushButton("Open Privacy Settings");
        connect(open, &QPushButton::clicked, this, [this] { model_.openFullDiskAccessSettings(); });
        row->addWidget(open, 0, Qt::AlignVCenter);
    }
    return new Card(content, 18, Style::tint(Tint::orange));
}

QWidget* OverviewView::tiers() {
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    // Pointers into the model's findings: the plan may hold thousands.
    std::vector<const Finding*> plan;
    // The pointers are used within this call only. The cards made from them hold finished text and
    // a callback that captures just the view.
    for (const Finding& f : model_.findings())
        if (f.inPlan) plan.push_back(&f);
    for (const OverviewFigures::Tier& tier : OverviewFigures::tiers(plan)) {
        const SafetyLevels::Level& level = SafetyLevels::of(tier.safety);
        // A level without a tint falls back to the secondary text colour.
        const QColor colour = level.tint ? Style::tint(*level.tint) : Style::secondary();
        QWidget* content = column(6);
        auto* title = new QHBoxLayout;
        title->setSpacing(5);
        title->addWidget(symbolLabel(level.symbol, 13, colour));
        title->addWidget(
            Style::label(Style::qt(level.label), Style::Text::subheadline, colour, QFont::DemiBold));
        title->addStretch(1);
        columnOf(content)->addLayout(title);
        QLabel* total = Style::label(QString::fromStdString(Format::bytes(tier.bytes)), Style::Text::title,
                                     Style::primary(), QFont::DemiBold);
        QFont f = total->font();
        f.setPixelSize(26);
        total->setFont(f);
        columnOf(content)->addWidget(total);
        auto* line = new TextBlock(Style::font(Style::Text::caption), Style::secondary(), 3);
        line->setText(QString::fromStdString(OverviewFigures::tierLine(tier)));
        // Room for three lines is reserved whatever the text needs, so that a tier with a short
        // line doesn't end up with less height than its neighbours. With a line spacing of 14 that
        // is 42.
        line->setMinimumHeight(3 * QFontMetrics(Style::font(Style::Text::caption)).lineSpacing());
        columnOf(content)->addWidget(line);
        // The cards differ in what they show but share one target: each opens the plan, not a view
        // of its own tier.
        auto* card = new PressableCard(content, 18, [this] { model_.setPane(Pane::plan); });
        card->setAccessibleName(Style::qt(level.label));
        row->addWidget(card, 1);
    }
    return w;
}

QWidget* OverviewView::categories() {
    QWidget* w = column(10);
    columnOf(w)->addWidget(
        Style::label("Categories", Style::Text::title3, Style::primary(), QFont::DemiBold));
    auto* grid = new QWidget;
    grid->setAccessibleName("Categories");
    auto* cells = new CategoryGridLayout(230, 14);
    grid->setLayout(cells);
    // Every section's findings in one pass, none of them copied.
    std::array<std::vector<const Finding*>,
               std::tuple_size_v<std::remove_cvref_t<decltype(Sections::allCases())>>>
        listed{};
    // The section's numeric value is the index. The array has as many slots as
    // Sections::allCases() has entries, so the enumerators must run from 0 without gaps for this
    // to stay in range.
    for (const Finding& f : model_.findings()) listed[static_cast<std::size_t>(f.section)].push_back(&f);
    for (Pane pane : Panes::allCases()) {
        const auto section = Panes::section(pane);
        // Panes that don't stand for a section get no card. A section without findings still gets
        // one, built from an empty list.
        if (!section) continue;
        auto* content = new QWidget;
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        row->addWidget(new IconTile(pane, 38), 0, Qt::AlignVCenter);
        QWidget* text = column(1);
        columnOf(text)->addWidget(Style::label(Style::qt(Panes::title(pane)), Style::Text::headline));
        // The two figures come from different places: this one from the model's reclaimable total
        // for the pane, the next from the findings gathered above for the section.
        columnOf(text)->addWidget(
            Style::label(QString::fromStdString(OverviewFigures::categoryPlanned(model_.reclaimable(pane))),
                         Style::Text::callout, Style::secondary()));
        columnOf(text)->addWidget(Style::label(QString::fromStdString(OverviewFigures::categoryListed(
                                                   listed[static_cast<std::size_t>(*section)])),
                                               Style::Text::caption, Style::tertiary()));
        row->addWidget(text, 1);
        // The pane is captured by value because the loop variable is gone by the time the card is
        // clicked.
        auto* card = new PressableCard(content, 12, [this, pane] { model_.setPane(pane); });
        card->setAccessibleName(Style::qt(Panes::title(pane)));
        cells->addWidget(card);
    }
    columnOf(w)->addWidget(grid);
    return w;
}

QWidget* OverviewView::biggest() {
    QWidget* w = column(10);
    auto* header = new QHBoxLayout;
    header->addWidget(Style::label("Heaviest items", Style::Text::title3, Style::primary(), QFont::DemiBold));
    header->addStretch(1);
    // Needs a finished scan: the result is dereferenced without a check, and render() calls this
    // only once it has found one.
    const ScanResult& result = *model_.result();
    header->addWidget(
        Style::label(QString::fromStdString(OverviewFigures::scanned(result.filesScanned, result.duration)),
                     Style::Text::caption, Style::tertiary()));
    columnOf(w)->addLayout(header);
    // This kind of list grows to the height of its rows and has no vertical scroll bar, so the
    // page scrolls and not the list within it.
    auto* list = new FittedFindingList(model_);
    list->setAccessibleName("Heaviest items");
    FindingSection rows;
    rows.headless = true;
    // The rows point into the model's findings and don't copy them. They are good only while that
    // list stands, and clearLayout() empties this widget before it is discarded.
    for (const Finding* f : OverviewFigures::heaviest(model_.findings())) rows.items.push_back(f);
    std::vector<FindingSection> sections;
    // With nothing to show, the list is given no section at all instead of an empty one. The test
    // comes before the move, which gives the rows away.
    if (!rows.items.empty()) sections.push_back(std::move(rows));
    list->setSections(std::move(sections));
    columnOf(w)->addWidget(list);
    return w;
}

}  // namespace brimvale
