/*
 * Builds the pane for one category of findings and keeps it in step with the model. The
 * constructor lays out a header with a figure and its caption, an access notice where the pane
 * depends on access, and a stack of three pages; its last step binds render() to the model.
 * render() then reads the findings, the filter and the scan result afresh, refills the list and
 * picks the page to show.
 */
#include "panes/findings_pane.hpp"

#include <QFrame>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "model/app_model.hpp"
#include "present/text.hpp"
#include "widgets/access_notice.hpp"
#include "widgets/empty_state.hpp"
#include "widgets/finding_list.hpp"
#include "widgets/pane_header.hpp"
#include "widgets/style.hpp"

namespace brimvale {

FindingsPane::FindingsPane(AppModel& model, Pane pane, QWidget* parent)
    : QWidget(parent),
      model_(model),
      pane_(pane),
      figure_(Style::label({}, Style::Text::title3, Style::primary(), QFont::DemiBold)),
      figureCaption_(Style::label({}, Style::Text::caption, Style::secondary())),
      body_(new QStackedWidget),
      list_(new FindingList(model)),
      empty_(new EmptyState),
      clear_(new QWidget) {
    setAccessibleName(Style::qt(Panes::title(pane)));
    figure_->setAlignment(Qt::AlignRight);
    figureCaption_->setAlignment(Qt::AlignRight);
    auto* trailing = new QWidget;
    auto* figureColumn = new QVBoxLayout(trailing);
    figureColumn->setContentsMargins(0, 0, 0, 0);
    figureColumn->setSpacing(1);
    figureColumn->addWidget(figure_);
    figureColumn->addWidget(figureCaption_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new PaneHeader(pane, Style::qt(Panes::blurb(pane)), trailing));
    column->addWidget(divider());
    // notice_ stays null for a pane that needs no such access, so render() tests it before using
    // it.
    if (auto what = Present::needsAccessTo(pane)) {
        notice_ = new AccessNotice(model, *what);
        column->addWidget(notice_);
    }
    body_->addWidget(list_);
    body_->addWidget(empty_);
    body_->addWidget(clear_);
    column->addWidget(body_, 1);

    using G = AppModel::Group;
    // render() reads from these three groups: leave one out and the pane goes stale when that
    // group changes. Bound last, when the widgets render() touches exist.
    model_.bind(this, {G::findings, G::search, G::result}, [this] { render(); });
}

void FindingsPane::render() {
    // A pane without a section shows no findings and counts 0.
    const auto section = Panes::section(pane_);
    const FindingGroups::Shown shown =
        section ? FindingGroups::shown(model_.findings(), *section, model_.search()) : FindingGroups::Shown{};

    const Present::Figure figure =
        Present::paneFigure(model_.reclaimable(pane_), static_cast<std::int64_t>(shown.size()));
    figure_->setText(QString::fromStdString(figure.value));
    figureCaption_->setText(QString::fromStdString(figure.caption));

    const auto& result = model_.result();
    // Without a scan result the notice stays hidden, since only a result tells whether access was
    // missing.
    const bool noticeShows = notice_ && result && !result->fullDiskAccess;
    if (notice_) notice_->setVisible(noticeShows);

    std::vector<FindingSection> sections;
    for (FindingGroups::Group& g : FindingGroups::byGroup(shown))
        sections.push_back({std::move(g.name), {}, std::move(g.items)});
    list_->setSections(std::move(sections));

    if (!shown.empty()) {
        body_->setCurrentWidget(list_);
    } else if (noticeShows && model_.search().empty()) {
        // A blank page under the notice, because "Nothing here" would claim more than the scan
        // could tell.
        body_->setCurrentWidget(clear_);
    } else {
        // The text as stored: a filter of only blanks still says "No match".
        if (model_.search().empty())
            empty_->set("checkmark.circle", "Nothing here", "The scan found nothing in this category.");
        else
            empty_->set("magnifyingglass", "No match", "Nothing in this category matches the filter.");
        body_->setCurrentWidget(empty_);
    }
}

}  // namespace brimvale
