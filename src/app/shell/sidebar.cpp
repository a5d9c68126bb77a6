/*
 * Fills the window's left column: a list model flattens the pane groups into rows, a delegate
 * paints them, and a widget ties the list to AppModel. The rows are fixed at construction, while
 * their numbers are read afresh from the model whenever a row's data is asked for. Control runs
 * both ways: a new selection reaches choose(), which sets the model's pane, and a change in the
 * model runs render(), which updates the numbers, the selection, the bar and the free-space line.
 * The rendering_ flag keeps the second path from setting off the first.
 */
#include "shell/sidebar.hpp"

#include <QItemSelectionModel>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "model/app_model.hpp"
#include "present/text.hpp"
#include "widgets/disk_bar.hpp"
#include "widgets/icons.hpp"
#include "widgets/style.hpp"

namespace brimvale {

namespace {

constexpr int kRowHeight = 25;
constexpr int kHeaderHeight = 26;
constexpr int kInsetX = 8;  // so that the longest title keeps its size beside it at the ideal width
constexpr int kIcon = 16;

enum Role { numberRole = Qt::UserRole + 1, paneRole };

// Uses an index's row number directly as a position in rows_, so the view must show SidebarRows
// itself, with no sorting or filtering model in between.
class SidebarDelegate : public QStyledItemDelegate {
  public:
    SidebarDelegate(SidebarRows& rows, QObject* parent) : QStyledItemDelegate(parent), rows_(rows) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {option.rect.width(), rows_.row(index.row()).header ? kHeaderHeight : kRowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const SidebarRows::Row& row = rows_.row(index.row());
        const QRect r = option.rect.adjusted(kInsetX, 0, -kInsetX, 0);
        painter->save();
        if (row.header) {
            painter->setFont(Style::font(Style::Text::subheadline, QFont::DemiBold));
            painter->setPen(Style::tertiary());
            painter->drawText(r.adjusted(8, 0, 0, -4), Qt::AlignLeft | Qt::AlignBottom,
                              QString::fromStdString(*row.header));
            // This early return needs its own restore() to balance the save() above.
            painter->restore();
            return;
        }
        // Painted first, so that the icon and the texts lie on top of the highlight.
        if (option.state & QStyle::State_Selected)
            Style::fillRounded(*painter, QRectF(r).adjusted(0, 1, 0, -1), 6, QColor(0, 0, 0, 26));
        const int midY = r.center().y();
        painter->drawPixmap(r.left() + 8, midY - kIcon / 2,
                            Icons::pixmap(Panes::icon(row.pane), kIcon, Style::tint(Panes::tint(row.pane)),
                                          painter->device()->devicePixelRatioF()));
        const QString number = index.data(numberRole).toString();
        const QFont caption = Style::font(Style::Text::caption);
        // A width of 0 also means "no number", and the title then takes that room. In a row 200
        // wide starting at x 0, r spans 8 to 191 and the title starts at 40; a number 30 wide ends
        // it at 147, no number at 183.
        const int numberWidth = number.isEmpty() ? 0 : QFontMetrics(caption).horizontalAdvance(number);
        const int textLeft = r.left() + 8 + kIcon + 8;
        const int textRight = r.right() - 8 - (numberWidth ? numberWidth + 6 : 0);
        painter->setFont(Style::font(Style::Text::body));
        painter->setPen(Style::primary());
        // The title is cut with the painter's current font, so the body font has to be set before
        // this.
        painter->drawText(
            QRect(textLeft, r.top(), textRight - textLeft, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(painter->font())
                .elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textRight - textLeft));
        if (!number.isEmpty()) {
            painter->setFont(caption);
            painter->setPen(Style::secondary());
            painter->drawText(QRect(r.right() - 8 - numberWidth, r.top(), numberWidth, r.height()),
                              Qt::AlignRight | Qt::AlignVCenter, number);
        }
        painter->restore();
    }

  private:
    SidebarRows& rows_;
};

}  // namespace

SidebarRows::SidebarRows(const AppModel& model, QObject* parent) : QAbstractListModel(parent), model_(model) {
    for (const PaneGroup& group : Panes::groups()) {
        // A title row's pane is only a filler, so header must be tested before pane is used.
        if (group.title) rows_.push_back({group.title, Pane::overview});
        for (Pane pane : group.panes) rows_.push_back({std::nullopt, pane});
    }
}

int SidebarRows::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children, so a valid parent gets 0.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SidebarRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& r = row(index.row());
    if (r.header) return role == Qt::DisplayRole ? QVariant(QString::fromStdString(*r.header)) : QVariant();
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return Style::qt(Panes::title(r.pane));
        case numberRole:
            // Without a number the role gives an empty string, which the delegate takes as nothing
            // to draw.
            if (auto number = Present::sidebarNumber(model_.reclaimable(r.pane)))
                return QString::fromStdString(*number);
            return QString();
        case paneRole:
            return static_cast<int>(r.pane);
        default:
            return {};
    }
}

Qt::ItemFlags SidebarRows::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Title rows get no flags, so the user cannot select one and its filler pane does not reach
    // choose().
    return row(index.row()).header ? Qt::NoItemFlags : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Skips title rows, as their filler would otherwise match Pane::overview. Gives -1 for a pane that
// has no row.
int SidebarRows::rowOf(Pane pane) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (!rows_[i].header && rows_[i].pane == pane) return static_cast<int>(i);
    return -1;
}

void SidebarRows::refresh() {
    // With no rows the last index would be row -1, hence the test. Only numberRole is announced,
    // since titles and order stay as built.
    if (!rows_.empty()) emit dataChanged(index(0), index(rowCount() - 1), {numberRole});
}

Sidebar::Sidebar(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      rows_(model),
      list_(new QListView),
      bar_(new DiskBar(6)),
      freeLine_(new QLabel) {
    setAccessibleName("Sidebar");
    list_->setModel(&rows_);
    // The view does not take ownership of its delegate, so the list is made its parent.
    list_->setItemDelegate(new SidebarDelegate(rows_, list_));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Title rows and pane rows differ in height (26 and 25), so the view must ask for each one's
    // size.
    list_->setUniformItemSizes(false);
    list_->setAttribute(Qt::WA_MacShowFocusRect, false);
    // A thin scroll bar, so that a short window keeps the titles whole.
    list_->setStyleSheet(
        "QListView { background: transparent; padding-top: 6px; }"
        "QScrollBar:vertical { width: 6px; background: transparent; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(0,0,0,60); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }");
    list_->viewport()->setAutoFillBackground(false);

    auto* bottom = new QWidget;
    bottom->setObjectName("sidebarBottom");
    bottom->setStyleSheet(
        "QWidget#sidebarBottom { background: #ededf0; border-top: 1px solid rgba(0,0,0,30); }");
    auto* bottomColumn = new QVBoxLayout(bottom);
    bottomColumn->setContentsMargins(14, 14, 14, 14);
    bottomColumn->setSpacing(6);
    bottomColumn->addWidget(bar_);
    bottomColumn->addWidget(freeLine_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The stretch of 1 gives spare height to the list, which keeps the disk bar at the bottom.
    column->addWidget(list_, 1);
    column->addWidget(bottom);

    // Connected after setModel(), which gives the view a new selection model; an earlier
    // connection would listen to the wrong one.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndexList chosen = list_->selectionModel()->selectedIndexes();
        choose(chosen.isEmpty() ? QModelIndex() : chosen.front());
    });

    using G = AppModel::Group;
    // Bound last, when every widget that render() touches is in place.
    model_.bind(this, {G::pane, G::volume, G::findings}, [this] { render(); });
}

void Sidebar::choose(const QModelIndex& index) {
    // Selection changes made by render() also arrive here. Without this test, a model pane that
    // has no row would be overwritten with nullopt as soon as render() cleared the selection.
    if (rendering_) return;
    if (!index.isValid()) {
        model_.setPane(std::nullopt);
        return;
    }
    model_.setPane(rows_.row(index.row()).pane);
}

void Sidebar::render() {
    // The selection signal is delivered during the calls below, so the flag must stay set until
    // they are done, and any early return added here would have to reset it.
    rendering_ = true;
    rows_.refresh();
    const auto pane = model_.pane();
    const int row = pane ? rows_.rowOf(*pane) : -1;
    // Covers both no pane chosen and a pane without a row.
    if (row < 0)
        list_->selectionModel()->clearSelection();
    else {
        list_->selectionModel()->select(rows_.index(row), QItemSelectionModel::ClearAndSelect);
        // A pane chosen elsewhere (a card, a menu, a launch option) is shown chosen here too.
        list_->scrollTo(rows_.index(row));
    }
    bar_->set(model_.volume(), model_.reclaimable(Pane::plan));
    freeLine_->setText(QString::fromStdString(Present::freeLine(model_.volume())));
    rendering_ = false;
}

// The list and its viewport are transparent, so this colour is what shows behind the rows.
void Sidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0xe4, 0xe4, 0xe8));
}

}  // namespace brimvale
