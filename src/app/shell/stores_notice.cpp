/*
 * Shows the model's stores note as a tinted strip with a dismiss button. The button only clears
 * the note in the model; the binding to the notices group then brings render() round to hide the
 * strip.
 */
#include "shell/stores_notice.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>

#include "model/app_model.hpp"
#include "widgets/icons.hpp"
#include "widgets/symbol_label.hpp"

namespace brimvale {

StoresNotice::StoresNotice(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      note_(new SymbolLabel("exclamationmark.triangle", Style::Text::callout, Style::primary())) {
    auto* dismiss = new QPushButton;
    dismiss->setFlat(true);
    dismiss->setIcon(Icons::icon("xmark"));
    dismiss->setAccessibleName("Dismiss");
    dismiss->setToolTip("Dismiss");
    connect(dismiss, &QPushButton::clicked, this, [this] { model_.setStoresNote(std::nullopt); });
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 8, 20, 8);
    row->addWidget(note_, 1);
    row->addWidget(dismiss, 0, Qt::AlignTop);
    model_.bind(this, {AppModel::Group::notices}, [this] { render(); });
}

void StoresNotice::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Style::withAlpha(Style::tint(Tint::orange), 0.14));
}

// Without a note the strip hides and its label keeps the old text, unseen until the next note
// replaces it.
void StoresNotice::render() {
    const auto& note = model_.storesNote();
    setVisible(note.has_value());
    if (note) note_->setText(QString::fromStdString(*note));
}

}  // namespace brimvale
