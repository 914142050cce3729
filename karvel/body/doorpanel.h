// The picture of the driver's door module that the body-electronics windows
// light up: mirror and window-lift arrows, mirror choice, key and lock.
#pragma once

#include <QWidget>
#include <array>

class QLabel;

namespace karvel {

// The driver's door trim panel: its picture, the symbols lit over it, and the
// hot spots that the mouse presses and releases: eight over the window-lift
// keys (mdv1 to mdv8), or one over the lock button (mdv1).
class TDoorPanel : public QWidget {
    Q_OBJECT
public:
    enum class HotSpots { WindowLifts, Lock };
    explicit TDoorPanel(QWidget* parent = nullptr, HotSpots spots = HotSpots::WindowLifts);

    // Mirror arrows and symbols, window-lift arrows, key and lock.
    QLabel *up, *down, *left, *right, *LGlass, *RGlass;
    QLabel *PLup, *PLdown, *PPup, *PPdown, *ZLup, *ZLdown, *ZPup, *ZPdown;
    QLabel *key, *block;
    // mdv[0] to mdv[7]: the hot spots mdv1 to mdv8 (null where there is none).
    std::array<QWidget*, 8> mdv{};

signals:
    void HotSpotPressed(int n);   // 1 to 8
    void HotSpotReleased(int n);

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
};

}  // namespace karvel
