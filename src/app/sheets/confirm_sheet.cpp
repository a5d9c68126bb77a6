/*
 * Shows the dialog that lists the selected findings, what cleaning them frees and the options for
 * doing so, then hands the choice to the model. One summary, confirm_, feeds everything: list()
 * rebuilds it from the model's selection, the row model points into it, and renderSizes() and
 * renderOptions() turn it into labels and visibility. Model changes, the check boxes and a timer
 * each rerun just the part they affect. Because the rows only borrow confirm_, they have to be
 * released before it is replaced or emptied, which list() and done() both do.
 */
#include "sheets/confirm_sheet.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <malloc.h>

#include "model/app_model.hpp"
#include "model/format.hpp"
#include "present/clean_text.hpp"
#include "present/safety_levels.hpp"
#include "present/text.hpp"
#include "widgets/button_rows.hpp"
#include "widgets/card.hpp"
#include "widgets/safety_badge.hpp"
#include "widgets/style.hpp"
#include "widgets/symbol_label.hpp"

namespace brimvale {

namespace {

// Polling is what notices an application being started or quit: the change handler in the
// constructor has no case for it, so the note can lag by up to this long.
constexpr int kRunningRefreshMilliseconds = 2000;
constexpr int kRowHeight = 46;

// Where a line's safety badge goes.
QRect confirmBadge(const QRect& rowRect, Safety safety) {
    // Used for both painting and the tooltip's hit test, so the two cannot drift apart. The 12
    // pixel inset has to match the one in paintRow().
    const QRect r = rowRect.adjusted(12, 0, -12, 0);
    const QSize badge = SafetyBadge::size(safety);
    // For a row at y 0 with height 46, center().y() is 22, so a badge 16 high starts at 14.
    return {QPoint(r.left(), r.center().y() - badge.height() / 2), badge};
}

// One line of the list: the badge, the title over what cleaning it does, and the size.
class ConfirmDelegate : public RowDelegate {
  public:
    ConfirmDelegate(ConfirmListModel& rows, QObject* parent) : RowDelegate(parent), rows_(rows) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        // The height doesn't depend on the row, which is what lets the list be told that its item
        // sizes are uniform.
        return {option.rect.width(), kRowHeight};
    }

  protected:
    void paintRow(QPainter& painter, const QStyleOptionViewItem& option,
                  const QModelIndex& index) const override {
        const Finding& f = rows_.finding(index.row());
        const QRect r = option.rect.adjusted(12, 0, -12, 0);
        painter.setRenderHint(QPainter::Antialiasing);
        // The line separates a row from the one above, so the first row has none. QRect::right()
        // is left + width - 1, hence the + 1 to reach the true edge.
        if (index.row() > 0) paintHairline(painter, r.left(), r.right() + 1, r.top());
        const QRect badge = confirmBadge(option.rect, f.safety);
        SafetyBadge::paint(painter, badge.topLeft(), f.safety, painter.device()->devicePixelRatioF());

        const QFont sizeFont = Style::monospaced(Style::Text::callout);
        const QString size = QString::fromStdString(Format::bytes(rows_.size(index.row())));
        // The size is measured first because the title and second line get only what it leaves
        // over. The 4 is slack so that the digits aren't cut off.
        const int sizeWidth = QFontMetrics(sizeFont).horizontalAdvance(size) + 4;
        const int left = r.left() + badge.width() + 10;
        // In a row 640 wide, r runs from 12 to 627. With a badge 60 wide and a sizeWidth of 54,
        // left is 82 and the width 481, so the text ends at 562 and the size starts at 573, a gap
        // of 10.
        const QRect text(left, r.top(), r.right() - sizeWidth - 10 - left, r.height());
        const QFont titleFont = Style::font(Style::Text::body);
        const QFont whatFont = Style::font(Style::Text::caption);
        const QFontMetrics title(titleFont), what(whatFont);
        // Centres the two lines as one block with a pixel between them: heights of 18 and 14 make
        // 33, so the block starts 16 above the centre.
        const int top = r.center().y() - (title.height() + 1 + what.height()) / 2;
        drawLine(painter, QRect(text.left(), top, text.width(), title.height()),
                 QString::fromStdString(f.title), titleFont, Style::primary(), Qt::ElideMiddle);
        drawLine(painter, QRect(text.left(), top + title.height() + 1, text.width(), what.height()),
                 QString::fromStdString(rows_.what(index.row())), whatFont, Style::secondary(),
                 Qt::ElideMiddle);
        painter.setFont(sizeFont);
        painter.setPen(Style::primary());
        painter.drawText(QRect(r.right() - sizeWidth, r.top(), sizeWidth, r.height()),
                         Qt::AlignRight | Qt::AlignVCenter, size);
    }

  private:
    ConfirmListModel& rows_;
};

// A row of widgets; the first takes the width left when `firstStretches`, else the row ends in a
// flexible space.
QWidget* row(std::initializer_list<QWidget*> widgets, int spacing, bool firstStretches = false) {
    auto* out = new QWidget;
    auto* layout = new QHBoxLayout(out);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    // A stretch of 0 keeps a widget at its preferred width as long as something else in the row
    // can take the spare space.
    for (QWidget* w : widgets) layout->addWidget(w, firstStretches && w == *widgets.begin() ? 1 : 0);
    if (!firstStretches) layout->addStretch(1);
    return out;
}

}  // namespace

// Stores the pointer without copying, so the summary must outlive its use here or be dropped
// through release() first. The reset makes attached views forget their old rows.
void ConfirmListModel::set(const Present::Confirm* listed, bool permanent, std::string home) {
    beginResetModel();
    listed_ = listed;
    permanent_ = permanent;
    home_ = std::move(home);
    endResetModel();
}

void ConfirmListModel::sizesChanged() {
    // With no rows the last index would be row -1, so an empty list emits nothing.
    if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1));
}

void ConfirmListModel::setPermanent(bool permanent) {
    // Returning early on an unchanged value spares a repaint. Otherwise a data change is enough,
    // since the rows stay the same and only their wording differs, and the view keeps its scroll
    // position.
    if (permanent == permanent_) return;
    permanent_ = permanent;
    sizesChanged();
}

// Detaches the rows from the summary: rowCount() is 0 from here until the next set(), so a view
// has no row to ask about while the summary is being changed.
void ConfirmListModel::release() {
    beginResetModel();
    listed_ = nullptr;
    endResetModel();
}

std::string ConfirmListModel::what(int row) const {
    return Present::what(finding(row), permanent_, home_);
}

int ConfirmListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a row, and rows have no children in a flat list, so it gets 0.
    return parent.isValid() || !listed_ ? 0 : static_cast<int>(listed_->listed.size());
}

QVariant ConfirmListModel::data(const QModelIndex& index, int role) const {
    // Only the title is offered as item data; the delegate reads the badge, second line and size
    // straight from the row model.
    if (!index.isValid() || !listed_ || role != Qt::DisplayRole) return {};
    return QString::fromStdString(finding(index.row()).title);
}

// The order in the body matters: widgets and layouts first, then the signal connections, then the
// first list(), which writes to nearly all of those widgets.
ConfirmSheet::ConfirmSheet(AppModel& model, QWidget* parent)
    : QDialog(parent),
      model_(model),
      title_(Style::label({}, Style::Text::title2, Style::primary(), QFont::DemiBold)),
      measuring_(nullptr),
      cloneNote_(Style::label({}, Style::Text::callout, Style::secondary())),
      list_(new ButtonRowsView),
      careful_(
          new SymbolLabel("exclamationmark.triangle.fill", Style::Text::callout, Style::tint(Tint::red))),
      adminApps_(new SymbolLabel("lock.shield", Style::Text::callout, Style::tint(Tint::orange))),
      runningNote_(new SymbolLabel("app.badge", Style::Text::callout, Style::tint(Tint::orange))),
      quit_(new QPushButton),
      system_(new SymbolLabel("lock.shield", Style::Text::callout, Style::tint(Tint::orange))),
      archive_(new QCheckBox),
      move_(new QCheckBox),
      moveFolder_(linkButton({})),
      moveWarning_(
          new SymbolLabel("exclamationmark.triangle", Style::Text::callout, Style::tint(Tint::orange))),
      permanent_(new QCheckBox("Delete for good instead of moving to the Trash")),
      footnote_(Style::label({}, Style::Text::footnote, Style::secondary())),
      clean_(new QPushButton),
      timer_(new QTimer(this)) {
    setWindowTitle("Review and Clean");
    setFixedSize(700, 640);
    cloneNote_->setWordWrap(true);
    footnote_->setWordWrap(true);
    // Set before toggled is connected further down, so it doesn't run renderOptions() while there
    // is no summary yet.
    archive_->setChecked(true);
    archive_->setToolTip(Style::qt(Present::zipHelp));
    move_->setToolTip(Style::qt(Present::copyHelp));
    moveWarning_->setText(Style::qt(Present::moveFolderWarning));

    auto* busy = new QProgressBar;
    // An equal minimum and maximum of 0 makes Qt show a moving busy bar instead of a percentage.
    busy->setRange(0, 0);
    busy->setFixedSize(48, 8);
    busy->setTextVisible(false);
    measuring_ = row(
        {busy, Style::label("Measuring what this really frees…", Style::Text::callout, Style::secondary())},
        8);

    auto* cards = new QHBoxLayout;
    cards->setSpacing(10);
    // The three vectors are filled in step, so index i means the same card in each. renderSizes()
    // indexes them by the summary's cards, which therefore must not number more than three.
    for (int i = 0; i < 3; ++i) {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(3);
        auto* caption = new SymbolLabel("trash", Style::Text::caption, Style::secondary(), QFont::Medium);
        auto* bytes = Style::label({}, Style::Text::title3, Style::primary(), QFont::DemiBold);
        auto* count = Style::label({}, Style::Text::caption, Style::tertiary());
        column->addWidget(caption);
        column->addWidget(bytes);
        column->addWidget(count);
        cardLabels_.push_back(caption);
        cardBytes_.push_back(bytes);
        cardCounts_.push_back(count);
        cards->addWidget(new Card(content, 12));
    }

    list_->setModel(&rows_);
    list_->setItemDelegate(new ConfirmDelegate(rows_, list_));
    list_->setUniformItemSizes(true);
    list_->setAccessibleName("Items to clean");
    // The badge's help is its level's explanation.
    list_->help = [this](int row, QPoint at) {
        const Finding& f = rows_.finding(row);
        // visualRect() is in viewport coordinates, so the point has to be too. Outside the badge
        // the empty string means no help for that spot.
        return confirmBadge(list_->visualRect(rows_.index(row)), f.safety).contains(at)
                   ? Style::qt(SafetyLevels::of(f.safety).explanation)
                   : QString();
    };
    styleInsetList(list_);

    running_ = row({runningNote_, quit_}, 10, true);
    auto* changeArchive = linkButton("Change…");
    zipRow_ = row({archive_, changeArchive}, 8);
    copyRow_ = row({move_, moveFolder_}, 8);

    auto* cancel = new QPushButton("Cancel");
    Style::makeProminent(clean_);
    // Push buttons in a QDialog are auto-default, so Return can press them. Turning that off here
    // and on Cancel keeps a stray Return from starting the clean or closing the sheet.
    clean_->setAutoDefault(false);
    cancel->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(clean_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    column->addWidget(title_);
    column->addWidget(measuring_);
    column->addWidget(cloneNote_);
    column->addLayout(cards);
    // The only stretch in the column: the dialog's size is fixed, so the list grows or shrinks as
    // the optional rows below it are hidden or shown.
    column->addWidget(list_, 1);
    for (QWidget* w : std::initializer_list<QWidget*>{careful_, adminApps_, running_, system_, zipRow_,
                                                      copyRow_, moveWarning_, permanent_, footnote_})
        column->addWidget(w);
    column->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(clean_, &QPushButton::clicked, this, [this] {
        // Moving is asked for only when the box is ticked and a folder is set at the moment of the
        // click.
        model_.clean(permanent(), archive(), move() && model_.settings().moveFolder.has_value());
    });
    // Asks again who is running at the moment of the click, because the note on screen may be up
    // to one timer interval old.
    connect(quit_, &QPushButton::clicked, this, [this] { model_.askToQuit(holding().apps); });
    connect(changeArchive, &QPushButton::clicked, this, [this] { model_.chooseArchiveFolder(); });
    connect(moveFolder_, &QPushButton::clicked, this, [this] {
        model_.chooseMoveFolder();
        // Ticks the box only if a folder is set once the chooser returns; if that changes the box,
        // toggled runs renderOptions().
        if (model_.settings().moveFolder) move_->setChecked(true);
    });
    connect(permanent_, &QCheckBox::toggled, this, [this] {
        // Only the words change: the Trash card's title and each row's second line.
        Present::sizeConfirm(confirm_, permanent());
        rows_.setPermanent(permanent());
        renderSizes();
        renderOptions();
    });
    for (QCheckBox* box : {move_, archive_})
        connect(box, &QCheckBox::toggled, this, [this] { renderOptions(); });
    connect(timer_, &QTimer::timeout, this, [this] { renderRunning(); });
    timer_->start(kRunningRefreshMilliseconds);

    list();
    // Later changes touch only what they change: measured sizes, the measuring line, the options.
    connect(&model_, &AppModel::changed, this, [this](AppModel::Groups groups) {
        using G = AppModel::Group;
        // The dialog object can outlive its closing, and a late change would otherwise rebuild
        // what done() has just let go.
        if (closed_) return;
        // The rows point into the model's findings: new findings are listed again at once, and so
        // is another selection, which is what Clean would clean.
        if (groups & (G::findings | G::selection)) {
            list();
            // list() already ends with renderSizes() and renderOptions(), so the checks below
            // would only repeat them.
            return;
        }
        if (groups & G::measuring) renderSizes();
        if (groups & G::settings) renderOptions();
    });
}

bool ConfirmSheet::permanent() const {
    return permanent_->isChecked();
}
bool ConfirmSheet::archive() const {
    return archive_->isChecked();
}
bool ConfirmSheet::move() const {
    return move_->isChecked();
}

void ConfirmSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A show event can come more than once for the same dialog, but the measuring should be
    // started only for the first.
    if (measuredOnce_) return;
    measuredOnce_ = true;
    model_.measureSelection();
}

void ConfirmSheet::list() {
    const std::string home = model_.homeFolder();
    // Listed again when sizes are measured: the reader keeps their place.
    const int scrolled = list_ ? list_->verticalScrollBar()->value() : 0;
    // Must come before the assignment below: the rows point at confirm_, and its list is about to
    // be replaced under them.
    rows_.release();
    confirm_ = Present::confirm(model_.selectedInPlace(), permanent(), home,
                                [this](const std::string& p) { return model_.needsTrashAsAdmin(p); });
    // Who holds what is asked of each finding once here; the timer then asks only about them.
    owners_ = Present::owners(confirm_.listed, [this](const Finding& f) { return model_.owner(f); });
    rows_.set(&confirm_, permanent(), home);
    // Put back after set(), since the model resets send the view to the top. The scroll bar clamps
    // the value, so a list that has become shorter can't be scrolled past its end.
    if (list_ && scrolled > 0) list_->verticalScrollBar()->setValue(scrolled);
    renderSizes();
    renderOptions();
}

void ConfirmSheet::renderSizes() {
    const Present::Confirm& c = confirm_;
    title_->setText(QString::fromStdString(Present::confirmTitle(c.total)));
    measuring_->setVisible(model_.measuringReclaim());
    const auto clone = Present::cloneNote(c.totalBySize, c.total);
    // Held back while measuring is under way, because it compares two totals that may still
    // change.
    cloneNote_->setVisible(!model_.measuringReclaim() && clone.has_value());
    if (clone) cloneNote_->setText(QString::fromStdString(*clone));
    for (std::size_t i = 0; i < c.cards.size(); ++i) {
        cardLabels_[i]->setSymbol(c.cards[i].symbol, Style::secondary());
        cardLabels_[i]->setText(QString::fromStdString(c.cards[i].title));
        cardBytes_[i]->setText(QString::fromStdString(Format::bytes(c.cards[i].bytes)));
        cardCounts_[i]->setText(
            QString::fromStdString(Present::counted(static_cast<std::int64_t>(c.cards[i].count), "item")));
    }
}

// Works from the current summary, settings and check boxes and keeps nothing of its own, so it can
// be called again at any time.
void ConfirmSheet::renderOptions() {
    const Present::Confirm& c = confirm_;
    const std::string home = model_.homeFolder();
    const bool forGood = permanent();
    careful_->setVisible(c.careful > 0);
    careful_->setText(QString::fromStdString(Present::carefulWarning(c.careful)));
    adminApps_->setVisible(c.adminApps > 0);
    adminApps_->setText(QString::fromStdString(Present::adminAppsNote(c.adminApps, forGood)));
    system_->setVisible(c.system > 0);
    system_->setText(QString::fromStdString(Present::systemNote(c.system)));

    // Hiding the row doesn't untick the box: archive() keeps its value while deleting for good is
    // chosen, and the choice is still there when the row returns.
    zipRow_->setVisible(!forGood && c.archivable > 0);
    archive_->setText(QString::fromStdString(
        Present::zipLabel(c.archivable, Present::shown(model_.archiveFolder(), home))));
    copyRow_->setVisible(c.movable > 0);
    const auto& folder = model_.settings().moveFolder;
    move_->setEnabled(folder.has_value());
    // Unticking fires toggled, which calls this method again from within. The inner call finds the
    // box unticked and goes no further, so the nesting stops at one level.
    if (!folder && move_->isChecked()) move_->setChecked(false);
    move_->setText(QString::fromStdString(Present::copyLabel(
        c.movable, c.movableBytes,
        folder ? std::optional<std::string>(Present::shown(*folder, home)) : std::nullopt)));
    moveFolder_->setText(folder ? "Change…" : "Choose a Folder…");
    // Needs all three: something to move, the box ticked, and a folder on this same disk.
    moveWarning_->setVisible(c.movable > 0 && move() && model_.moveFolderOnThisDisk());

    footnote_->setText(Style::qt(Present::footnote(forGood)));
    clean_->setText(QString::fromStdString(Present::cleanButton(c.listed.size())));
    renderRunning();
}

Present::Holding ConfirmSheet::holding() const {
    // With no owners there is nothing to look up, so the timer's regular calls skip fetching the
    // running applications.
    if (owners_.empty()) return {};
    // Fetched once and shared by the lookups below, so that all owners are judged against the same
    // moment.
    const auto running = model_.runningApps();
    return Present::holding(owners_,
                            [&](const std::string& bundle) { return model_.runningOwner(bundle, running); });
}

// Accepting and rejecting a QDialog both end here, so this is the one place to let go of things.
// The flag and the timer come first so that no refresh runs on emptied data, and the rows are
// released before the list they read is freed.
void ConfirmSheet::done(int result) {
    // Closed, it holds no copy of the ticked findings, and the allocator gives their pages back.
    closed_ = true;
    timer_->stop();
    rows_.release();
    // Swapping with an empty temporary frees the storage, whereas clear() would keep the capacity.
    std::vector<const Finding*>().swap(confirm_.listed);
    std::vector<std::int64_t>().swap(confirm_.shares);
    std::vector<Present::Owner>().swap(owners_);
    ::malloc_trim(0);
    QDialog::done(result);
}

void ConfirmSheet::renderRunning() {
    const Present::Holding holding = this->holding();
    running_->setVisible(!holding.apps.empty());
    // The texts are left as they were, since the row holding them is now hidden.
    if (holding.apps.empty()) return;
    runningNote_->setText(QString::fromStdString(Present::runningNote(holding)));
    quit_->setText(QString::fromStdString(Present::quitButton(holding)));
    quit_->setToolTip(QString::fromStdString(Present::quitHelp(holding.apps.size())));
}

}  // namespace brimvale
