/*
 * Turns a typed actuator value into the one-byte raw value and hands it to the engine window as a
 * value command. The key filter limits what can be typed into Edit1. Button2Click reads the
 * selected identifier of the shown tab and runs ConvertActuatorValue, which parses the text, looks
 * up the identifier's range and scales the value. On success it stores the raw value in the
 * window's tables and queues CommandActuator(3) through the command box. kRanges serves both the
 * range check and ValueEntrySupports.
 */
#include "karvel/engine/IM.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <cmath>

#include "karvel/engine/ECUform.h"
#include "platform/text/numtext.h"
#include "platform/ui/msgbox.h"

namespace karvel {

TIMForm* IMForm = nullptr;

namespace {

struct Range {
    uint8_t lid;
    long double low, high;
    const char* message;
};

// Inclusive physical ranges per identifier, with the message shown when a value falls outside; an
// identifier missing here is UnknownLid.
const Range kRanges[] = {
    {0x41, 0, 256, " Введенное значение выходит \n за допустимый диапазон значений \n (0 - 256) \n"},
    {0x42, 0, 2560, " Введенное значение выходит \n за допустимый диапазон значений \n (0 - 2560) \n"},
    {0x43, 0, 100, " Введенное значение выходит \n за допустимый диапазон значений \n (0 - 100) \n"},
    {0xC0, 0, 100, " Введенное значение выходит \n за допустимый диапазон значений \n (0 - 100) \n"},
    {0x61, -0.5L, 0.5L, " Введенное значение выходит \n за допустимый диапазон значений \n (-0,5 - 0,5) \n"},
};

const Range* RangeOf(uint8_t lid) {
    for (const Range& r : kRanges)
        if (r.lid == lid) return &r;
    return nullptr;
}

// A number as the dialog's key filter lets it be typed: an optional minus,
// digits, and at most one decimal separator followed by digits.
bool ParseTyped(const std::string& text, long double* out) {
    const char sep = plat::DecimalSeparator();
    size_t i = 0;
    // One leading minus is allowed; a minus anywhere else fails, so '5-' is not a number.
    if (i < text.size() && text[i] == '-') ++i;
    size_t digits = 0;
    bool seenSep = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == sep && !seenSep) {
            seenSep = true;
        } else {
            return false;
        }
    }
    // At least one digit is needed: '-', ',' or an empty text fail, while ',5' passes.
    if (digits == 0) return false;
    // The system separator becomes '.' before conversion, so with ',' as separator '0,25' is
    // converted as '0.25'.
    std::string normal = text;
    for (char& c : normal)
        if (c == sep) c = '.';
    return plat::StrToFloatAny(normal, out);
}

}  // namespace

bool ValueEntrySupports(uint8_t lid) {
    return RangeOf(lid) != nullptr;
}

ActuatorValueResult ConvertActuatorValue(uint8_t lid, const std::string& text) {
    ActuatorValueResult r;
    long double x = 0;
    // Parsing comes first, so bad text is NotANumber even for an identifier without a range.
    if (!ParseTyped(text, &x)) {
        r.kind = ActuatorValueResult::Kind::NotANumber;
        r.message = "'" + text + "' is not a valid floating point value";
        return r;
    }
    const Range* range = RangeOf(lid);
    if (!range) {
        r.kind = ActuatorValueResult::Kind::UnknownLid;
        return r;
    }
    // Both ends are inclusive: for 0x61, -0.5 and 0.5 pass and 0.6 fails.
    if (x < range->low || x > range->high) {
        r.kind = ActuatorValueResult::Kind::OutOfRange;
        r.message = range->message;
        return r;
    }
    long double raw = 0;
    // Worked values: 0x41 keeps 200 as 200, 0x42 turns 1234 into 123.4, 0x43 and 0xC0 turn 50 into
    // 128, and 0x61 turns -0.5 into 0 and 0.25 into 192.
    switch (lid) {
    case 0x41: raw = x; break;
    case 0x42: raw = x / 10; break;
    case 0x43:
    case 0xC0: raw = x * 256 / 100; break;
    default: raw = x * 256 + 128; break;   // 0x61
    }
    // The request carries one byte: the top of the range is its largest value.
    long long v = static_cast<long long>(std::trunc(raw));
    if (v > 255) v = 255;
    if (v < 0) v = 0;
    r.kind = ActuatorValueResult::Kind::Ok;
    r.raw = int32_t(v);
    return r;
}

TIMForm::TIMForm(QWidget* parent) : QDialog(parent) {
    setObjectName("IMForm");
    setWindowTitle(QStringLiteral("  Ввод значения "));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(318, 49);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 6, 6, 6);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    Button1 = new QPushButton(QStringLiteral("Отмена"), this);
    Button1->setObjectName("Button1");
    Button1->setAutoDefault(false);
    Button2 = new QPushButton(QStringLiteral("ОК"), this);
    Button2->setObjectName("Button2");
    // Button2 is the default button, so Enter in Edit1 presses OK; Button1 is kept from becoming
    // the default when it has focus.
    Button2->setDefault(true);
    row->addWidget(Edit1, 1);
    row->addWidget(Button1);
    row->addWidget(Button2);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    // Every key press in Edit1 passes through eventFilter first.
    Edit1->installEventFilter(this);
}

void TIMForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    Edit1->setFocus();
}

bool TIMForm::eventFilter(QObject* watched, QEvent* e) {
    if (watched == Edit1 && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        // Editing and moving keys pass; typed characters go through the filter.
        const QString t = k->text();
        // Keys with no text or more than one character, such as the arrows or Home, pass without
        // filtering.
        if (t.size() != 1 || k->key() == Qt::Key_Backspace) return false;
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter || k->key() == Qt::Key_Escape) return false;
        // A true return drops the key.
        return Edit1KeyPress(t.front());
    }
    return QDialog::eventFilter(watched, e);
}

bool TIMForm::Edit1KeyPress(QChar ch) {
    // While the engine window is missing or hidden, every character is let through.
    if (!ECU || !ECU->isVisible()) return false;
    if ((ch >= '0' && ch <= '9') || ch == '-' || ch == '\b') return false;
    const QChar sep = QLatin1Char(plat::DecimalSeparator());
    // Either '.' or ',' is replaced by the system separator, and only when the text holds none
    // yet; a second one beeps and is dropped.
    if ((ch == '.' || ch == ',') && !Edit1->text().contains(sep)) {
        Edit1->insert(QString(sep));
        return true;
    }
    // Any other character beeps and is dropped.
    QApplication::beep();
    return true;
}

void TIMForm::Button1Click() {
    // Cancel closes the dialog and empties the text, so the next opening starts blank.
    reject();
    Edit1->clear();
}

void TIMForm::Button2Click() {
    const std::string text = Edit1->text().toStdString();
    // Empty text or no engine window leaves the dialog open and does nothing.
    if (text.empty() || !ECU) return;
    const int tab = ECU->ShownTab();
    // Only the list and chart tabs have a selected actuator to set.
    if (tab != kTabList && tab != kTabChart) return;
    const bool chart = tab == kTabChart;
    // A local copy of the command fields; the identifier is taken from it, so no lock is held
    // during conversion.
    const TEngineCommands c = ECU->Commands.Get();
    const uint8_t lid = chart ? c.GraphSelectedLid : c.ListSelectedLid;
    const ActuatorValueResult r = ConvertActuatorValue(lid, text);
    switch (r.kind) {
    case ActuatorValueResult::Kind::NotANumber:
        // The text stays for correction.
        plat::MessageBox("Karvel1.3.5", r.message, plat::MsgIcon::Stop);
        return;
    case ActuatorValueResult::Kind::OutOfRange:
        plat::MessageBox("ОШИБКА ВВОДА", r.message, plat::MsgIcon::Stop);
        Edit1->setFocus();
        // An out-of-range value is cleared for a fresh entry, unlike a non-number, which stays.
        Edit1->clear();
        return;
    case ActuatorValueResult::Kind::UnknownLid:
        Edit1->setFocus();
        Edit1->clear();
        return;
    case ActuatorValueResult::Kind::Ok:
        break;
    }
    Edit1->setFocus();
    (chart ? ECU->Tables.GraphActuatorValue : ECU->Tables.ListActuatorValue) = r.raw;
    // Queued through the command box; the exchange thread sends it on a later list or chart cycle.
    ECU->Commands.Update([chart](TEngineCommands& k) { k.CommandActuator(3, chart); });
    Edit1->clear();
    accept();
}

}  // namespace karvel
