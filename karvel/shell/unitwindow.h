// Common frame of the diagnosis windows: a top-level window that lives for the
// whole run, is shown non-modally in place of the main window and shows the
// main window again when it closes.
#pragma once

#include <QWidget>
#include <atomic>

class QLabel;

namespace karvel {

class TUnitWindow : public QWidget {
    Q_OBJECT
public:
    TUnitWindow(const QString& caption, QWidget* parent = nullptr);

    // Shows the window non-modally and brings it to the front.
    void Show();
    // True while the window is shown; safe to read from any thread.
    bool Visible() const { return visible_.load(std::memory_order_acquire); }

    void setVisible(bool visible) override;

protected:
    // Runs before the window closes; derived windows stop their diagnosis here.
    virtual void FormClose() {}
    void closeEvent(QCloseEvent* e) override;

    QLabel* Placeholder = nullptr;

private:
    std::atomic<bool> visible_{false};
};

}  // namespace karvel
