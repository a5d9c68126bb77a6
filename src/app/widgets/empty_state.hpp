#pragma once

#include <QWidget>

#include <functional>
#include <string_view>

class QLabel;
class QPushButton;

namespace brimvale {

class TextBlock;

// The content-unavailable view: a large symbol, a title, a description and optionally one
// action, centred in the space given.
class EmptyState : public QWidget {
    Q_OBJECT

  public:
    EmptyState(QWidget* parent = nullptr);

    void set(std::string_view symbol, const QString& title, const QString& description);
    // A prominent button under the description; none when `label` is empty.
    void setAction(const QString& label, std::function<void()> action);

  private:
    class Symbol;
    Symbol* symbol_;
    QLabel* title_;
    TextBlock* description_;
    QPushButton* action_;
    std::function<void()> onAction_;
};

}  // namespace brimvale
