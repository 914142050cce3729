/*
 * Builds a diagnosis window with two tabs. The parameter tab holds three value grids, four value
 * labels and an actuator on/off row; the fault tab holds a fault grid, two buttons and a
 * radio-channel buffer grid. The buttons only leave numbered commands in Commands for the exchange
 * thread that MakeExchangeThread creates, and StartResets resets that box. ShowAnswer copies one
 * snapshot of ValueTexts into the controls of the visible tab only. ShowFaults fills the fault
 * grid, and FormShow rewrites the title column of the four value grids.
 */
#include "karvel/body/epnorma.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "karvel/shell/unitparts.h"
#include "platform/ui/widgets.h"

namespace karvel {

TEPNormaForm* EPNormaForm = nullptr;

namespace {

// Titles of StringGrid2, one row each; ShowAnswer's slot for this grid carries the count 11, which
// matches these eleven entries.
const std::vector<std::string> kGrid2Titles = {
    " Состояние выключателя зажигания (кл. 15)",
    " Состояние кнопки блокировки",
    " Состояние кнопки разблокировки",
    " Признак датчика открытой двери водителя",
    " Признак датчика открытой задней двери",
    " Признак датчика открытой двери переднего пассажира",
    " Признак датчика открытого багажника",
    " Признак датчика открытого капота",
    " Признак датчика блокировки двери водителя",
    " Состояние звукового сигнала",
    " Состояние кнопки обогрева заднего стекла",
};
// Titles of StringGrid4; ShowAnswer's two slots for it carry the counts 1 and 7, which add up to
// these eight titles.
const std::vector<std::string> kGrid4Titles = {
    " Идентификатор ПЗУ",
    " Счетчик ошибок записи в EEPROM",
    " Счетчик блок/разблок. при перегретых моторедукторах",
    " Счетчик сигналов от ПДУ с рассинхронизир. счетчиком",
    " Ток через моторедукторы при последнем их срабат., А",
    " Напряжение при последнем срабат., моторедукторов, В",
    " Ток через лампы поворотов при последнем срабат., А",
    " Напр. на лампах поворотов при последнем срабат., В",
};
// Titles of StringGrid5; its slots in ShowAnswer carry 6 and 10, which add up to these sixteen
// titles.
const std::vector<std::string> kGrid5Titles = {
    " Режим охранной сигнализации",
    " Автономная охранная сирена",
    " Режим разблокировки дверей по выключению зажигания",
    " Режим возврата в заблокированное состояние",
    " Режим без охранной сигнализации",
    " Режим охранной сигнализации",
    " Кол-во срабатываний сигнализации за последний цикл",
    " Охранная зона: открывание капота",
    " Охранная зона: открывание багажника",
    " Охранная зона: открывание пассажирской двери",
    " Охранная зона: открывание водительской двери",
    " Охранная зона: поворот ключа в двери",
    " Охранная зона: включение зажигания",
    " Охранная зона: дополнительный датчик",
    " Охранная зона: пропадание питания на БУ",
    " Оставшееся кол-во сраб. сигнал. от доп. датчика",
};
const std::vector<std::string> kGrid3Titles = {
    " Нажата кнопка разблокировки задней двери ПДУ",
    " Нажата кнопка блокировки ПДУ",
    " Нажата кнопка разблокировки ПДУ",
};

// The frame setup differs from the default only in Keys being off.
UnitFormSetup NormaFormSetup() {
    UnitFormSetup f;
    f.Keys = false;
    return f;
}

}  // namespace

TEPNormaForm::TEPNormaForm(QWidget* parent)
    : TDiagnosisForm(QStringLiteral(" Диагностика электрпакета KALINA NORMA"), NormaSetup(), NormaFormSetup(),
                     parent) {
    setObjectName("EPNormaForm");
    // The header gives the control pointers no initializers, so BuildLayout must assign them all
    // before anything reads them.
    BuildLayout();
}

void TEPNormaForm::BuildLayout() {
    // Tab 0 "Параметры".
    {
        auto* inner = new QWidget;
        auto* h = new QHBoxLayout(inner);
        auto* left = new QVBoxLayout;
        StringGrid4 = AddGroup(left, QStringLiteral("  Параметры электропакета"),
                               ValueGrid(*this, "StringGrid4", kGrid4Titles, 350, 50, 21, inner));
        left->addLayout(ValuePanels(*this,
                                    {QStringLiteral("Напряжение питания блока, В"),
                                     QStringLiteral("Ток через моторедукторы, А"),
                                     QStringLiteral("Степень нагрева моторедукторов"),
                                     QStringLiteral("Время, оставшееся до окончания задержки на успокоение")},
                                    {&Parametr1, &Parametr2, &Parametr3, &Parametr4}, inner));
        // The actuator names fill the combo box; the first button switches on (Button14) and the
        // second switches off (Button13), as the connects at the end use them.
        const ActuatorControls act = MakeActuatorControls(
            std::vector<const char*>(std::begin(kNormaActuatorNames), std::end(kNormaActuatorNames)), "ComboBox6",
            "Button14", "Button13", inner);
        ComboBox6 = act.List;
        Button14 = act.On;
        Button13 = act.Off;
        AddGroup(left, QStringLiteral("  Конфигурация электропакета"), act.Row);
        left->addStretch(1);
        h->addLayout(left);
        auto* right = new QVBoxLayout;
        StringGrid5 = AddGroup(right, QStringLiteral("  Параметры охранной системы"),
                               ValueGrid(*this, "StringGrid5", kGrid5Titles, 350, 50, 21, inner));
        StringGrid2 = AddGroup(right, QStringLiteral("  Состояние ИМ электропакета"),
                               ValueGrid(*this, "StringGrid2", kGrid2Titles, 350, 50, 21, inner));
        right->addStretch(1);
        h->addLayout(right);
        ScrollBox1 = AddTab(QStringLiteral("Параметры"), inner, "TabSheet1", "ScrollBox1");
    }
    // Tab 1 "Ошибки".
    {
        // The fault page brings its grid, two buttons with the given captions, a column and its
        // inner widget; the buffer grid is then added to that column.
        const FaultPage f = MakeFaultPage(*this, QStringLiteral("  Ошибки блока управления электропакетом"),
                                          QStringLiteral("Сброс ошибок"), QStringLiteral("Очистка буфера радиоканала"));
        StringGrid1 = f.Grid;
        Button1 = f.Button1;
        Button2 = f.Button2;
        StringGrid3 = AddGroup(f.Column, QStringLiteral("  Буфер радиоканала"),
                               ValueGrid(*this, "StringGrid3", kGrid3Titles, 320, 50, 22, f.Inner));
        f.Column->setAlignment(StringGrid3, Qt::AlignLeft);
        ScrollBox2 = AddTab(QStringLiteral("Ошибки"), f.Inner, "TabSheet2", "ScrollBox2");
    }

    // The connects come last because they read Button1, Button2, Button14, Button13 and ComboBox6,
    // which are only assigned above; the two fault buttons differ only by the values 1 and 2.
    connect(Button1, &QPushButton::clicked, this, [this] { Commands.Set(&NormaCommands::FaultCommand, 1); });
    connect(Button2, &QPushButton::clicked, this, [this] { Commands.Set(&NormaCommands::FaultCommand, 2); });
    // The command carries the combo index plus one, so the first actuator sends 1, and an empty
    // list (index −1) sends 0.
    connect(Button14, &QPushButton::clicked, this,
            [this] { Commands.Set(&NormaCommands::ActuatorOnCommand, ComboBox6->currentIndex() + 1); });
    connect(Button13, &QPushButton::clicked, this,
            [this] { Commands.Set(&NormaCommands::ActuatorOffCommand, ComboBox6->currentIndex() + 1); });
}

TExchangeThread* TEPNormaForm::MakeExchangeThread(DiagnosisSession& session) {
    return new EPNorma_Thread(session, this);
}

// Only the command box is reset here; ValueTexts keeps what it holds.
void TEPNormaForm::StartResets() {
    Commands.Reset();
}

// The base runs first; the fault grid StringGrid1 gets no titles here.
void TEPNormaForm::FormShow() {
    TDiagnosisForm::FormShow();
    ShowTitleRows(StringGrid2, kGrid2Titles);
    ShowTitleRows(StringGrid4, kGrid4Titles);
    ShowTitleRows(StringGrid5, kGrid5Titles);
    ShowTitleRows(StringGrid3, kGrid3Titles);
}

// Only the fault grid is emptied; the radio buffer grid keeps its last values.
void TEPNormaForm::ClearFaultGrids() {
    ClearGrid(StringGrid1);
}

void TEPNormaForm::ShowFaults(const std::vector<FaultLine>& lines) {
    ShowFaultLines(StringGrid1, lines);
}

void TEPNormaForm::ShowAnswer() {
    // Snapshot returns a vector by value, so every control filled in this call shows the same set
    // of texts even while the decoder writes new ones.
    const std::vector<std::string> t = ValueTexts.Snapshot();
    switch (VisibleTab()) {
    case kNormaParams:
        // The label pairs take single texts: Parametr1 text 37, Parametr2 36, Parametr3 24 and
        // Parametr4 23.
        ShowValueSlots(t,
                       {{StringGrid4, 0, 41, 1},
                        {StringGrid4, 1, 6, 7},
                        {StringGrid2, 0, 25, 11},
                        {StringGrid5, 0, 0, 6},
                        {StringGrid5, 6, 13, 10}},
                       {{Parametr1, 37}, {Parametr2, 36}, {Parametr3, 24}, {Parametr4, 23}});
        break;
    // Only the buffer grid is filled on the fault tab (three texts from index 38); the fault grid
    // is filled through ShowFaults instead. Any other tab shows nothing.
    case kNormaFaults: ShowValueSlots(t, {{StringGrid3, 0, 38, 3}}); break;
    default: break;
    }
}

}  // namespace karvel
