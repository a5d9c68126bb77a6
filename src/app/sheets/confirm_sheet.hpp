#pragma once

#include <QAbstractListModel>
#include <QDialog>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/finding.hpp"
#include "present/clean_text.hpp"

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;

namespace brimvale {

class AppModel;
class ButtonRowsView;
class SymbolLabel;

// The listed findings of the confirm sheet, each with what cleaning it does and what it frees.
class ConfirmListModel : public QAbstractListModel {
    Q_OBJECT

  public:
    using QAbstractListModel::QAbstractListModel;
    // The rows of `listed` (held by the sheet); `permanent` and `home` word what cleaning each
    // one does, when its row is drawn.
    void set(const Present::Confirm* listed, bool permanent, std::string home);
    // Their sizes were measured again, or the words of what cleaning does changed.
    void sizesChanged();
    void setPermanent(bool permanent);
    // Lets every row go.
    void release();
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const Finding& finding(int row) const { return *listed_->listed[static_cast<std::size_t>(row)]; }
    std::string what(int row) const;
    // What the finding takes itself: a finding inside it is cleaned first.
    std::int64_t size(int row) const { return listed_->shares[static_cast<std::size_t>(row)]; }

  private:
    const Present::Confirm* listed_ = nullptr;
    bool permanent_ = false;
    std::string home_;
};

// The last step before a clean: the ticked findings with what each clean does, the totals by
// kind of removal, the warnings, and the three options. It removes nothing itself.
class ConfirmSheet : public QDialog {
    Q_OBJECT

  public:
    ConfirmSheet(AppModel& model, QWidget* parent = nullptr);

    bool permanent() const;
    bool archive() const;
    bool move() const;
    ConfirmListModel& rows() { return rows_; }
    QPushButton& cleanButton() { return *clean_; }
    QPushButton& quitButton() { return *quit_; }
    QCheckBox& permanentBox() { return *permanent_; }
    QCheckBox& moveBox() { return *move_; }
    QPushButton& moveFolderButton() { return *moveFolder_; }

    // Looks at the running applications again (every 2 seconds while shown).
    void renderRunning();

    void done(int result) override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // Lists the ticked findings where the model holds them: when the sheet opens, and again when
    // the ticks or the findings change (what they free was measured, say).
    void list();
    void renderSizes();
    void renderOptions();
    Present::Holding holding() const;  // of the listed findings, now

    AppModel& model_;
    Present::Confirm confirm_;
    ConfirmListModel rows_;
    QLabel* title_;
    QWidget* measuring_;
    QLabel* cloneNote_;
    std::vector<QLabel*> cardTitles_, cardBytes_, cardCounts_;
    std::vector<SymbolLabel*> cardLabels_;
    ButtonRowsView* list_ = nullptr;
    SymbolLabel* careful_;
    SymbolLabel* adminApps_;
    QWidget* running_;
    SymbolLabel* runningNote_;
    QPushButton* quit_;
    SymbolLabel* system_;
    QWidget* zipRow_;
    QCheckBox* archive_;
    QWidget* copyRow_;
    QCheckBox* move_;
    QPushButton* moveFolder_;
    SymbolLabel* moveWarning_;
    QCheckBox* permanent_;
    QLabel* footnote_;
    QPushButton* clean_;
    QTimer* timer_;
    std::vector<Present::Owner> owners_;  // of the listed findings, found when they are listed
    bool measuredOnce_ = false;
    bool closed_ = false;  // lets every row go and lists nothing again
};

}  // namespace brimvale
