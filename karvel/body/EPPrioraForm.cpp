/*
 * Builds a body-electronics diagnosis window with four tabs, in the order of PrioraTab. It turns
 * the buttons, door-panel hot spots and the S and D keys into fields of Commands, and shows the
 * value texts left in ValueTexts. ShowAnswer copies a snapshot of those texts into the visible
 * tab's controls only. On the configuration tab it also loads the configuration editor once per
 * armed read. StartResets clears the commands, arms that read and disables the write button until
 * the editor has been loaded. ConfigToWrite then turns the editor's rows into the byte to write.
 */
#include "karvel/body/EPPrioraForm.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "karvel/shell/unitparts.h"
#include "platform/ui/valuelist.h"
#include "platform/ui/widgets.h"

namespace karvel {

TEPPriora* EPPriora = nullptr;

namespace {

// The tables hold Cyrillic UTF-8 literals, so they are converted with fromUtf8 to keep their
// characters intact.
QString U(const char* s) {
    return QString::fromUtf8(s);
}

// ---- row titles -------------------------------------------------------------------------

const std::vector<std::string> kGrid2Titles = {
    " Флаг состояния Кл. 15",
    " Флаг состояния водительской двери",
    " Флаг состояния двери переднего пассажира",
    " Флаг состояния задних дверей",
    " Флаг состояния капота",
    " Флаг состояния багажника",
    " Флаг состояния дополнительного датчика",
    " Флаг состояния блокировки водительской двери",
    " Флаг состояния УП правого борта(клавиша)",
    " Флаг состояния УП левого борта(клавиша)",
    " Состояние перед. прав. ЭСП (клав. пас. дв.) движение",
    " Состояние зад. лев. ЭСП (клав. пас. дв.) движение",
    " Состояние зад. прав. ЭСП (клав. пас. дв.) движение",
    " Флаг состояния габаритного освещения",
    " Флаг состояния ближнего света фар",
    " Флаг состояния заднего хода",
    " Флаг состояния обогрева заднего стекла",
    " Флаг состояния переключателя ПТФ",
    " Флаг состояния переключателя ЗПТО",
    " Флаг управления подсветкой",
    " Флаг включения кнопки аварийной сигнализации",
    " Флаг кнопки открытия багажника",
    " Флаг состояния плафона",
    " Флаг состояния ЗПТО",
};
// Eighteen rows of StringGrid5, filled by ShowAnswer from texts 58 to 65 (eight rows) and 67 to 76
// (ten rows).
const std::vector<std::string> kGrid5Titles = {
    " Флаг разрешения автоматической постановки на охрану",
    " Разрешение автомат. разблок. дверей при выкл. зажигания",
    " Разрешение звукового сигнала тревожной сигнализации",
    " Флаг состояния системы иммобилизации",
    " Флаг состояния системы охранной сиглализации",
    " Флаг запрета работы сиглализации",
    " Флаг монотонного звука сирены",
    " Флаг ступенчатой разблокировки",
    " Количество обученных ключей",
    " Кол-во срабатываний сигнализ. в последнем цикле охраны",
    " Срабатывание охранных зон: Состояние Кл. 15",
    " Срабатывание охранных зон: Состояние водительской двери",
    " Срабатывание охранных зон: Состояние пассажирской двери",
    " Срабатывание охранных зон: Состояние задних дверей",
    " Срабатывание охранных зон: Состояние капота",
    " Срабатывание охранных зон: Состояние багажника",
    " Срабатывание охранных зон: Состояние доп. датчика",
    " Ошибка доп. датчика (частые тревоги)",
};
// Fourteen rows of StringGrid4: rows 0 to 11 take texts 40 to 51 and rows 12 and 13 texts 54 and
// 55, so texts 52 and 53 show in no grid.
const std::vector<std::string> kGrid4Titles = {
    " Питание переднего левого электростеклоподъемника",
    " Питание общий левый борт",
    " Питание переднего правого электростеклоподъемника",
    " Питание общий правый борт",
    " Питание моторедуктора багажника",
    " Питание моторедуктора водительской двери",
    " Разрешение работы сирены",
    " Питание моторедуктора пассажирской двери",
    " правое зеркало X +",
    " правое зеркало X -",
    " правое зеркало Y +",
    " правое зеркало Y -",
    " Питание заднего правого электростеклоподъемника",
    " Питание заднего левого электростеклоподъемника",
};
// Row 5 is a blank title that ShowAnswer skips: rows 0 to 4 take texts 80 to 84 and row 6 takes
// text 85.
const std::vector<std::string> kGrid6Titles = {
    " Идентификационный номер автомобиля",
    " Номер по каталогу автопроизводителя",
    " Код программы ЭБУ поставщика",
    " Код запчастей",
    " Дата программирования ЭБУ",
    " ",
    " Идент. номер модуля двери водителя",
};
// Four rows of StringGrid3, filled from texts 24 to 27.
const std::vector<std::string> kGrid3Titles = {
    " Флаг кнопки брелока \"Заблокировать\"",
    " Флаг кнопки брелока \"Разблокировать\"",
    " Флаг кнопки брелока \"Багажник\"",
    " Флаг повторно нажатой кнопки брелока",
};
// Rows 0 to 5 are loaded from kConfigEntries and row 6 from text 61. These are the same texts that
// StringGrid5's first rows show.
const char* const kConfigKeys[kPrioraConfigRows] = {
    " Автом. постановка в режим \"охрана\"",
    " Автом. разблокировка дверей при выкл. зажигания",
    " Разрешение работы сирены в режиме \"охрана\"",
    " Запрет штатной охранной системы",
    " Монотонный сигнал сирены",
    " Разрешение раздельной разблокировки",
    " Конфигурация \"люкс\"/\"норма\"",
};
// The value texts the configuration rows 0 to 5 are loaded from.
const int kConfigEntries[6] = {58, 59, 60, 63, 64, 65};

// Window-lift arrows: the pair of pictures and the entry of its state.
const std::pair<std::pair<QLabel* TDoorPanel::*, QLabel* TDoorPanel::*>, int> kLiftArrows[] = {
    {{&TDoorPanel::PLup, &TDoorPanel::PLdown}, 28},
    {{&TDoorPanel::PPup, &TDoorPanel::PPdown}, 29},
    {{&TDoorPanel::ZLup, &TDoorPanel::ZLdown}, 30},
    {{&TDoorPanel::ZPup, &TDoorPanel::ZPdown}, 31},
};

// Only KeyPreview departs from UnitFormSetup's defaults.
UnitFormSetup PrioraFormSetup() {
    UnitFormSetup f;
    f.KeyPreview = false;   // keys only while none of the controls has the focus
    return f;
}

}  // namespace

// ---- window ---------------------------------------------------------------------------------

TEPPriora::TEPPriora(QWidget* parent)
    : TDiagnosisForm(QStringLiteral(" Диагностика электрпакета PRIOPA"), PrioraSetup(), PrioraFormSetup(), parent) {
    setObjectName("EPPriora");
    BuildLayout();
}

// The tab blocks are added in the order of the PrioraTab values that ShowAnswer and the key
// handlers compare with VisibleTab. Moving a block would send values and keys to the wrong tab.
// The connects come last because every control they name must already exist.
void TEPPriora::BuildLayout() {
    // Tab 0 "Параметры".
    {
        auto* inner = new QWidget;
        auto* h = new QHBoxLayout(inner);
        auto* left = new QVBoxLayout;
        StringGrid4 = AddGroup(left, QStringLiteral("  Параметры электропакета PRIORA"),
                               ValueGrid(*this, "StringGrid4", kGrid4Titles, 450, 80, 22, inner));
        // Parametr1 to Parametr4 show texts 66, 77, 78 and 79 in ShowAnswer.
        left->addLayout(ValuePanels(*this,
                                    {QStringLiteral("Степень подсветки панели приборов, %"),
                                     QStringLiteral("Напряжение бортсети, В"),
                                     QStringLiteral("Количество обн. кодов неисправн. "),
                                     QStringLiteral("Контрольная сумма")},
                                    {&Parametr1, &Parametr2, &Parametr3, &Parametr4}, inner));
        left->addStretch(1);
        h->addLayout(left);
        auto* right = new QVBoxLayout;
        StringGrid5 = AddGroup(right, QStringLiteral("  Параметры охранной системы"),
                               ValueGrid(*this, "StringGrid5", kGrid5Titles, 390, 50, 22, inner));
        right->addStretch(1);
        h->addLayout(right);
        ScrollBox1 = AddTab(QStringLiteral("Параметры"), inner, "TabSheet1", "ScrollBox1");
    }
    // Tab 1 "Конфигурация и ИМ".
    {
        auto* inner = new QWidget;
        auto* h = new QHBoxLayout(inner);
        auto* states = new QVBoxLayout;
        StringGrid2 = AddGroup(states, QStringLiteral("  Параметры ИМ электропакета"),
                               ValueGrid(*this, "StringGrid2", kGrid2Titles, 340, 60, 22, inner));
        states->addStretch(1);
        h->addLayout(states);
        Panel1 = new TDoorPanel(inner);
        h->addWidget(Panel1, 0, Qt::AlignTop);
        auto* right = new QVBoxLayout;
        StringGrid3 = AddGroup(right, QStringLiteral("  Состояние кнопок брелока"),
                               ValueGrid(*this, "StringGrid3", kGrid3Titles, 360, 40, 22, inner));
        // The list's index plus one is the 1-to-10 actuator number that Button14Click and
        // Button13Click post. Button14 switches the actuator on and Button13 switches it off.
        const ActuatorControls act = MakeActuatorControls(
            std::vector<const char*>(std::begin(kPrioraActuatorNames), std::end(kPrioraActuatorNames)), "ComboBox6",
            "Button14", "Button13", inner);
        ComboBox6 = act.List;
        Button14 = act.On;
        Button13 = act.Off;
        AddGroup(right, QStringLiteral("  Управление ИМ"), act.Row);
        std::vector<ConfigRow> config;
        // These texts must match exactly the ones PrioraConfigFlags compares. Any other text in a
        // row, such as the unread "---", makes ConfigToWrite return none.
        for (int r = 0; r < kPrioraConfigRows; ++r)
            config.push_back({U(kConfigKeys[r]), r < 6 ? QStringList{QStringLiteral("да"), QStringLiteral("нет")}
                                                       : QStringList{QStringLiteral("люкс"), QStringLiteral("норма")}});
        ValueListEditor1 = ConfigEditor(*this, config, 22, inner);
        AddGroup(right, QStringLiteral("  Конфигурация электропакета"), ValueListEditor1);
        BitBtn1 = NamedButton("BitBtn1", QStringLiteral("Записать изменения в конфигурации блока"), inner);
        BitBtn1->setEnabled(false);   // until the unit's configuration has been read
        right->addWidget(BitBtn1);
        right->addStretch(1);
        h->addLayout(right);
        ScrollBox2 = AddTab(QStringLiteral("Конфигурация и ИМ"), inner, "TabSheet2", "ScrollBox2");
    }
    // Tab 2 "Ошибки".
    {
        const FaultPage f = MakeFaultPage(*this, QStringLiteral("  Ошибки блока управления электропакетом"),
                                          QStringLiteral("Сброс ошибок"), QStringLiteral("Сброс контроллера"));
        StringGrid1 = f.Grid;
        Button1 = f.Button1;
        Button2 = f.Button2;
        ScrollBox3 = AddTab(QStringLiteral("Ошибки"), f.Inner, "TabSheet3", "ScrollBox3");
    }
    // Tab 3 "Паспорт".
    {
        auto* inner = new QWidget;
        auto* v = new QVBoxLayout(inner);
        StringGrid6 = AddGroup(v, QStringLiteral("  Паспорт блока управления"),
                               ValueGrid(*this, "StringGrid6", kGrid6Titles, 300, 150, 22, inner));
        v->addStretch(1);
        ScrollBox4 = AddTab(QStringLiteral("Паспорт"), inner, "TabSheet4", "ScrollBox4");
    }

    // Clicks only set fields of Commands; nothing in this window talks to the unit directly.
    connect(Button1, &QPushButton::clicked, this, [this] { Commands.Set(&PrioraCommands::FaultCommand, 1); });
    connect(Button2, &QPushButton::clicked, this, [this] { Commands.Set(&PrioraCommands::FaultCommand, 2); });
    connect(Button14, &QPushButton::clicked, this, [this] { Button14Click(); });
    connect(Button13, &QPushButton::clicked, this, [this] { Button13Click(); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    // A press posts the hot spot's number, 1 to 8. A release posts 1 whichever spot was let go, so
    // only one window-lift movement is tracked at a time.
    connect(Panel1, &TDoorPanel::HotSpotPressed, this,
            [this](int n) { Commands.Set(&PrioraCommands::WindowLiftCommand, n); });
    connect(Panel1, &TDoorPanel::HotSpotReleased, this,
            [this](int) { Commands.Set(&PrioraCommands::WindowLiftRelease, 1); });
}

// The thread receives this window, through which it reaches the commands, the value texts and
// ConfigToWrite.
TExchangeThread* TEPPriora::MakeExchangeThread(DiagnosisSession& session) {
    return new EPPrioraThread(session, this);
}

// The commands are cleared before the read is armed. Otherwise a write or actuator request left
// from the previous diagnosis could be acted on first.
void TEPPriora::StartResets() {
    Commands.Reset();
    ConfigReadPending = 1;
    // A write waits for this diagnosis to read the unit's configuration.
    configLoaded_ = false;
    BitBtn1->setEnabled(false);
}

// The title column is rewritten each time the window is shown. The value columns are left to
// ShowAnswer.
void TEPPriora::FormShow() {
    TDiagnosisForm::FormShow();
    ShowTitleRows(StringGrid2, kGrid2Titles);
    ShowTitleRows(StringGrid5, kGrid5Titles);
    ShowTitleRows(StringGrid4, kGrid4Titles);
    ShowTitleRows(StringGrid6, kGrid6Titles);
    ShowTitleRows(StringGrid3, kGrid3Titles);
    // The window's keys reach it while none of its controls has the focus:
    // it opens with the focus on itself.
    setFocus();
}

void TEPPriora::ClearFaultGrids() {
    ClearGrid(StringGrid1);
}

void TEPPriora::ShowFaults(const std::vector<FaultLine>& lines) {
    ShowFaultLines(StringGrid1, lines);
}

// Disabling the button keeps a second click from posting another write. The button is enabled
// again only when ShowAnswer next loads the editor.
void TEPPriora::BitBtn1Click() {
    Commands.Set(&PrioraCommands::ConfigWriteCommand, 1);
    BitBtn1->setEnabled(false);
}

// With an empty list currentIndex is -1, so the posted value is 0, which means nothing pending.
void TEPPriora::Button14Click() {
    Commands.Set(&PrioraCommands::ActuatorOnCommand, ComboBox6->currentIndex() + 1);
}

void TEPPriora::Button13Click() {
    Commands.Set(&PrioraCommands::ActuatorOffCommand, ComboBox6->currentIndex() + 1);
}

// Works on its own copy of the texts, so all controls of one call show the same answer even if the
// texts change meanwhile. Hidden tabs are not updated and catch up once shown.
void TEPPriora::ShowAnswer(bool wholeStatus) {
    const std::vector<std::string> t = ValueTexts.Snapshot();
    switch (VisibleTab()) {
    case kPrioraParams:
        ShowValueSlots(t,
                       {{StringGrid4, 0, 40, 12}, {StringGrid4, 12, 54, 2}, {StringGrid5, 0, 58, 8},
                        {StringGrid5, 8, 67, 10}},
                       {{Parametr1, 66}, {Parametr2, 77}, {Parametr3, 78}, {Parametr4, 79}});
        break;
    case kPrioraConfig:
        ShowValueSlots(t, {{StringGrid2, 0, 0, 22}, {StringGrid2, 22, 56, 2}, {StringGrid3, 0, 24, 4}});
        // The editor is loaded from a whole status answer only: a short one
        // would load settings the unit never sent.
        if (wholeStatus && ConfigReadPending.exchange(0) == 1) {
            for (int r = 0; r < 6; ++r) ValueListEditor1->SetValue(r, QString::fromStdString(t[size_t(kConfigEntries[r])]));
            // Any text in 61 other than "вкл.", including "---", shows "норма".
            ValueListEditor1->SetValue(6, t[61] == "вкл." ? QStringLiteral("люкс") : QStringLiteral("норма"));
            configLoaded_ = true;
            BitBtn1->setEnabled(true);
        }
        // The door panel is refreshed only while the configuration tab is visible, on every answer
        // that reaches it.
        ShowDoorPanel();
        break;
    // Rows 0 to 4 take texts 80 to 84 and row 6 takes text 85; the blank row 5 is never written.
    case kPrioraPassport: ShowValueSlots(t, {{StringGrid6, 0, 80, 5}, {StringGrid6, 6, 85, 1}}); break;
    default: break;
    }
}

// Takes a fresh snapshot rather than ShowAnswer's, so it may see texts that are newer than the
// grids'.
void TEPPriora::ShowDoorPanel() {
    const std::vector<std::string> t = ValueTexts.Snapshot();
    // Entries 22 and 23, tested below, are read here but shown in no grid, since StringGrid2's
    // rows 22 and 23 take texts 56 and 57.
    const auto yes = [&t](int entry) { return t[size_t(entry)] == "да"; };
    // Each window lift shows the arrow of the way it moves; an arrow once shown
    // stays until the lift stops, also when it turns the other way meanwhile.
    for (const auto& [pair, entry] : kLiftArrows) {
        const std::string& state = t[size_t(entry)];
        QLabel* up = Panel1->*(pair.first);
        QLabel* down = Panel1->*(pair.second);
        if (state == "вверх") up->show();
        else if (state == "вниз") down->show();
        else {
            // Any text other than "вверх" or "вниз", such as "---" or an empty one, hides both
            // arrows of that lift.
            up->hide();
            down->hide();
        }
    }
    // The lock symbol lights when text 22 is "да" or text 23 is "заблок.".
    Panel1->block->setVisible(yes(22) || t[23] == "заблок.");
    // Each mirror symbol lights when either of its two flags is "да": 32 or 34 for the left one,
    // 33 or 35 for the right one.
    Panel1->LGlass->setVisible(yes(32) || yes(34));
    Panel1->RGlass->setVisible(yes(33) || yes(35));
    Panel1->up->setVisible(yes(36));
    Panel1->down->setVisible(yes(37));
    Panel1->left->setVisible(yes(38));
    Panel1->right->setVisible(yes(39));
    // The key while the driver's door lock flag is set.
    Panel1->key->setVisible(t[7] == "откр.");
}

// Returns none until this diagnosis has loaded the editor. For example, rows
// "да","нет","да","нет","нет","нет","норма" give bits 0, 2 and 6, which is 1 + 4 + 64 = 69.
std::optional<uint8_t> TEPPriora::ConfigToWrite() const {
    if (!configLoaded_) return std::nullopt;
    std::vector<std::string> rows;
    for (int r = 0; r < kPrioraConfigRows; ++r) rows.push_back(ValueListEditor1->Value(r).toStdString());
    return PrioraConfigFlags(rows);
}

// Only Shift, Ctrl and Alt count as modifiers, so other modifier bits do not block the shortcut. S
// presses Button13 (off) and D presses Button14 (on), only on the configuration tab. Every other
// key goes to TDiagnosisForm.
bool TEPPriora::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    const Qt::KeyboardModifiers m = modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (m == Qt::NoModifier && VisibleTab() == kPrioraConfig && (key == Qt::Key_S || key == Qt::Key_D)) {
        PressButton(key == Qt::Key_S ? Button13 : Button14);
        return true;
    }
    return TDiagnosisForm::FormKeyDown(key, modifiers);
}

void TEPPriora::FormKeyUp(int key, Qt::KeyboardModifiers) {
    // Unlike the key press, the release ignores modifiers, so releasing S or D with Shift held
    // still ends the press.
    if (VisibleTab() == kPrioraConfig && (key == Qt::Key_S || key == Qt::Key_D)) ReleasePressed(ComboBox6);
}

}  // namespace karvel
