#include "panes/exclusions_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "model/app_model.hpp"
#include "panes/pane_kit.hpp"
#include "present/exclusion_lines.hpp"
#include "widgets/empty_state.hpp"
#include "widgets/icons.hpp"
#include "widgets/pane_header.hpp"
#include "widgets/style.hpp"

namespace brimvale {

namespace {

// A section of the list: its heading over a box of lines.
class LineSection : public QWidget {
  public:
    explicit LineSection(const QString& heading) : box_(new RowBox(4)) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        QLabel* title = Style::label(heading, Style::Text::headline);
        title->setContentsMargins(12, 0, 0, 0);
        column->addWidget(title);
        column->addWidget(box_);
    }
    void add(QWidget* line) { box_->add(line); }

  private:
    RowBox* box_;
};

QPushButton* addFolderButton() {
    auto* button = new QPushButton("Add Folder…");
    button->setIcon(Icons::icon("plus"));
    return button;
}

}  // namespace

QWidget* ExclusionsView::row(std::string_view icon, const QString& title, const QString& subtitle,
                             std::function<void()> restore) {
    auto* line = new QWidget;
    line->setAccessibleName(title);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 3 + 4, 0, 3 + 4);
    row->setSpacing(12);
    row->addWidget(symbolColumn(icon, 16, Style::secondary(), 20));
    auto* text = new QVBoxLayout;
    text->setSpacing(1);
    text->addWidget(
        new ElidedLabel(title, Style::font(Style::Text::body), Style::primary(), Qt::ElideMiddle));
    if (!subtitle.isEmpty())
        text->addWidget(new ElidedLabel(subtitle, Style::monospaced(Style::Text::caption), Style::tertiary(),
                                        Qt::ElideMiddle));
    row->addLayout(text, 1);
    auto* again = new QPushButton("Propose Again");
    QObject::connect(again, &QPushButton::clicked, line, [restore = std::move(restore)] { restore(); });
    row->addWidget(again, 0, Qt::AlignVCenter);
    return line;
}

ExclusionsView::ExclusionsView(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      body_(new QStackedWidget),
      empty_(new EmptyState),
      page_(new PanePage(22)) {
    setAccessibleName(Style::qt(Panes::title(Pane::exclusions)));
    QPushButton* add = addFolderButton();
    connect(add, &QPushButton::clicked, this, [this] { model_.chooseFolderToExclude(); });
    empty_->set("hand.raised", "Nothing excluded", ExclusionLines::emptyDescription);
    empty_->setAction("Add Folder…", [this] { model_.chooseFolderToExclude(); });
    page_->column()->setContentsMargins(14, 16, 14, 24);
    body_->addWidget(empty_);
    body_->addWidget(page_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new PaneHeader(Pane::exclusions, "What you told Brimvale never to propose.", add));
    layout->addWidget(divider());
    layout->addWidget(body_, 1);
    model_.bind(this, {AppModel::Group::exclusions}, [this] { render(); });
}

void ExclusionsView::render() {
    const Exclusions& exclusions = model_.exclusions();
    if (exclusions.isEmpty()) {
        body_->setCurrentWidget(empty_);
        return;
    }
    body_->setCurrentWidget(page_);
    page_->clear();
    const std::string home = model_.homeFolder();
    if (!exclusions.folders.empty()) {
        auto* section = new LineSection("Folders: nothing inside is proposed");
        for (const ExclusionLines::Line& line : ExclusionLines::folders(exclusions, home))
            section->add(row("folder", QString::fromStdString(line.title), {},
                             [this, path = line.key] { model_.restoreFolder(path); }));
        page_->column()->addWidget(section);
    }
    if (!exclusions.items.empty()) {
        auto* section = new LineSection("Single lines");
        for (const ExclusionLines::Line& line : ExclusionLines::items(exclusions, home))
            section->add(row("minus.circle", QString::fromStdString(line.title),
                             QString::fromStdString(line.subtitle),
                             [this, id = line.key] { model_.restoreItem(id); }));
        page_->column()->addWidget(section);
    }
    page_->column()->addStretch(1);
    page_->reveal();
}

}  // namespace brimvale
