/*
 * Shows the recommended findings grouped by safety level, or an empty state when there are none.
 * The constructor builds the header buttons and a stack of two pages, then binds render to the
 * findings group of the model. The buttons change the plan through the model and never touch the
 * list directly.
 */
#include "panes/plan_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "model/app_model.hpp"
#include "present/safety_levels.hpp"
#include "widgets/empty_state.hpp"
#include "widgets/finding_list.hpp"
#include "widgets/pane_header.hpp"
#include "widgets/style.hpp"

namespace brimvale {

PlanView::PlanView(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      body_(new QStackedWidget),
      list_(new FindingList(model)),
      empty_(new EmptyState) {
    setAccessibleName(Style::qt(Panes::title(Pane::plan)));
    auto* trailing = new QWidget;
    auto* buttons = new QHBoxLayout(trailing);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    buttons->addWidget(Style::label("Select", Style::Text::callout, Style::secondary()));
    const std::pair<const char*, std::optional<Safety>> choices[] = {
        {"Safe Only", Safety::safe}, {"Safe and Review", Safety::review}, {"None", std::nullopt}};
    std::vector<QPushButton*> choosers;
    for (const auto& [label, upTo] : choices) {
        auto* button = new QPushButton(label);
        // upTo is copied into the lambda because the loop variable is gone by the time of a click;
        // "None" passes an empty optional instead of a level.
        connect(button, &QPushButton::clicked, this, [this, upTo = upTo] { model_.selectPlan(upTo); });
        buttons->addWidget(button);
        choosers.push_back(button);
    }
    // A result opened from a file cannot be ticked.
    model_.bind(this, {AppModel::Group::result}, [this, choosers] {
        // The lambda holds its own copy of the choosers vector, as the local one ends with the
        // constructor.
        for (QPushButton* b : choosers) b->setEnabled(!model_.readOnly());
    });

    empty_->set("checkmark.seal", "Nothing to recommend", "The scan found nothing worth removing.");
    body_->addWidget(list_);
    body_->addWidget(empty_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new PaneHeader(Pane::plan, Style::qt(Panes::blurb(Pane::plan)), trailing));
    column->addWidget(divider());
    column->addWidget(body_, 1);

    model_.bind(this, {AppModel::Group::findings}, [this] { render(); });
}

void PlanView::render() {
    std::vector<FindingSection> sections;
    for (FindingGroups::Level& level : FindingGroups::planLevels(model_.findings())) {
        const SafetyLevels::Level& text = SafetyLevels::of(level.safety);
        sections.push_back({std::string(text.label), std::string(text.explanation), std::move(level.items)});
    }
    // Read before the move below, which leaves sections without a dependable content.
    const bool empty = sections.empty();
    // The list is set even when there are no sections, so the hidden page keeps no findings of an
    // earlier scan.
    list_->setSections(std::move(sections));
    // The cast gives both branches a common type, as EmptyState* and FindingList* do not convert
    // to each other.
    body_->setCurrentWidget(empty ? static_cast<QWidget*>(empty_) : list_);
}

}  // namespace brimvale
