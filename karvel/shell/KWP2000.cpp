/*
 * Builds the research dialog at a fixed size: an address field, a request field, a stepped-byte
 * field, two check boxes, three buttons and a read-only text pane over a background image. The
 * start button parses its three fields in order and stops at the first one that fails, showing an
 * error box; only when all three parse does it disable both start buttons and hand the input to
 * the research thread's slot. The scan button needs only the address. The stop button asks both
 * threads to cancel, and closing the dialog terminates both. The pane helpers keep their own line
 * count, lines_, so lines can be rewritten by index.
 */
#include "karvel/shell/KWP2000.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>

#include "karvel/shell/linkstate.h"
#include "karvel/shell/research.h"
#include "karvel/shell/scan.h"
#include "platform/text/logwriter.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/widgets.h"

namespace karvel {

TKWPForm* KWPForm = nullptr;

namespace {

// Parent-owned label with a translucent background, so the background image shows through behind
// its text.
QLabel* TextLabel(QWidget* parent, const QString& text, const QRect& r) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(r);
    l->setAttribute(Qt::WA_TranslucentBackground);
    return l;
}

void InputError(const std::string& text) {
    plat::MessageBox("ОШИБКА", text, plat::MsgIcon::Stop);
}

}  // namespace

TKWPForm::TKWPForm(QWidget* parent) : QDialog(parent) {
    setObjectName("KWPForm");
    setWindowTitle(QStringLiteral(" Исследование протокола KWP2000"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(528, 408);

    // The image covers the whole fixed client area; lower() puts it beneath the widgets created
    // after it, which would otherwise be stacked below it.
    Background = new plat::ImageBox(this);
    Background->setObjectName("Background");
    Background->setGeometry(0, 0, 528, 408);
    Background->LoadFile(plat::JoinPath(ProgramFolder(), "pictures/kwp.jpg"));
    Background->lower();

    TextLabel(this, QStringLiteral("Адрес устройства"), QRect(12, 12, 130, 20));
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setGeometry(146, 12, 40, 22);
    // Longer addresses cannot be typed at all; ParseResearchAddress still judges the characters.
    Edit1->setMaxLength(2);
    CheckBox2 = new QCheckBox(QStringLiteral("Инициализация устройства"), this);
    CheckBox2->setObjectName("CheckBox2");
    CheckBox2->setGeometry(200, 12, 220, 22);

    TextLabel(this, QStringLiteral("Запрос"), QRect(12, 42, 130, 20));
    Edit2 = new QLineEdit(this);
    Edit2->setObjectName("Edit2");
    Edit2->setGeometry(146, 42, 370, 22);
    CheckBox3 = new QCheckBox(QStringLiteral("Зациклить передачу запроса"), this);
    CheckBox3->setObjectName("CheckBox3");
    CheckBox3->setGeometry(146, 70, 240, 22);

    TextLabel(this, QStringLiteral("Автомат.  перебор"), QRect(12, 98, 130, 18));
    TextLabel(this, QStringLiteral("байта запроса"), QRect(12, 114, 130, 18));
    Edit3 = new QLineEdit(this);
    Edit3->setObjectName("Edit3");
    Edit3->setGeometry(146, 104, 40, 22);

    Button1 = new QPushButton(QStringLiteral("Начать процесс"), this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(200, 100, 120, 28);
    Button3 = new QPushButton(QStringLiteral("Сканирование адресов"), this);
    Button3->setObjectName("Button3");
    Button3->setGeometry(326, 100, 190, 28);
    Button2 = new QPushButton(QStringLiteral("Прервать"), this);
    Button2->setObjectName("Button2");
    Button2->setGeometry(396, 134, 120, 28);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setGeometry(12, 168, 504, 228);
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setFocusPolicy(Qt::ClickFocus);   // skipped by Tab

    // With autoDefault off, pressing Enter in a line edit clicks no button, so it cannot start a
    // research or scan by accident.
    for (QPushButton* b : {Button1, Button2, Button3}) b->setAutoDefault(false);
    connect(Button1, &QPushButton::clicked, this, &TKWPForm::Button1Click);
    connect(Button3, &QPushButton::clicked, this, &TKWPForm::Button3Click);
    connect(Button2, &QPushButton::clicked, this, &TKWPForm::Button2Click);
}

// True while either thread runs; both start handlers return at once then.
bool TKWPForm::Busy() const {
    return Researchth.Running() || ScanAddrth.Running();
}

void TKWPForm::SetStartEnabled(bool on) {
    Button1->setEnabled(on);
    Button3->setEnabled(on);
}

void TKWPForm::Button1Click() {
    if (Busy()) return;   // one thread on the port at a time
    ResearchInput in;
    // Request must parse before the step, because the step is checked against the request's byte
    // count.
    if (!ParseResearchAddress(Edit1->text().toStdString(), &in.address)) {
        InputError(kResearchAddressError);
        return;
    }
    if (!ParseResearchRequest(Edit2->text().toStdString(), &in.request)) {
        InputError(ResearchRequestError());
        return;
    }
    if (!ParseResearchStep(Edit3->text().toStdString(), in.request.size(), &in.stepByte)) {
        InputError(ResearchStepError(in.request.size()));
        return;
    }
    in.init = CheckBox2->isChecked();
    in.loop = CheckBox3->isChecked();
    // Disabled before the thread starts, so a second click cannot start a second thread.
    SetStartEnabled(false);
    StartInSlot(Researchth, std::move(in));
}

void TKWPForm::Button3Click() {
    if (Busy()) return;
    uint8_t address = 0;
    if (!ParseResearchAddress(Edit1->text().toStdString(), &address)) {
        InputError(kResearchAddressError);
        return;
    }
    SetStartEnabled(false);
    StartInSlot(ScanAddrth, address);
}

// Asks both to cancel, since either may be the one running.
void TKWPForm::Button2Click() {
    Researchth.With([](Research& t) { t.RequestCancel(); });
    ScanAddrth.With([](ScanAddr& t) { t.RequestCancel(); });
}

void TKWPForm::done(int r) {
    // Closing stops a running request or scan at once (every wait breaks),
    // so that the port is free again when the main window is back; nothing
    // waits for the thread, which closes the port and ends on its own.
    Researchth.Terminate();
    ScanAddrth.Terminate();
    QDialog::done(r);
}

// The first line goes into the empty document's own block, so no blank line leads the pane. E.g.
// after MemoClear, MemoAdd("a") fills block 0 and sets lines_ to 1; the next call opens block 1.
void TKWPForm::MemoAdd(const QString& line) {
    QTextCursor c(Memo1->document());
    c.movePosition(QTextCursor::End);
    if (lines_ > 0) c.insertBlock();
    c.insertText(line);
    ++lines_;
    // Moves the view's cursor to the end, which scrolls the newest line into view.
    Memo1->moveCursor(QTextCursor::End);
}

void TKWPForm::MemoSetLine(int index, const QString& line) {
    if (index < 0) return;
    while (lines_ <= index) MemoAdd({});
    QTextBlock block = Memo1->document()->findBlockByNumber(index);
    QTextCursor c(block);
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    c.insertText(line);
}

// Resetting lines_ keeps it in step with the empty document, so the next MemoAdd fills block 0.
void TKWPForm::MemoClear() {
    Memo1->clear();
    lines_ = 0;
}

// Reads only the first lines_ blocks and stops early at an invalid block.
QStringList TKWPForm::MemoLines() const {
    QStringList out;
    QTextBlock b = Memo1->document()->begin();
    for (int i = 0; i < lines_ && b.isValid(); ++i, b = b.next()) out << b.text();
    return out;
}

void TKWPForm::ShowScanStart() {
    MemoClear();
    for (int i = 0; i < 5; ++i) MemoAdd({});
    MemoSetLine(0, QStringLiteral("Сканирование адресного пространства"));
    MemoSetLine(1, QStringLiteral("(сканирование ВСЕХ адресов занимает около 30 мин)"));
}

}  // namespace karvel
