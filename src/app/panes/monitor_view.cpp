/*
 * Builds the monitoring page once, in the constructor, as four cards in a scrolling column, and
 * keeps pointers to the controls whose contents change. Data then runs in a circle: a click copies
 * the model's settings, changes one field and hands the copy back, and the callback given to
 * bind() calls render(), which writes the model's state into the existing controls. Handlers don't
 * update the controls themselves. The card builders have to run before render(), because it uses
 * their pointers without checking them.
 */
#include "panes/monitor_view.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "model/app_model.hpp"
#include "panes/pane_kit.hpp"
#include "present/monitor_text.hpp"
#include "widgets/card.hpp"
#include "widgets/pane_header.hpp"
#include "widgets/style.hpp"
#include "widgets/switch_button.hpp"
#include "widgets/symbol_label.hpp"
#include "widgets/text_block.hpp"

namespace brimvale {

namespace {

constexpr int kColumn = 820;

// A headline over a secondary callout, beside a switch on the trailing side.
QWidget* switchRow(const QString& title, const QString& detail, SwitchButton* toggle) {
    auto* row = new QWidget;
    auto* line = rowLayout(12);
    row->setLayout(line);
    auto* text = columnLayout(2);
    text->addWidget(Style::label(title, Style::Text::headline));
    auto* detailText = new TextBlock(Style::font(Style::Text::callout), Style::secondary());
    detailText->setText(detail);
    text->addWidget(detailText);
    line->addLayout(text, 1);
    line->addWidget(toggle, 0, Qt::AlignVCenter);
    toggle->setAccessibleName(title);
    return row;
}

// Stacks widgets at their own width against the left edge. A caller that wants one of them to fill
// the width clears its alignment afterwards, as the card builders below do.
QWidget* column(int spacing, std::initializer_list<QWidget*> widgets) {
    auto* box = new QWidget;
    auto* layout = columnLayout(spacing);
    box->setLayout(layout);
    for (QWidget* w : widgets) layout->addWidget(w, 0, Qt::AlignLeft);
    return box;
}

// The text is a bare sign, so the tooltip also serves as the name a screen reader speaks.
QToolButton* stepButton(const QString& text, const QString& help) {
    auto* button = new QToolButton;
    button->setText(text);
    button->setToolTip(help);
    button->setAccessibleName(help);
    button->setFixedSize(26, 22);
    return button;
}

}  // namespace

MonitorView::MonitorView(AppModel& model, bool trayAvailable, QWidget* parent)
    : QWidget(parent), model_(model) {
    setAccessibleName(Style::qt(Panes::title(Pane::monitor)));
    auto* cards = columnLayout(18);
    cards->setContentsMargins(24, 24, 24, 24);
    // A braced list is evaluated from left to right, so the cards are built in the order shown,
    // and this loop is what gives the control pointers their values.
    for (QWidget* card : {checkCard(), menuBarCard(trayAvailable), notificationsCard(), lastCheckCard()})
        cards->addWidget(new Card(card, 18));
    cards->addStretch(1);
    auto* content = new QWidget;
    content->setLayout(cards);
    // With the stretches on both sides of it, this centres the column: the content takes the width
    // up to the cap, and what is left goes to the sides. A page 1000 wide gives 820 to the content
    // and leaves 180 around it.
    content->setMaximumWidth(kColumn);

    auto* page = new QWidget;
    auto* centre = new QHBoxLayout(page);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addStretch(0);
    centre->addWidget(content, 1);
    centre->addStretch(0);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(page);
    scroll->viewport()->setAutoFillBackground(false);
    // QScrollArea::setWidget turns background filling on for its widget, so this has to come after
    // that call.
    page->setAutoFillBackground(false);

    auto* layout = columnLayout(0);
    setLayout(layout);
    layout->addWidget(new PaneHeader(Pane::monitor, Style::qt(Panes::blurb(Pane::monitor))));
    layout->addWidget(divider());
    layout->addWidget(scroll, 1);

    using G = AppModel::Group;
    // Comes last because render() needs the controls of all four cards. The groups cover the
    // settings, the notification state and the volume that it reads.
    model_.bind(this, {G::settings, G::notifications, G::volume}, [this] { render(); });
}

QWidget* MonitorView::checkCard() {
    monitor_ = new SwitchButton;
    QWidget* toggle = switchRow(
        "Scan in the background",
        "Reads only, at low priority. Nothing is ever cleaned without you. Each scan goes to History.",
        monitor_);
    // The whole settings object is copied and one field changed, so the other settings survive.
    // The new value is stored before applyMonitoring(), which takes no argument and so can't be
    // told of it directly.
    connect(monitor_, &SwitchButton::clicked, this, [this](bool on) {
        Settings next = model_.settings();
        next.monitor = on;
        model_.setSettings(std::move(next));
        model_.applyMonitoring();
    });

    schedule_ = new QComboBox;
    schedule_->addItems({"Every day, early afternoon", "Every Monday, early afternoon"});
    schedule_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // QComboBox emits activated for a user's choice and not for setCurrentIndex, so render() can
    // select an entry without coming back here.
    connect(schedule_, &QComboBox::activated, this, [this](int index) {
        // activated also fires when the current entry is picked again. Index 1 while weekly is
        // true compares true with true and returns, so the schedule isn't applied a second time;
        // index 0 compares false with true and goes on.
        if ((index == 1) == model_.settings().weekly) return;
        Settings next = model_.settings();
        next.weekly = index == 1;
        model_.setSettings(std::move(next));
        model_.applyMonitoring();
    });
    auto* often = new QWidget;
    auto* oftenRow = rowLayout(8);
    often->setLayout(oftenRow);
    oftenRow->addWidget(Style::label("How often", Style::Text::body));
    oftenRow->addWidget(schedule_);

    // Starts empty; render() supplies the text and also decides which of the two step buttons is
    // enabled.
    threshold_ = Style::label({}, Style::Text::body);
    fewer_ = stepButton("−", "Warn under fewer gigabytes");
    more_ = stepButton("+", "Warn under more gigabytes");
    connect(fewer_, &QToolButton::clicked, this, [this] { stepThreshold(-MonitorText::thresholdStep); });
    connect(more_, &QToolButton::clicked, this, [this] { stepThreshold(MonitorText::thresholdStep); });
    auto* stepper = new QWidget;
    auto* stepperRow = rowLayout(8);
    stepper->setLayout(stepperRow);
    stepperRow->addWidget(threshold_);
    auto* buttons = rowLayout(0);
    buttons->addWidget(fewer_);
    buttons->addWidget(more_);
    stepperRow->addLayout(buttons);

    now_ = Style::label({}, Style::Text::callout, Style::secondary());

    QWidget* card = column(14, {toggle, divider(), often, stepper, now_});
    // The switch row and the divider span the card.
    auto* layout = static_cast<QVBoxLayout*>(card->layout());
    // An empty alignment replaces the left alignment from column() and lets the item fill the
    // width.
    layout->setAlignment(toggle, {});
    // The divider is found by its place, second in the list given to column(). Putting a widget
    // before it means changing this index.
    layout->setAlignment(layout->itemAt(1)->widget(), {});
    return card;
}

QWidget* MonitorView::menuBarCard(bool trayAvailable) {
    menuBar_ = new SwitchButton;
    QWidget* toggle = switchRow(
        "Show free space in the menu bar",
        "While Brimvale is open: free space, what the last scan can clean, and the last background check.",
        menuBar_);
    // This setting is saved without applyMonitoring(), unlike the switch and the schedule of the
    // first card.
    connect(menuBar_, &SwitchButton::clicked, this, [this](bool on) {
        Settings next = model_.settings();
        next.menuBar = on;
        model_.setSettings(std::move(next));
        model_.saveSettings();
    });
    if (trayAvailable) return toggle;
    // The switch stays in place but takes no clicks, so the stored choice isn't changed from here.
    // The reason is given twice, as a tooltip and as visible text under the row.
    menuBar_->setEnabled(false);
    menuBar_->setToolTip(Style::qt(MonitorText::noTray));
    auto* reason = new SymbolLabel("info.circle", Style::Text::footnote, Style::secondary());
    reason->setText(Style::qt(MonitorText::noTray));
    auto* box = new QWidget;
    auto* layout = columnLayout(8);
    box->setLayout(layout);
    layout->addWidget(toggle);
    layout->addWidget(reason);
    return box;
}

QWidget* MonitorView::notificationsCard() {
    permission_ = new SymbolLabel("bell", Style::Text::body, Style::secondary());
    permissionButton_ = new QPushButton;
    // One button serves two actions. The state is read at the moment of the click and not when the
    // card is built, so the action follows the current permission: "allowed" sends a test, any
    // other state asks for permission.
    connect(permissionButton_, &QPushButton::clicked, this, [this] {
        if (model_.notifications() == "allowed")
            model_.sendTestNotification();
        else
            model_.allowNotifications();
    });
    QWidget* card =
        column(10, {Style::label("Notifications", Style::Text::headline), permission_, permissionButton_});
    static_cast<QVBoxLayout*>(card->layout())->setAlignment(permission_, {});
    return card;
}

QWidget* MonitorView::lastCheckCard() {
    lastCheck_ = new TextBlock(Style::font(Style::Text::body), Style::secondary());
    agent_ = new TextBlock(Style::font(Style::Text::footnote), Style::tertiary());
    QWidget* card =
        column(6, {Style::label("Last background check", Style::Text::headline), lastCheck_, agent_});
    auto* layout = static_cast<QVBoxLayout*>(card->layout());
    // Both blocks get the full card width in place of the left-aligned size that column() gave
    // them.
    layout->setAlignment(lastCheck_, {});
    layout->setAlignment(agent_, {});
    return card;
}

// Asks the model for fresh state whenever the pane is shown, since the constructor doesn't do so.
void MonitorView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.refreshMonitoring();
}

// Moves the limit by a signed number of gigabytes and keeps it within the minimum and maximum. A
// stored value outside that range is pulled to the nearest end by the first step.
void MonitorView::stepThreshold(int by) {
    Settings next = model_.settings();
    next.thresholdGB = std::clamp<std::int64_t>(next.thresholdGB + by, MonitorText::thresholdMinimum,
                                                MonitorText::thresholdMaximum);
    // A step that clamping cancels, such as one down from the minimum, ends here without storing
    // or saving anything.
    if (next.thresholdGB == model_.settings().thresholdGB) return;
    model_.setSettings(std::move(next));
    model_.saveSettings();
}

// Copies the model's state into the controls and creates nothing, so it can run as often as the
// model reports a change.
void MonitorView::render() {
    const Settings& s = model_.settings();
    monitor_->setChecked(s.monitor);
    // The indexes follow the order of addItems() in checkCard(): 0 is daily, 1 is weekly. The
    // handler there relies on the same order.
    schedule_->setCurrentIndex(s.weekly ? 1 : 0);
    threshold_->setText(Style::qt(MonitorText::threshold(s.thresholdGB)));
    // The comparisons are strict, so a button is disabled exactly at its limit, where
    // stepThreshold() would change nothing.
    fewer_->setEnabled(s.thresholdGB > MonitorText::thresholdMinimum);
    more_->setEnabled(s.thresholdGB < MonitorText::thresholdMaximum);
    now_->setText(Style::qt(MonitorText::now(model_.volume())));
    // Without a tray the switch cannot be used, yet it shows what is stored.
    menuBar_->setChecked(s.menuBar);

    const MonitorText::Permission p = MonitorText::permission(model_.notifications());
    permission_->setSymbol(p.symbol, p.tint ? Style::tint(*p.tint) : Style::secondary());
    permission_->setText(Style::qt(p.text));
    permissionButton_->setText(Style::qt(p.button));
    // An empty caption means this permission state offers no action, so the button is hidden
    // instead of standing there blank.
    permissionButton_->setVisible(!p.button.empty());

    lastCheck_->setText(Style::qt(MonitorText::lastCheck(s)));
    agent_->setText(Style::qt(MonitorText::agent(model_.agentPath(), model_.homeFolder())));
}

// This getter and the two below read the text on screen, not the model, so they return what
// render() last wrote.
QString MonitorView::thresholdText() const {
    return threshold_->text();
}
QString MonitorView::permissionText() const {
    return permission_->text();
}
QString MonitorView::lastCheckText() const {
    return lastCheck_->text();
}

}  // namespace brimvale
