#pragma once

#include <QWidget>

#include <optional>

#include "model/date.hpp"
#include "store/history.hpp"

class QPushButton;
class QStackedWidget;

namespace brimvale {

class AppModel;
class EmptyState;
class PanePage;

// Free space over the kept scans as a chart, and the latest scan compared with an earlier one:
// the folders or findings that grew or shrank by 50 MB or more in between.
class HistoryView : public QWidget {
    Q_OBJECT

  public:
    explicit HistoryView(AppModel& model, QWidget* parent = nullptr);

    // The earlier scan to compare with (the model reads its details), and folders or findings.
    void setBaseline(std::optional<Date> date);
    void setShowFolders(bool on);

  private:
    void render();
    QWidget* chart();
    QWidget* comparison(const HistoryEntry& old, const HistoryEntry& latest,
                        const std::vector<const HistoryEntry*>& earlier, bool detailed);
    QWidget* column(const QString& title, std::string_view symbol, const QColor& colour,
                    const std::vector<Change>& changes);

    AppModel& model_;
    bool showFolders_ = true;
    QPushButton* clear_;
    QStackedWidget* body_;
    EmptyState* empty_;
    PanePage* page_;
};

}  // namespace brimvale
