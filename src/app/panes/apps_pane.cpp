#include "panes/apps_pane.hpp"

#include <QButtonGroup>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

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
constexpr Present::AppOrder kOrders[] = {Present::AppOrder::size, Present::AppOrder::used,
                                         Present::AppOrder::name};

// The source of an application on a grey capsule.
class SourceBadge : public QLabel {
  public:
    explicit SourceBadge(AppSource source) : QLabel(Style::qt(AppSources::text(source))) {
        setFont(Style::font(Style::Text::caption2, QFont::Medium));
        setContentsMargins(6, 1, 6, 1);
        setStyleSheet(
            QString("QLabel { background: %1; border-radius: 7px; color: %2; }")
                .arg(Style::quaternary().name(QColor::HexArgb), Style::secondary().name(QColor::HexArgb)));
    }
};

// A line of the list: its context menu offers Finder and the bundle identifier.
class AppRow : public QWidget {
  public:
    explicit AppRow(AppInfo app) : app_(std::move(app)) {}

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override {
        QMenu menu(this);
        menu.addAction("Show in Finder", [path = app_.path] { Desktop::reveal(path); });
        menu.addAction("Copy Bundle Identifier", [id = app_.bundleID] { Desktop::copy(id); });
        menu.exec(event->globalPos());
    }

  private:
    AppInfo app_;
};

}  // namespace

AppsPane::AppsPane(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      filters_(new QButtonGroup(this)),
      orders_(new QComboBox),
      body_(new QStackedWidget),
      list_(new QListWidget),
      empty_(new EmptyState) {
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
    for (Present::AppOrder order : kOrders) orders_->addItem(Style::qt(Present::text(order)));
    orders_->setAccessibleName("Sort by");
    controls->addWidget(Style::label("Sort by", Style::Text::callout, Style::secondary()));
    controls->addWidget(orders_);
    connect(filters_, &QButtonGroup::idClicked, this,
            [this](int id) { setFilter(static_cast<Present::AppFilter>(id)); });
    connect(orders_, &QComboBox::currentIndexChanged, this,
            [this](int index) { setOrder(kOrders[std::clamp(index, 0, 2)]); });

    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setStyleSheet(QString("QListWidget { background: %1; padding: 10px 14px; }"
                                 "QListWidget::item { background: %2; border-bottom: 1px solid %3; }")
                             .arg(Style::windowBackground().name(), Style::listBackground().name(),
                                  Style::withAlpha(Style::separator(), 0.5).name(QColor::HexArgb)));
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

    model_.bind(this, {AppModel::Group::result, AppModel::Group::search}, [this] { render(); });
}

void AppsPane::setFilter(Present::AppFilter filter) {
    filter_ = filter;
    if (QAbstractButton* b = filters_->button(static_cast<int>(filter))) b->setChecked(true);
    render();
}

void AppsPane::setOrder(Present::AppOrder order) {
    order_ = order;
    const int index =
        static_cast<int>(std::find(std::begin(kOrders), std::end(kOrders), order) - std::begin(kOrders));
    if (orders_->currentIndex() != index) orders_->setCurrentIndex(index);
    render();
}

std::vector<std::string> AppsPane::shownPaths() const {
    std::vector<std::string> out;
    for (int i = 0; i < list_->count(); ++i)
        out.push_back(list_->item(i)->data(Qt::UserRole).toString().toStdString());
    return out;
}

void AppsPane::render() {
    const auto& result = model_.result();
    const std::vector<AppInfo> apps = Present::apps(result ? result->apps : std::vector<AppInfo>{}, filter_,
                                                    order_, model_.search(), model_.now());
    list_->clear();
    for (const AppInfo& app : apps) {
        QWidget* line = row(app);
        auto* item = new QListWidgetItem(list_);
        item->setData(Qt::UserRole, QString::fromStdString(app.path));
        item->setSizeHint(QSize(0, line->sizeHint().height()));
        list_->setItemWidget(item, line);
    }
    body_->setCurrentWidget(apps.empty() ? static_cast<QWidget*>(empty_) : list_);
}

QWidget* AppsPane::row(const AppInfo& app) {
    auto* out = new AppRow(app);
    auto* line = new QHBoxLayout(out);
    line->setContentsMargins(12, 4, 12, 4);
    line->setSpacing(12);

    auto* icon = new QLabel;
    icon->setPixmap(Icons::fileIcon(app.path, 36, devicePixelRatioF()));
    icon->setFixedSize(36, 36);
    line->addWidget(icon);

    auto* names = new QHBoxLayout;
    names->setSpacing(6);
    names->addWidget(
        Style::label(QString::fromStdString(app.name), Style::Text::body, Style::primary(), QFont::Medium));
    if (!app.version.empty())
        names->addWidget(
            Style::label(QString::fromStdString(app.version), Style::Text::caption, Style::secondary()));
    names->addWidget(new SourceBadge(app.source));
    names->addStretch(1);
    auto* identity = new QVBoxLayout;
    identity->setSpacing(2);
    identity->addLayout(names);
    auto* bundle =
        Style::label(QString::fromStdString(app.bundleID), Style::Text::caption, Style::tertiary());
    bundle->setFont(Style::monospaced(Style::Text::caption));
    identity->addWidget(bundle);
    line->addLayout(identity, 1);
    line->addSpacing(12);

    auto* use = new QVBoxLayout;
    use->setSpacing(2);
    auto* opened = Style::label(QString::fromStdString(Present::openedLine(app.lastUsed, model_.now())),
                                Style::Text::callout, Style::secondary());
    opened->setAlignment(Qt::AlignRight);
    auto* related = Style::label(QString::fromStdString(Present::relatedLine(app)), Style::Text::caption,
                                 Style::tertiary());
    related->setAlignment(Qt::AlignRight);
    use->addWidget(opened);
    use->addWidget(related);
    line->addLayout(use);

    auto* total = Style::label(QString::fromStdString(Format::bytes(app.totalBytes())), Style::Text::body,
                               Style::primary(), QFont::DemiBold);
    total->setFixedWidth(92);
    total->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(total);

    auto* uninstall = new QPushButton("Uninstall…");
    uninstall->setEnabled(!app.isProtected && !model_.readOnly());
    uninstall->setToolTip(Style::qt(Present::uninstallHelp(app.isProtected)));
    connect(uninstall, &QPushButton::clicked, this, [this, app] { model_.setUninstalling(app); });
    line->addWidget(uninstall);
    return out;
}

}  // namespace brimvale
