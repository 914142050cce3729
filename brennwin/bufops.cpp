/*
 * Backs the buffer-operations dialog. CorrData checks the mask and address entries against the
 * buffer's used length. ChangeBuf applies AND, OR or XOR of the mask to each byte from start to
 * end, and TEditFrm wires the entries and buttons to both. FormShow must run before the dialog is
 * used, since it fills the entries and sets State to the whole buffer. Each button then rereads
 * the entries, changes the buffer and closes the dialog.
 */
#include "brennwin/bufops.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "brennwin/engine.h"
#include "platform/ui/msgbox.h"

namespace brenn {

namespace {
// Digits of the address fields: five, or as many as the buffer's last address needs.
int AddressDigits(std::int32_t usedLength)
{
    // Adds a digit while the last address still has bits above the current digit count, up to
    // eight: a used length of 0x20000 needs five digits (1FFFF), one of 0x200000 needs six
    // (1FFFFF).
    int d = 5;
    while (d < 8 && (static_cast<std::int64_t>(usedLength) - 1) >> (4 * d) != 0) ++d;
    return d;
}

// An address entry: HexVal for up to six digits, every digit of a longer entry.
void AddressVal(const std::string& text, int& value, int& error)
{
    if (text.size() <= 6) {
        HexVal(text, value, error);
        return;
    }
    // Longer entries are read in two parts: the leading digits give the bits above 24 and the last
    // six digits the low 24 bits, so "1234567" becomes 1 << 24 | 0x234567.
    HexVal(text.substr(0, text.size() - 6), value, error);
    if (error != 0) return;
    int low = 0;
    HexVal(text.substr(text.size() - 6), low, error);
    // A failed low part leaves only the high part in value, but error is set, so the caller
    // rejects the entry.
    value = error == 0 ? (value << 24) | low : value;
}
}  // namespace

void CorrData(BufOpsState& s, const std::string& mask, const std::string& start, const std::string& end,
              std::int32_t usedLength, const std::function<void(const std::string&)>& message)
{
    int v = 0, err = 0;
    HexVal(mask, v, err);
    if (err == 0) s.Mask = static_cast<std::uint8_t>(v & 0xFF);
    else message("Некорректные данные");
    AddressVal(start, v, err);
    if (err == 0 && v < usedLength) s.Start = v;
    else message("Неверный начальный адрес");
    AddressVal(end, v, err);
    // End is checked against the Start just set, so after a rejected start the earlier Start is
    // the lower bound.
    if (err == 0 && v >= s.Start && v < usedLength) s.End = v;
    else message("Неверный конечный адрес");
}

void ChangeBuf(BrennCore& core, const BufOpsState& s, int operation)
{
    // The range never passes the image: End < UsedLength; bytes beyond the blocks do not exist.
    for (std::int64_t a = std::max<std::int32_t>(s.Start, 0); a <= s.End; ++a) {
        std::uint8_t v = core.buf.At(a);
        if (operation == 1) v &= s.Mask;
        else if (operation == 2) v |= s.Mask;
        else if (operation == 3) v ^= s.Mask;
        // Writing stops at the first address Set refuses.
        if (!core.buf.Set(a, v)) break;
    }
}

TEditFrm::TEditFrm(BrennCore& core, QWidget* parent) : QDialog(parent), core_(core)
{
    const bool en = core.st.Language == 1;
    setWindowTitle(QString::fromStdString(en ? "Edit buffer" : "Операции с буфером"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto* g = new QGridLayout(this);
    E_data = new QLineEdit(this);
    E_data->setMaxLength(2);
    E_ba = new QLineEdit(this);
    E_ba->setMaxLength(5);
    E_ea = new QLineEdit(this);
    E_ea->setMaxLength(5);
    g->addWidget(new QLabel(QString::fromStdString(en ? "Mask val." : "Данные"), this), 0, 0);
    g->addWidget(E_data, 1, 0);
    g->addWidget(new QLabel(QString::fromStdString(en ? "Start addr" : "Адрес нач."), this), 0, 1);
    g->addWidget(E_ba, 1, 1);
    g->addWidget(new QLabel(QString::fromStdString(en ? "End addr" : "Адрес кон."), this), 0, 2);
    g->addWidget(E_ea, 1, 2);
    auto* row = new QHBoxLayout;
    for (int op = 1; op <= 3; ++op) {
        auto* b = new QPushButton(op == 1 ? "AND" : op == 2 ? "OR" : "XOR", this);
        connect(b, &QPushButton::clicked, this, [this, op] { Change_buf(op); });
        row->addWidget(b);
    }
    auto* sw = new QPushButton("SWAP", this);
    connect(sw, &QPushButton::clicked, this, [this] { SwapClick(); });
    row->addWidget(sw);
    g->addLayout(row, 2, 0, 1, 3);
}

void TEditFrm::FormShow()
{
    // Every showing starts over with mask FF over the whole used buffer, whatever the last
    // operation left.
    State = BufOpsState{0xFF, 0, core_.buf.UsedLength - 1};
    const int digits = AddressDigits(core_.buf.UsedLength);
    E_ba->setMaxLength(digits);
    E_ea->setMaxLength(digits);
    E_data->setText("FF");
    E_ba->setText(QString::fromStdString(HexStr(0, digits)));
    E_ea->setText(QString::fromStdString(HexStr(State.End, digits)));
}

void TEditFrm::Change_buf(int operation)
{
    CorrData(State, E_data->text().toStdString(), E_ba->text().toStdString(), E_ea->text().toStdString(),
             core_.buf.UsedLength, [](const std::string& m) { plat::MessageBox("", m, plat::MsgIcon::Information); });
    // Runs even when CorrData reported an entry; the rejected fields keep their previous values.
    ChangeBuf(core_, State, operation);
    accept();
}

void TEditFrm::SwapClick()
{
    // The compacted data EEPROM of a PIC stays as it is (see BrennCore::SwapKeepFrom).
    core_.buf.SwapBytes(core_.SwapKeepFrom());
    accept();
}

}  // namespace brenn
