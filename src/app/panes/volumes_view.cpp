/*
 * Shows the mounted disks of the last scan and the findings grouped under them, and lets the user
 * map, eject or reveal a disk. The view's constructor lays out a fixed header and an empty page,
 * then ties render to the model's changes. Each render reads the model afresh and rebuilds the
 * page: one row for each disk, then one list for each findings group. A row keeps its own copy of
 * its volume but refers to the shared model, so the model must outlive the rows. Button clicks
 * only call the model; the widgets hold no result of their own.
 */
#include "panes/volumes_view.hpp"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>

#include "model/app_model.hpp"
#include "panes/pane_kit.hpp"
#include "present/volume_rows.hpp"
#include "widgets/desktop.hpp"
#include "widgets/icons.hpp"
#include "widgets/pane_header.hpp"
#include "widgets/style.hpp"

namespace brimvale {

namespace {

constexpr int kBarHeight = 7;
// The height reserved under the accounts header for the measure button's row. render sets it on
// the section before it places that row, so a taller row needs a larger value here.
constexpr int kAccountsRoom = 34;

// The used share of a disk as a capsule over a faint track; the track alone for a disk whose
// capacities were not read.
class UsageBar : public QWidget {
  public:
    // No fraction means the capacity is unknown, which differs from zero: an unknown disk paints
    // only the track, while a known, empty one still gets the shortest fill. The height is fixed
    // because the corner radius is half of kBarHeight; only the width follows the layout.
    explicit UsageBar(std::optional<double> fraction) : fraction_(fraction) {
        setFixedHeight(kBarHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRectF track(rect());
        Style::fillRounded(painter, track, kBarHeight / 2.0, Style::withAlpha(Style::primary(), 0.08));
        if (!fraction_) return;
        Style::fillRounded(painter, QRectF(0, 0, VolumeRow::barWidth(*fraction_, track.width()), kBarHeight),
                           kBarHeight / 2.0, VolumeRow::barColour(*fraction_));
    }

  private:
    std::optional<double> fraction_;
};

}  // namespace

VolumeRow::VolumeRow(AppModel& model, MountedVolume volume, QWidget* parent)
    : QWidget(parent), model_(model), volume_(std::move(volume)) {
    setAccessibleName(QString::fromStdString(volume_.name));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(14);

    row->addWidget(symbolColumn(VolumeRows::kindSymbol(volume_.kind), 22, Style::secondary(), 34));

    QVBoxLayout* column = columnLayout(5);
    auto* names = new QHBoxLayout;
    names->setSpacing(8);
    QLabel* name = Style::label(QString::fromStdString(volume_.name), Style::Text::body, Style::primary(),
                                QFont::DemiBold);
    names->addWidget(name, 0, Qt::AlignBaseline);
    names->addWidget(Style::label(QString::fromStdString(VolumeRows::facts(volume_)), Style::Text::caption,
                                  Style::secondary()),
                     0, Qt::AlignBaseline);
    names->addStretch(1);
    column->addLayout(names);
    // usedFraction is asked for only when the capacities were read; otherwise the bar gets no
    // value rather than a misleading zero.
    auto* bar =
        new UsageBar(volume_.capacityRead ? std::optional(VolumeRows::usedFraction(volume_)) : std::nullopt);
    bar->setAccessibleName(QString::fromStdString(VolumeRows::usedLine(volume_)));
    column->addWidget(bar);
    column->addWidget(
        new ElidedLabel(QString::fromStdString(VolumeRows::freeLine(volume_, model_.shownHome())),
                        Style::monospaced(Style::Text::caption), Style::secondary(), Qt::ElideMiddle));
    row->addLayout(column, 1);
    row->addSpacing(12);

    // A button a row lacks keeps its place, so that the buttons of all rows line up.
    const auto keepPlace = [row](QWidget* button) {
        // The size hint must be read before the button is deleted. The button has no parent yet
        // and enters no layout, so nothing else would free it. The pointer passed in is dead once
        // this returns.
        auto* place = new QWidget;
        place->setFixedWidth(button->sizeHint().width());
        delete button;
        row->addWidget(place);
    };
    // The button is created even for a network volume, because its label determines how wide the
    // empty place must be.
    auto* open = new QPushButton("Open in Map");
    if (volume_.kind != VolumeKind::network) {
        open->setToolTip("Measures the folders of this disk and shows them in the storage map.");
        connect(open, &QPushButton::clicked, this, [this] { model_.openInMap(volume_); });
        row->addWidget(open, 0, Qt::AlignVCenter);
    } else {
        keepPlace(open);
    }
    auto* eject = new QToolButton;
    eject->setIcon(Icons::icon("eject.fill"));
    eject->setIconSize(QSize(16, 16));
    eject->setAutoRaise(true);
    // The icon and its size are set above this point so that the placeholder is as wide as a real
    // eject button. After this call the button of a volume that cannot be ejected is gone, so
    // everything that touches it further down stays inside the ejectable branch.
    if (!volume_.ejectable) keepPlace(eject);
    if (volume_.ejectable) {
        const QString label = QString::fromStdString("Eject " + volume_.name);
        eject->setAccessibleName(label);
        eject->setText(label);
        eject->setToolButtonStyle(Qt::ToolButtonIconOnly);
        // In read-only mode the button stays visible but disabled, and its tooltip gives the
        // reason in place of the action.
        if (model_.readOnly()) {
            eject->setEnabled(false);
            eject->setToolTip(AppModel::readOnlyNote);
        } else {
            eject->setToolTip(label);
        }
        connect(eject, &QToolButton::clicked, this, [this] { model_.eject(volume_); });
        row->addWidget(eject, 0, Qt::AlignVCenter);
    }
}

QColor VolumeRow::barColour(double fraction) {
    return VolumeRows::nearlyFull(fraction) ? Style::tint(Tint::red) : Style::accent();
}

// The floor of 3 keeps a nearly empty disk visible: over a width of 200, a fraction of 0.5 gives
// 100, while 0.001 would give 0.2 and is drawn as 3.
double VolumeRow::barWidth(double fraction, double width) {
    return std::max(3.0, fraction * width);
}

void VolumeRow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction("Show in Finder", [path = volume_.path] { Desktop::reveal(path); });
    menu.addAction("Copy Path", [path = volume_.path] { Desktop::copy(path); });
    if (volume_.imagePath)
        menu.addAction("Show Disk Image in Finder", [path = *volume_.imagePath] { Desktop::reveal(path); });
    // exec blocks until the menu closes, so the menu can live on the stack. The disk image entry
    // is present only for a volume that has an image path.
    menu.exec(event->globalPos());
}

// The two labels and the page are created without a parent and get one when their layouts are
// attached below. They are kept as members because render writes to them again and again.
VolumesView::VolumesView(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      count_(Style::label({}, Style::Text::title3, Style::primary(), QFont::DemiBold)),
      countCaption_(Style::label({}, Style::Text::caption, Style::secondary())),
      page_(new PanePage(8)) {
    setAccessibleName(Style::qt(Panes::title(Pane::volumes)));
    count_->setAlignment(Qt::AlignRight);
    countCaption_->setAlignment(Qt::AlignRight);
    auto* trailing = new QWidget;
    QVBoxLayout* figure = columnLayout(1);
    trailing->setLayout(figure);
    figure->addWidget(count_);
    figure->addWidget(countCaption_);

    page_->column()->setContentsMargins(6, 10, 6, 24);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new PaneHeader(
        Pane::volumes,
        "Every disk the Finder shows, what shares the startup disk with your files, and the other accounts.",
        trailing));
    layout->addWidget(divider());
    layout->addWidget(page_, 1);

    using G = AppModel::Group;
    // Bound last, since render uses the labels and the page, which must be in place before it can
    // run. The groups cover what render reads from the model; if it comes to depend on other
    // state, that group belongs in this list too.
    model_.bind(this, {G::result, G::findings, G::search, G::measuring}, [this] { render(); });
}

void VolumesView::render() {
    // Gives the reference something to bind to before there is a result. It is static so that it
    // outlives the statement, and the header then counts 0 disks.
    static const std::vector<MountedVolume> none;
    const std::vector<MountedVolume>& volumes = model_.result() ? model_.result()->volumes : none;
    count_->setText(QString::number(volumes.size()));
    countCaption_->setText(QString::fromStdString(VolumeRows::disksCaption(volumes.size())));

    page_->clear();
    QVBoxLayout* col = page_->column();
    QLabel* disks = Style::label("Disks", Style::Text::headline);
    disks->setContentsMargins(26, 4, 0, 4);
    col->addWidget(disks);
    if (!volumes.empty()) {
        auto* box = new RowBox;
        for (const MountedVolume& v : volumes) box->add(new VolumeRow(model_, v));
        auto* inset = new QWidget;
        auto* insetLayout = new QHBoxLayout(inset);
        insetLayout->setContentsMargins(14, 0, 14, 0);
        insetLayout->addWidget(box);
        col->addWidget(inset);
    }

    const bool accounts = !model_.otherAccounts().empty();
    // The reference is not const because the items are moved out of each group. The name is copied
    // instead, as it is compared again after the move.
    for (VolumeRows::Group& group : VolumeRows::groups(model_.findings(), model_.search())) {
        auto* list = new FittedFindingList(model_);
        FindingSection section;
        section.title = group.name;
        section.items = std::move(group.items);
        // The measure row needs both other accounts in the model and their group among those
        // returned. Without that group there is no header to put the button under.
        const bool measuring = accounts && group.name == VolumeRows::accountsGroup;
        if (measuring) section.roomBelowHeader = kAccountsRoom;
        std::vector<FindingSection> sections;
        sections.push_back(std::move(section));
        list->setSections(std::move(sections));
        if (measuring) {
            auto* row = new QWidget;
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 6);
            line->setSpacing(10);
            auto* measure = new QPushButton(Style::qt(VolumeRows::measureLabel(model_.measuringAccounts())));
            // Disabled during a running measurement, so that a second one cannot be started from
            // here, and in read-only mode.
            measure->setEnabled(!model_.measuringAccounts() && !model_.readOnly());
            measure->setToolTip(Style::qt(VolumeRows::measureHelp));
            connect(measure, &QPushButton::clicked, this, [this] { model_.measureAccounts(); });
            line->addWidget(measure);
            if (const auto& note = model_.accountsNote())
                line->addWidget(
                    Style::label(QString::fromStdString(*note), Style::Text::callout, Style::secondary()), 1);
            // A note takes the spare width through its stretch of 1. Without a note this spacer
            // takes it, which keeps the button at the left.
            line->addStretch(0);
            // Each list holds exactly one section, hence index 0. The sections are set first, so
            // that the header exists when the row is placed.
            list->placeUnderHeader(0, row);
        }
        col->addWidget(list);
    }
    col->addStretch(1);
    page_->reveal();
}

}  // namespace brimvale
