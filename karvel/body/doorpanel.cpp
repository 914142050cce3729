/*
 * Paints a fixed-size door trim panel and lays sixteen hidden 32 x 32 symbol labels over it at
 * designed pixel positions. Windows light each symbol through the public label pointers. Above the
 * labels sit transparent hot-spot widgets, either eight over the window-lift keys or one over the
 * lock button. The panel's event filter turns mouse presses and releases on these spots into
 * HotSpotPressed and HotSpotReleased with a 1-based number. The painted shapes, the label
 * positions and the hot-spot rectangles all use the same pixel coordinates, so moving one means
 * moving the others.
 */
#include "karvel/body/doorpanel.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace karvel {

namespace {

enum class Symbol { ArrowUp, ArrowDown, ArrowLeft, ArrowRight, LiftUp, LiftDown, Mirror, Key, Lock };

// The fill of every symbol. Outlines use the same colour made 150 % darker.
const QColor kLit(255, 170, 0);

// Each call paints a new picture, so every label holds its own pixmap; nothing is cached.
QPixmap SymbolPicture(Symbol s) {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kLit.darker(150), 1));
    p.setBrush(kLit);
    const auto triangle = [&p](QPointF a, QPointF b, QPointF c) { p.drawPolygon(QPolygonF({a, b, c})); };
    switch (s) {
    case Symbol::ArrowUp: triangle({16, 4}, {27, 20}, {5, 20}); break;
    case Symbol::ArrowDown: triangle({16, 28}, {27, 12}, {5, 12}); break;
    case Symbol::ArrowLeft: triangle({4, 16}, {20, 5}, {20, 27}); break;
    case Symbol::ArrowRight: triangle({28, 16}, {12, 5}, {12, 27}); break;
    // The window-lift arrows of a key lie in the upper and the lower half of
    // their pictures, which overlap on the key.
    case Symbol::LiftUp: triangle({16, 2}, {26, 15}, {6, 15}); break;
    case Symbol::LiftDown: triangle({16, 30}, {26, 17}, {6, 17}); break;
    case Symbol::Mirror: {
        QPainterPath glass;
        glass.moveTo(4, 8);
        glass.lineTo(28, 6);
        glass.lineTo(26, 26);
        glass.lineTo(6, 24);
        glass.closeSubpath();
        p.drawPath(glass);
        p.setPen(QPen(Qt::black, 1.5));
        for (int x : {11, 16, 21}) p.drawLine(QPointF(x, 10), QPointF(x, 22));
        break;
    }
    case Symbol::Key:
        p.drawEllipse(QRectF(3, 10, 12, 12));
        p.drawRect(QRectF(14, 14, 15, 4));
        p.drawRect(QRectF(23, 18, 3, 5));
        p.drawRect(QRectF(18, 18, 3, 4));
        break;
    case Symbol::Lock:
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(kLit, 3));
        // Qt measures arc angles in sixteenths of a degree, so 0 to 180 * 16 draws the upper half
        // of the ellipse, the shackle above the lock's body.
        p.drawArc(QRectF(9, 3, 14, 18), 0, 180 * 16);
        p.drawLine(QPointF(9, 12), QPointF(9, 15));
        p.drawLine(QPointF(23, 12), QPointF(23, 15));
        p.setPen(QPen(kLit.darker(150), 1));
        p.setBrush(kLit);
        p.drawRoundedRect(QRectF(6, 14, 20, 15), 2, 2);
        break;
    }
    return pm;
}

// Positions on the panel in designed pixels (the panel keeps its designed size).
struct Placed {
    // A member pointer, so one table both creates the labels and stores each into its field of the
    // panel.
    QLabel* TDoorPanel::*label;
    const char* name;
    int x, y;
    Symbol symbol;
};
const Placed kSymbols[] = {
    {&TDoorPanel::up, "up", 55, 27, Symbol::ArrowUp},
    {&TDoorPanel::down, "down", 54, 66, Symbol::ArrowDown},
    {&TDoorPanel::left, "left", 35, 45, Symbol::ArrowLeft},
    {&TDoorPanel::right, "right", 75, 46, Symbol::ArrowRight},
    {&TDoorPanel::LGlass, "LGlass", 3, 93, Symbol::Mirror},
    {&TDoorPanel::RGlass, "RGlass", 108, 92, Symbol::Mirror},
    {&TDoorPanel::PLup, "PLup", 21, 199, Symbol::LiftUp},
    {&TDoorPanel::PLdown, "PLdown", 20, 217, Symbol::LiftDown},
    {&TDoorPanel::PPup, "PPup", 89, 199, Symbol::LiftUp},
    {&TDoorPanel::PPdown, "PPdown", 88, 217, Symbol::LiftDown},
    {&TDoorPanel::ZLup, "ZLup", 21, 331, Symbol::LiftUp},
    {&TDoorPanel::ZLdown, "ZLdown", 20, 349, Symbol::LiftDown},
    {&TDoorPanel::ZPup, "ZPup", 89, 331, Symbol::LiftUp},
    {&TDoorPanel::ZPdown, "ZPdown", 88, 349, Symbol::LiftDown},
    {&TDoorPanel::key, "key", 19, 408, Symbol::Key},
    {&TDoorPanel::block, "block", 89, 407, Symbol::Lock},
};
// The hot spots mdv1 to mdv8, 32 x 23, over the window-lift keys.
const QPoint kHotSpots[8] = {{20, 202}, {20, 224}, {89, 203}, {89, 225},
                             {20, 334}, {20, 355}, {89, 333}, {88, 356}};

}  // namespace

// The fixed 141 x 450 size keeps the designed coordinates valid, since nothing here scales them.
TDoorPanel::TDoorPanel(QWidget* parent, HotSpots spots) : QWidget(parent) {
    setObjectName("Panel1");
    setFixedSize(141, 450);
    for (const Placed& s : kSymbols) {
        auto* l = new QLabel(this);
        l->setObjectName(s.name);
        l->setGeometry(s.x, s.y, 32, 32);
        l->setPixmap(SymbolPicture(s.symbol));
        // The labels let mouse events through, so a lit arrow does not hide the hot spot under it.
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        l->hide();
        this->*(s.label) = l;
    }
    const int count = spots == HotSpots::Lock ? 1 : 8;
    for (int n = 0; n < count; ++n) {
        auto* spot = new QWidget(this);
        spot->setObjectName(QStringLiteral("mdv%1").arg(n + 1));
        // In Lock mode the single spot copies block's rectangle. This works only because the loop
        // above has already created and placed block.
        spot->setGeometry(spots == HotSpots::Lock ? block->geometry() : QRect(kHotSpots[n], QSize(32, 23)));
        spot->setCursor(Qt::PointingHandCursor);
        spot->installEventFilter(this);
        // raise puts each spot above the labels created before it, so the spots are the topmost
        // children.
        spot->raise();
        // Slots at and beyond count stay null, which eventFilter checks before comparing.
        mdv[size_t(n)] = spot;
    }
}

// All events other than presses and releases, and events of any object that is not a hot spot, are
// passed on. Events on a hot spot are consumed.
bool TDoorPanel::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() != QEvent::MouseButtonPress && e->type() != QEvent::MouseButtonRelease) return false;
    for (int n = 0; n < 8; ++n) {
        if (!mdv[size_t(n)] || watched != mdv[size_t(n)]) continue;
        if (e->type() == QEvent::MouseButtonPress) emit HotSpotPressed(n + 1);
        else emit HotSpotReleased(n + 1);
        return true;
    }
    return false;
}

// The key rectangles match the hot spots: front keys at x 18 and 86 with width 38 hold the 32-wide
// spots at x 20 and 89.
void TDoorPanel::paintEvent(QPaintEvent*) {
    // A stylised driver's door trim panel: the mirror joystick at the top,
    // the four window-lift keys, the key cylinder and the lock button below.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient trim(0, 0, width(), 0);
    trim.setColorAt(0, QColor(70, 70, 74));
    trim.setColorAt(0.5, QColor(95, 95, 100));
    trim.setColorAt(1, QColor(70, 70, 74));
    p.setPen(QPen(QColor(40, 40, 44), 2));
    p.setBrush(trim);
    // Inset by 2 pixels so the 2-pixel pen stays inside the widget.
    p.drawRoundedRect(QRectF(2, 2, width() - 4, height() - 4), 18, 18);

    p.setBrush(QColor(55, 55, 60));
    p.drawEllipse(QPointF(71, 62), 38, 38);   // mirror joystick
    p.setBrush(QColor(80, 80, 86));
    p.drawEllipse(QPointF(71, 62), 14, 14);
    p.setBrush(QColor(60, 60, 66));
    for (const QRectF& r : {QRectF(4, 96, 30, 26), QRectF(108, 95, 30, 26)}) p.drawRoundedRect(r, 4, 4);

    // Window-lift keys: front pair and rear pair.
    p.setBrush(QColor(45, 45, 50));
    for (const QRectF& r : {QRectF(10, 186, 121, 74), QRectF(10, 318, 121, 74)}) p.drawRoundedRect(r, 8, 8);
    p.setBrush(QColor(85, 85, 92));
    for (qreal x : {18.0, 86.0})
        for (qreal y : {196.0, 328.0}) p.drawRoundedRect(QRectF(x, y, 38, 54), 5, 5);

    // Key cylinder and lock button.
    p.setBrush(QColor(45, 45, 50));
    p.drawRoundedRect(QRectF(10, 400, 121, 44), 8, 8);
    p.setBrush(QColor(85, 85, 92));
    p.drawEllipse(QRectF(18, 405, 34, 34));
    p.drawRoundedRect(QRectF(86, 405, 38, 34), 5, 5);
}

}  // namespace karvel
