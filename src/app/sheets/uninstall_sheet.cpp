/*
 * Lets the user choose which related files go along with an application, and passes both to the
 * model; nothing is removed here. kept_, the paths that stay, is the one record of the choice: the
 * constructor fills it and sets the boxes from it, the boxes write to it, and chosen() and
 * renderFooter() read it. A timer separately runs renderRunning(), which shows or hides the note
 * that the application is open.
 */
#include "sheets/uninstall_sheet.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "model/app_model.hpp"
#include "model/format.hpp"
#include "present/clean_text.hpp"
#include "util/paths.hpp"
#include "util/sizes.hpp"
#include "widgets/icons.hpp"
#include "widgets/style.hpp"
#include "widgets/symbol_label.hpp"

namespace brimvale {

namespace {

constexpr int kRunningRefreshMilliseconds = 2000;

}  // namespace

// The sheet holds its own copy of the application, so its rows and handlers do not depend on the
// model's uninstalling field, which is cleared when the sheet is dismissed.
UninstallSheet::UninstallSheet(AppModel& model, AppInfo app, QWidget* parent)
    : QDialog(parent),
      model_(model),
      app_(std::move(app)),
      lines_(new QVBoxLayout),
      open_(new SymbolLabel("app.badge", Style::Text::callout, Style::tint(Tint::orange))),
      footer_(Style::label({}, Style::Text::headline)),
      move_(new QPushButton("Move to Trash")),
      timer_(new QTimer(this)) {
    setWindowTitle("Uninstall");
    setFixedSize(640, 520);
    // What this user may not delete starts unticked and says it needs the password.
    for (const RelatedFile& file : app_.related)
        if (!model_.deletable(file.path)) {
            // The two sets start equal and then part: kept_ follows the boxes, while locked_ stays
            // as it is and only words the file's kind. A locked file can still be ticked, and then
            // it goes with the rest.
            kept_.insert(file.path);
            locked_.insert(file.path);
        }
    appLocked_ = model_.needsTrashAsAdmin(app_.path);

    auto* icon = new QLabel;
    icon->setPixmap(Icons::fileIcon(app_.path, 48, devicePixelRatioF()));
    icon->setFixedSize(48, 48);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(Style::label("Uninstall " + QString::fromStdString(app_.name), Style::Text::title3,
                                  Style::primary(), QFont::DemiBold));
    auto* explanation =
        Style::label(Style::qt(Present::uninstallExplanation), Style::Text::callout, Style::secondary());
    explanation->setWordWrap(true);
    texts->addWidget(explanation);
    open_->setText(QString::fromStdString(Present::openNote(app_.name)));
    texts->addWidget(open_);
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(icon, 0, Qt::AlignTop);
    header->addLayout(texts, 1);

    // A few lines at most: laid out as widgets in a scroll area, so that they take its width.
    auto* list = new QScrollArea;
    list->setMinimumHeight(260);
    // The content takes the width of the view, so long names and paths are elided instead of
    // running past the edge, where no scroll bar would reach them.
    list->setWidgetResizable(true);
    list->setFrameShape(QFrame::NoFrame);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setAutoFillBackground(true);
    QPalette background = content->palette();
    background.setColor(QPalette::Window, Style::listBackground());
    content->setPalette(background);
    content->setLayout(lines_);
    lines_->setContentsMargins(0, 4, 0, 4);
    lines_->setSpacing(0);
    list->setWidget(content);
    // line() makes the box and hands it back through this pointer.
    QCheckBox* bundleBox = nullptr;
    QWidget* bundle = line(Style::qt(Paths::lastComponent(app_.path)),
                           Style::qt(Present::bundleKind(appLocked_)), app_.path, app_.bytes, bundleBox);
    bundleBox->setChecked(true);
    // The application itself is not a choice: its row is disabled as a whole, with its box ticked.
    // It is not in chosen() either, as the model gets it as a separate argument.
    bundle->setEnabled(false);
    for (const RelatedFile& file : app_.related) {
        QCheckBox* box = nullptr;
        line(Style::qt(Paths::lastComponent(file.path)),
             QString::fromStdString(Present::relatedKind(file.kind, locked_.contains(file.path))), file.path,
             file.bytes, box);
        // Ticked before the handler is connected, so that setting up the rows does not write to
        // kept_ or redraw the footer once per file.
        box->setChecked(!kept_.contains(file.path));
        // The path is copied into the handler, which outlives the loop.
        connect(box, &QCheckBox::toggled, this, [this, path = file.path](bool on) {
            if (on)
                kept_.erase(path);
            else
                kept_.insert(path);
            renderFooter();
        });
    }

    auto* cancel = new QPushButton("Cancel");
    cancel->setAutoDefault(false);
    Style::makeProminent(move_);
    // Were it auto-default, the dialog could take it as its default button, and Enter in a check
    // box would start the uninstall.
    move_->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(footer_);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(move_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    column->addLayout(header);
    // Added after the last line, so that a few lines stay together at the top; a line added later
    // would land below the stretch.
    lines_->addStretch(1);
    column->addWidget(list, 1);
    column->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The choice is read at the click. The sheet does not close itself here: which sheet shows
    // next follows from the model's state.
    connect(move_, &QPushButton::clicked, this, [this] { model_.uninstall(app_, chosen()); });
    connect(timer_, &QTimer::timeout, this, [this] { renderRunning(); });
    timer_->start(kRunningRefreshMilliseconds);
    renderFooter();
    // The timer first fires after a whole interval, so the note is brought up to date once by
    // hand.
    renderRunning();
}

// Appends one row to lines_ and returns it, so that the caller can disable it. The box comes back
// unticked and unconnected; its state and handler are the caller's to set. Name and path are
// elided in the middle, which keeps the start and the end of each readable.
QWidget* UninstallSheet::line(const QString& title, const QString& kind, const std::string& path,
                              std::int64_t bytes, QCheckBox*& box) {
    auto* out = new QWidget;
    auto* row = new QHBoxLayout(out);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(10);
    box = new QCheckBox;
    box->setAccessibleName(title);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    top->addWidget(new ElidedLabel(title, Style::font(Style::Text::body), Style::primary(), Qt::ElideMiddle));
    top->addWidget(Style::label(kind, Style::Text::caption, Style::secondary()));
    top->addStretch(1);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addLayout(top);
    const QString shown = QString::fromStdString(Present::shown(path, model_.homeFolder()));
    texts->addWidget(
        new ElidedLabel(shown, Style::monospaced(Style::Text::caption), Style::tertiary(), Qt::ElideMiddle));
    row->addWidget(box);
    row->addLayout(texts, 1);
    auto* size = Style::label(QString::fromStdString(Format::bytes(bytes)), Style::Text::callout);
    size->setFont(Style::monospaced(Style::Text::callout));
    row->addWidget(size);
    lines_->addWidget(out);
    return out;
}

// Goes through the related files, not kept_, which is sorted by path and holds the opposite
// choice. The result is empty when everything is unticked, and the application alone goes.
std::vector<std::string> UninstallSheet::chosen() const {
    std::vector<std::string> out;
    for (const RelatedFile& file : app_.related)
        if (!kept_.contains(file.path)) out.push_back(file.path);
    return out;
}

// Counts from the application itself, so there is at least one item. With an application of 100
// bytes and files of 20 and 5, the last one unticked, the footer gets 120 bytes and 2 items.
void UninstallSheet::renderFooter() {
    std::int64_t bytes = app_.bytes;
    std::size_t items = 1;
    for (const RelatedFile& file : app_.related)
        if (!kept_.contains(file.path)) {
            Sizes::addTo(bytes, file.bytes);
            ++items;
        }
    footer_->setText(QString::fromStdString(Present::uninstallFooter(bytes, items)));
}

// The path is standardized once, before the loop, for comparison with the paths of the running
// applications. Another copy with the same bundle ID counts as open too. An empty ID is not
// compared, or an application without one would match any running application that also has none.
void UninstallSheet::renderRunning() {
    const std::string path = Paths::standardize(app_.path);
    bool open = false;
    for (const RunningApps::App& running : model_.runningApps())
        open = open || running.path == path || (!app_.bundleID.empty() && running.bundleID == app_.bundleID);
    open_->setVisible(open);
}

}  // namespace brimvale
