#include "shell/main_window.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <string>
#include <vector>

#include "model/app_model.hpp"
#include "model/format.hpp"

namespace brimvale {

namespace {

std::string countOf(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The lines the window shows for the model's state.
std::vector<std::string> stateLines(const AppModel& model) {
    std::vector<std::string> lines;
    const VolumeInfo& volume = model.volume();
    lines.push_back(Format::bytes(volume.free) + " free of " + Format::bytes(volume.total));
    switch (model.phase()) {
        case AppModel::Phase::idle:
            lines.push_back("No scan yet.");
            break;
        case AppModel::Phase::scanning:
            lines.push_back(model.stage() + ": " + std::to_string(model.filesScanned()) + " files read");
            break;
        case AppModel::Phase::ready:
            lines.push_back(countOf(model.findings().size(), "finding", "findings") + " listed, " +
                            Format::bytes(model.reclaimable(Pane::plan)) + " in the plan");
            lines.push_back(countOf(model.selected().size(), "item", "items") + " ticked, " +
                            Format::bytes(model.selectedBytes()));
            break;
    }
    lines.push_back(countOf(model.history().size(), "scan", "scans") + " in the history, " +
                    countOf(model.log().size(), "clean", "cleans") + " in the log");
    const Exclusions& exclusions = model.exclusions();
    lines.push_back(countOf(exclusions.items.size() + exclusions.folders.size(), "exclusion", "exclusions"));
    if (model.askingForAccess()) lines.push_back("Brimvale does not have Full Disk Access.");
    return lines;
}

QString joined(const std::vector<std::string>& lines) {
    QString out;
    for (const std::string& line : lines) {
        if (!out.isEmpty()) out += '\n';
        out += QString::fromStdString(line);
    }
    return out;
}

}  // namespace

MainWindow::MainWindow(AppModel& model, QWidget* parent)
    : QMainWindow(parent),
      model_(model),
      title_(new QLabel),
      blurb_(new QLabel),
      state_(new QLabel),
      note_(new QLabel),
      scan_(new QPushButton("Scan This Mac")),
      cancel_(new QPushButton("Cancel Scan")) {
    setWindowTitle("Brimvale");
    setMinimumSize(1040, 660);
    resize(1220, 800);

    QFont titleFont = title_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    blurb_->setWordWrap(true);
    state_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    note_->setWordWrap(true);
    note_->setStyleSheet("QLabel { background: palette(alternate-base); padding: 8px; border-radius: 6px; }");

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(scan_);
    buttons->addWidget(cancel_);
    buttons->addStretch();

    auto* column = new QVBoxLayout;
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addWidget(title_);
    column->addWidget(blurb_);
    column->addWidget(state_);
    column->addWidget(note_);
    column->addLayout(buttons);
    column->addStretch();
    auto* central = new QWidget;
    central->setLayout(column);
    setCentralWidget(central);

    connect(scan_, &QPushButton::clicked, this, [this] { model_.scan(false); });
    connect(cancel_, &QPushButton::clicked, this, [this] { model_.cancelScan(); });

    using G = AppModel::Group;
    model_.bind(this,
                {G::phase, G::result, G::findings, G::selection, G::volume, G::pane, G::scanProgress,
                 G::history, G::log, G::exclusions, G::access},
                [this] { render(); });
}

void MainWindow::render() {
    const Pane pane = model_.pane().value_or(Pane::overview);
    title_->setText(QString::fromUtf8(Panes::title(pane).data(), Panes::title(pane).size()));
    blurb_->setText(QString::fromUtf8(Panes::blurb(pane).data(), Panes::blurb(pane).size()));
    blurb_->setVisible(!Panes::blurb(pane).empty());
    state_->setText(joined(stateLines(model_)));
    note_->setText(AppModel::readOnlyNote);
    note_->setVisible(model_.readOnly());
    const bool scanning = model_.phase() == AppModel::Phase::scanning;
    scan_->setEnabled(!scanning);
    cancel_->setEnabled(scanning);
}

}  // namespace brimvale
