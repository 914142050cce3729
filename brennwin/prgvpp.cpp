/*
 * Builds the programming-parameters dialog and carries its values between the dialog and the
 * program state. The constructor creates the widgets and calls FormCreate, which fills the three
 * radio groups (Vpp, Vcc, algorithm variant) from the core's caption tables and loads the step
 * checkboxes from core.AutoSteps. Prg_VppClick copies the state's codes into VppIndex, VccIndex
 * and AlgIndex and calls FormShow, which enables controls for the current chip and checks the
 * radio buttons through FormActivate. It then runs the dialog and, on acceptance, writes the
 * indices back into ProgrammerState. OKClick stores the checkboxes into AutoSteps and CancelClick
 * restores them from it.
 */
#include "brennwin/prgvpp.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "brennwin/engine.h"

namespace brenn {

TForm2::TForm2(BrennCore& core, QWidget* parent) : QDialog(parent), core_(core)
{
    auto* top = new QGridLayout(this);
    auto* volt = new QGroupBox(QString::fromUtf8("Установка напряжений"), this);
    auto* vl = new QHBoxLayout(volt);
    RadioGroup1 = new QGroupBox(" Vpp", volt);
    RadioGroup2 = new QGroupBox("Vcc", volt);
    RadioGroup3 = new QGroupBox(QString::fromUtf8("Алгоритм"), volt);
    for (QGroupBox* g : {RadioGroup1, RadioGroup2, RadioGroup3}) {
        new QVBoxLayout(g);
        vl->addWidget(g);
    }
    // Each button group turns its radio buttons into a numbered choice; fill in FormCreate gives
    // the buttons ids 0, 1, 2 ... in text order.
    for (auto& g : Groups) g = new QButtonGroup(this);
    auto* steps = new QGroupBox(QString::fromUtf8("Параметры автопрограммирования"), this);
    auto* sl = new QVBoxLayout(steps);
    Chstir = new QCheckBox(QString::fromUtf8("Стирание"), steps);
    ChNull = new QCheckBox(QString::fromUtf8("Контроль чистоты"), steps);
    ChWrite = new QCheckBox(QString::fromUtf8("Запись"), steps);
    Chcomp = new QCheckBox(QString::fromUtf8("Сравнение"), steps);
    ChSecr = new QCheckBox(QString::fromUtf8("Установка битов защиты"), steps);
    // These defaults hold only until FormCreate's Set_check overwrites every step box from
    // core.AutoSteps.
    ChWrite->setChecked(true);
    Chcomp->setChecked(true);
    for (QCheckBox* c : {Chstir, ChNull, ChWrite, Chcomp, ChSecr}) sl->addWidget(c);
    auto* sect = new QGroupBox(QString::fromUtf8("Защита секторов"), this);
    auto* secl = new QGridLayout(sect);
    // Two rows of four: SA5 goes to row 5/4 = 1, column 5%4 = 1. All start checked; FormShow
    // enables them only for algorithm 53.
    for (int i = 0; i < 8; ++i) {
        SA[static_cast<std::size_t>(i)] = new QCheckBox(QString("SA%1").arg(i), sect);
        SA[static_cast<std::size_t>(i)]->setChecked(true);
        secl->addWidget(SA[static_cast<std::size_t>(i)], i / 4, i % 4);
    }
    auto* extra = new QGroupBox(QString::fromUtf8("Дополнительные области"), this);
    auto* el = new QGridLayout(extra);
    ChData = new QCheckBox(QString::fromUtf8("Область данных"), extra);
    ChCfgw = new QCheckBox(QString::fromUtf8("Область конфигурации"), extra);
    disp_data = new QLineEdit(extra);
    disp_cfgw = new QLineEdit(extra);
    disp_data->setReadOnly(true);
    disp_cfgw->setReadOnly(true);
    el->addWidget(ChData, 0, 0);
    el->addWidget(new QLabel(QString::fromUtf8("Смещение в буфере"), extra), 0, 1);
    el->addWidget(disp_data, 0, 2);
    el->addWidget(ChCfgw, 1, 0);
    el->addWidget(new QLabel(QString::fromUtf8("Смещение в буфере"), extra), 1, 1);
    el->addWidget(disp_cfgw, 1, 2);
    auto* ok = new QPushButton("OK", this);
    auto* cancel = new QPushButton(QString::fromUtf8(core.Tx("Отмена", "Cancel")), this);
    connect(ok, &QPushButton::clicked, this, [this] { OKClick(); });
    connect(cancel, &QPushButton::clicked, this, [this] { CancelClick(); });
    top->addWidget(volt, 0, 0, 1, 2);
    top->addWidget(steps, 1, 0);
    top->addWidget(sect, 1, 1);
    top->addWidget(extra, 2, 0, 1, 2);
    auto* bl = new QHBoxLayout;
    bl->addStretch();
    bl->addWidget(ok);
    bl->addWidget(cancel);
    top->addLayout(bl, 3, 0, 1, 2);
    // FormCreate has to run after the group boxes and button groups exist, because fill adds radio
    // buttons to their layouts.
    FormCreate();
}

void TForm2::FormCreate()
{
    // Only Language 1 retitles the radio groups; otherwise they keep the titles set in the
    // constructor.
    if (core_.st.Language == 1) {
        setWindowTitle("Program algorithm");
        RadioGroup1->setTitle("Voltage Vpp");
        RadioGroup2->setTitle("Voltage Vcc");
        RadioGroup3->setTitle("Algorithm");
    } else {
        setWindowTitle(QString::fromUtf8("Настройка параметров программирования"));
    }
    const CaptionTables& c = core_.captions;
    // Deleting the group's old buttons first keeps a repeated FormCreate from stacking duplicate
    // radio buttons. Because ids run from 0, checkedId equals the button's position in the list.
    auto fill = [this](int g, QGroupBox* box, const std::vector<std::string>& texts) {
        for (QAbstractButton* b : Groups[static_cast<std::size_t>(g)]->buttons()) delete b;
        int id = 0;
        for (const std::string& t : texts) {
            auto* r = new QRadioButton(QString::fromStdString(t), box);
            box->layout()->addWidget(r);
            Groups[static_cast<std::size_t>(g)]->addButton(r, id++);
        }
    };
    std::vector<std::string> vcc;
    // At most the first three Vcc texts are used. Each drops its first two characters and keeps up
    // to 10 more, so a 14-character text keeps characters 2 to 11.
    for (std::size_t i = 0; i < std::min<std::size_t>(c.VccTexts.size(), 3); ++i) vcc.push_back(c.VccTexts[i].substr(std::min<std::size_t>(2, c.VccTexts[i].size()), 10));
    // The Vpp and algorithm groups take at most four texts each.
    fill(0, RadioGroup1, {c.VppTexts.begin(), c.VppTexts.begin() + std::min<std::size_t>(4, c.VppTexts.size())});
    fill(1, RadioGroup2, vcc);
    fill(2, RadioGroup3, {c.PulseTexts.begin(), c.PulseTexts.begin() + std::min<std::size_t>(4, c.PulseTexts.size())});
    Set_check();
}

void TForm2::Set_check()
{
    const auto& s = core_.AutoSteps;
    Chstir->setChecked(s[StepErase] != 0);
    ChNull->setChecked(s[StepBlank] != 0);
    // Program and verify count as checked only for a step value of exactly 1; the other steps
    // accept any nonzero value.
    ChWrite->setChecked(s[StepProgram] == 1);
    Chcomp->setChecked(s[StepVerify] == 1);
    ChSecr->setChecked(s[StepLock] != 0);
    ChData->setChecked(s[StepData] != 0);
    ChCfgw->setChecked(s[StepConfig] != 0);
}

void TForm2::FormShow()
{
    const ProgrammerState& st = core_.st;
    const ChipType* t = core_.CurrentChipType();
    // A missing chip type counts as "parameters fixed". The Vcc group is never disabled here, only
    // Vpp and algorithm.
    const bool params = t && t->CanChangeParams == 1;
    // The label is reset on every show because an earlier show may have renamed it LDROM.
    ChData->setText(QString::fromUtf8("Область данных"));
    RadioGroup1->setEnabled(params);
    RadioGroup3->setEnabled(params);
    Chstir->setEnabled(st.CanErase == 1);
    ChNull->setEnabled(st.CanBlankCheck == 1);
    ChWrite->setEnabled(st.CanProgram == 1);
    Chcomp->setEnabled(st.CanVerify == 1);
    ChSecr->setEnabled(st.CanLockBits == 1);
    // The data area is offered for algorithm 32 or chip class 5, and only while DeviceArea is 0.
    // Its offset is shown as six hex digits.
    const bool data = (st.Algorithm == 32 || st.ChipClass == 5) && st.DeviceArea == 0;
    ChData->setEnabled(data);
    if (data) {
        ChData->setText(QString::fromUtf8(st.Algorithm == 32 ? "LDROM" : "Область данных"));
        disp_data->setText(QString::fromStdString(HexStr(core_.DataAreaAddress, 6)));
    } else {
        disp_data->clear();
    }
    // The configuration area is offered for chip class 5 or algorithm 27.
    const bool cfg = st.ChipClass == 5 || st.Algorithm == 27;
    ChCfgw->setEnabled(cfg);
    disp_cfgw->setText(cfg ? QString::fromStdString(HexStr(core_.ConfigAreaAddress, 6)) : QString());
    Set_check();
    for (QCheckBox* b : SA) b->setEnabled(st.Algorithm == 53);
    FormActivate();
}

// Returns -1 when no button of the group is checked. Prg_VppClick treats a negative index as
// "leave the code unchanged".
int TForm2::RadioIndex(int g) const { return Groups[static_cast<std::size_t>(g)]->checkedId(); }

void TForm2::SetRadioIndex(int g, int index)
{
    // An index without a button (-1, or 3 in a three-button group) leaves the current selection as
    // it is.
    if (QAbstractButton* b = Groups[static_cast<std::size_t>(g)]->button(index)) b->setChecked(true);
}

void TForm2::FormActivate()
{
    SetRadioIndex(0, VppIndex);
    SetRadioIndex(1, VccIndex);
    SetRadioIndex(2, AlgIndex);
}

void TForm2::OKClick()
{
    VppIndex = RadioIndex(0);
    VccIndex = RadioIndex(1);
    AlgIndex = RadioIndex(2);
    auto& s = core_.AutoSteps;
    // The checkbox states are stored as 0 or 1, so Set_check's "== 1" tests see them again.
    s[StepErase] = Chstir->isChecked();
    s[StepBlank] = ChNull->isChecked();
    s[StepProgram] = ChWrite->isChecked();
    s[StepVerify] = Chcomp->isChecked();
    s[StepLock] = ChSecr->isChecked();
    s[StepData] = ChData->isChecked();
    s[StepConfig] = ChCfgw->isChecked();
    accept();
}

void TForm2::CancelClick()
{
    // Only the checkboxes are restored from AutoSteps. The radio indices are untouched, and the
    // next FormActivate selects them from VppIndex, VccIndex and AlgIndex.
    Set_check();
    reject();
}

void Prg_VppClick(BrennCore& core, TForm2& dlg, const std::function<bool(TForm2&)>& run,
                  const std::function<void()>& refresh)
{
    ProgrammerState& st = core.st;
    // Returns true when the dialog was accepted, through the injected `run` if one is given or a
    // modal exec otherwise.
    auto show = [&] {
        dlg.FormShow();
        return run ? run(dlg) : dlg.exec() == QDialog::Accepted;
    };
    const ChipType* t = core.CurrentChipType();
    // Without changeable parameters the dialog is still shown so the steps can be edited. On OK
    // the state's voltage and pulse codes stay as they are and the message is shown.
    if (!t || t->CanChangeParams != 1) {
        if (show()) {
            core.Inc_data();
            if (refresh) refresh();
            core.ShowMessageS(core.Tx("Изменение режима программирования не предусмотрено",
                                      "Change of the programming mode is not supported"));
        }
        return;
    }
    core.ShowMessageS("");
    dlg.VppIndex = st.VppCode;
    // Vcc index 2 stands for LowVoltage. With LowVoltage 1 the dialog opens at index 2 whatever
    // VccCode holds.
    dlg.VccIndex = st.LowVoltage == 1 ? 2 : st.VccCode;
    dlg.AlgIndex = st.PulseCode;
    if (!show()) return;
    // A negative index (nothing checked) keeps the state's code.
    if (dlg.VppIndex >= 0) st.VppCode = static_cast<std::uint8_t>(dlg.VppIndex);
    // Index 2 or more maps to VccCode 0 with LowVoltage 1; index 0 or 1 becomes VccCode and clears
    // LowVoltage.
    if (dlg.VccIndex >= 2) {
        st.VccCode = 0;
        st.LowVoltage = 1;
    } else if (dlg.VccIndex >= 0) {
        st.VccCode = static_cast<std::uint8_t>(dlg.VccIndex);
        st.LowVoltage = 0;
    }
    if (dlg.AlgIndex >= 0) st.PulseCode = static_cast<std::uint8_t>(dlg.AlgIndex);
    core.Inc_data();
    if (refresh) refresh();
}

}  // namespace brenn
