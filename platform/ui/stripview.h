// A column of strips in a scroll box, each strip one parameter against time:
// a panel with the strip's number, its value label, its caption and its strip
// chart. The view also owns the three buttons that act on all strips at once
// (pause, wider, narrower); a window places them where it wants them (tool
// bar or page) by adding them to one of its layouts.
//
// The strip heights are the window's: it lays the strips out equally with
// LayoutStrips(h) and enlarges one with Enlarge(k, h, n), n being the number
// of strips the height is shared among.
#pragma once

#include <QFont>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <vector>

#include "platform/ui/charts.h"

class QFrame;
class QLabel;

namespace plat {

class StripView : public QScrollArea {
    Q_OBJECT
public:
    // count strips numbered 1 to count; every control is named by its role
    // and number ("Panel1", "Parametr1", "ParText1", "Graph1").
    explicit StripView(int count, QWidget* parent = nullptr);
    ~StripView() override;

    int Count() const { return int(strips_.size()); }
    // Strip k, counted from 0.
    QFrame* Panel(int k) const { return strips_[size_t(k)].panel; }
    QLabel* Value(int k) const { return strips_[size_t(k)].value; }
    QLabel* Caption(int k) const { return strips_[size_t(k)].caption; }
    StripChart* Chart(int k) const { return strips_[size_t(k)].chart; }
    std::vector<StripChart*> Charts() const;

    // "Пауза  " (a toggle), "Шире  " and "Уже  ".
    QToolButton* PauseButton() const { return pause_; }
    QToolButton* WiderButton() const { return wider_; }
    QToolButton* NarrowerButton() const { return narrower_; }
    const StripChartControls& Controls() const { return controls_; }

    void SetValueFont(const QFont& f);
    // Width of the column of number, value and caption beside each chart.
    void SetSideWidth(int px);
    // Newest point at the left edge of every chart instead of the right.
    void SetNewestAtLeft(bool left);

    // Every strip's panel h high and its chart h - 2 (hidden strips too).
    void LayoutStrips(int h);
    // Strip k enlarged among n equal strips h high: a strip of normal height,
    // or any strip while another is enlarged, takes two shares and the others
    // share the rest; the enlarged strip itself returns all to equal heights.
    // With fewer than two strips nothing changes.
    void Enlarge(int k, int h, int n);

    // Pause toggled (the button shows it); returns the new state.
    bool TogglePause();
    // The points spread wider (every time scale 2 s shorter) or narrower again.
    bool Widen();
    bool Narrow();
    bool Paused() const { return controls_.Paused(); }

    // Every chart emptied with its time scale from -span to 0; pause and
    // spread back to their start.
    void Reset(double span);

    // One refreshed point of strip k: the chart moves by step and draws v
    // (see StripChart::AddPoint) and the value label shows text, both in color.
    void ShowPoint(int k, double v, const QString& text, double step, bool stepped, double stepWidth,
                   const QColor& color);
    void SetValueText(int k, const QString& text, const QColor& color);

signals:
    // A double click on strip k's chart.
    void StripDoubleClicked(int k);

private:
    struct Strip {
        QFrame* panel = nullptr;
        QWidget* side = nullptr;
        QLabel* number = nullptr;
        QLabel* value = nullptr;
        QLabel* caption = nullptr;
        StripChart* chart = nullptr;
    };
    std::vector<Strip> strips_;
    StripChartControls controls_;
    QPointer<QToolButton> pause_, wider_, narrower_;
};

}  // namespace plat
