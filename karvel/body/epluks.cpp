/*
 * Builds the diagnosis window of a second body-electronics unit, with a parameters tab, a
 * configuration and actuator tab opened first, and a faults tab with three fault grids. The
 * answers arrive already sorted into a LuxView of grid cells, pictures, labels and fault lines,
 * which ShowAnswer only copies into the controls. ShowConfiguration loads the editor from one byte
 * and is the only place that enables the write button. Buttons, the lock hot spot and the editor
 * post fields of LuxCommands. StartResets requests lock command 3 and a configuration read at the
 * start of each diagnosis.
 */
#include "karvel/body/epluks.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "karvel/shell/unitparts.h"
#include "platform/ui/painters.h"
#include "platform/ui/valuelist.h"
#include "platform/ui/widgets.h"

namespace karvel {

TEPLux* EPLux = nullptr;

namespace {

// ---- row titles --------------------------------------------------------------------------

const std::vector<std::string> kUnitRows = {
    " ПО контроллера электропакета",
    " ПО модуля двери водителя",
    " Достигнут порог перегрева моторедукторов дверей",
};

const std::vector<std::string> kSecurityRows = {
    " Система иммобилизации в ЭСУД активна",
    " Сигнализация снята с охраны",
    " Иммобилайзер снят с охраны",
    " Наличие дополнительного датчика",
    " Количество срабатываний сигнализации за последний цикл",
    " Количество срабатываний от дополнительного датчика",
    " Охранная зона: открывание багажника",
    " Охранная зона: открывание капота",
    " Охранная зона: открывание водительской двери",
    " Охранная зона: открывание пассажирской двери",
    " Охранная зона: открывание любой задней двери",
    " Охранная зона: нажатие кнопки блокировки на МДВ",
    " Охранная зона: поворот ключа в двери",
    " Охранная зона: включение зажигания",
    " Охранная зона: дополнительный датчик",
    " Охранная зона: Пропадание питания на БУ",
    " Время до возврата в режим охраны, сек.",
    " Включена тревога охранной сигнализации",
};

const std::vector<std::string> kOutputRows = {
    " Состояние датчика багажника",
    " Состояние датчика капота",
    " Состояние датчика передней пассажирской двери",
    " Состояние датчиков задних дверей",
    " Сост. сигнала дополнительного датчика",
    " Состояние обогревателя заднего стекла",
    " Состояние зад. лев. ЭСП (клав. пас. дв.)",
    " Состояние зад. прав. ЭСП (клав. пас. дв.)",
    " Состояние перед. прав. ЭСП (клав. пас. дв.)",
    " Передняя левая дверь закрыта",
    " Замок двери водителя заблокирован",
    " Кнопка вкл. задних противотум. фонарей нажата",
    " Ближний свет включен",
    " Габаритные огни включены",
    " Огни заднего хода включены",
    " Передние противотуманные фары включены",
    " Зажигание включено",
};

const std::vector<std::string> kKeyFobRows = {
    " Прием признака ПДУ: кнопка багажника",
    " Прием признака ПДУ: кнопка блокировки",
    " Прием признака ПДУ: кнопка разблокировки",
    " Прием признака ПДУ об удержании кнопки",
};

// The target lambda returns the same address on every call.
DiagnosisSetup LuxSetup() {
    DiagnosisSetup s;
    s.LogName = "LOG\\eplux.log";
    s.Target = [] { return kLuxWakeAddress; };
    s.StopTarget = kLuxDoorModule;
    s.Sources = {kLuxWakeAddress, kLuxDoorModule, kLuxController};
    s.InitLine = "\nИнициализация завершилась удачно\n\n";
    s.ExchangeTimeEnd = "\n\n";
    // Every answer line ends with a tab and the answer's characters; it holds
    // the whole frame, the checksum of a frame with a length byte included.
    s.AnswerText = DiagnosisSetup::EveryAnswerText;
    // The answer buffer is not cleared between exchanges.
    s.ClearAnswerBuffer = false;
    return s;
}

// Designed height of the grids' rows.
constexpr int kRowHeight = 22;

// The log is saved with F2, which FormKeyDown passes to DiagnosisKey and then hands on.
UnitFormSetup LuxForm() {
    UnitFormSetup f;
    f.SaveLogKey = UnitFormSetup::SaveKey::F2;
    return f;
}

// The pictures over the door module, in the order of LuxPicture.
QLabel* TDoorPanel::* const kPictures[] = {
    &TDoorPanel::block, &TDoorPanel::ZPup,   &TDoorPanel::ZPdown, &TDoorPanel::ZLup,
    &TDoorPanel::ZLdown, &TDoorPanel::up,    &TDoorPanel::right,  &TDoorPanel::RGlass,
    &TDoorPanel::PPup,  &TDoorPanel::PPdown, &TDoorPanel::PLup,   &TDoorPanel::PLdown,
    &TDoorPanel::LGlass, &TDoorPanel::left,  &TDoorPanel::down,   &TDoorPanel::key,
};
// Keeps the table in step with LuxPicture: a picture added to the enumeration without an entry
// here fails to compile.
static_assert(std::size(kPictures) == size_t(LuxPicture::Count));

}  // namespace

// ---- creation ------------------------------------------------------------------------------

TEPLux::TEPLux(QWidget* parent)
    : TDiagnosisForm(QStringLiteral(" Диагностика электропакета КАЛИНА ЛЮКС"), LuxSetup(), LuxForm(), parent) {
    setObjectName("EPLux");
    BuildParamsTab();
    BuildConfigTab();
    BuildFaultsTab();
    // The window opens on the configuration tab rather than on the first tab.
    PageControl->setCurrentIndex(kLuxConfigTab);
}

void TEPLux::BuildParamsTab() {
    auto* inner = new QWidget;
    auto* row = new QHBoxLayout(inner);
    auto* left = new QVBoxLayout;
    StringGrid4 = AddGroup(left, QStringLiteral("  Параметры электропакета"),
                           ValueGrid(*this, "StringGrid4", kUnitRows, 340, 60, kRowHeight, inner));
    left->addLayout(ValuePanels(*this,
                                {QStringLiteral("Напряжение питания, В"),
                                 QStringLiteral("Время до возврата моторедукторов в исх. состояние, сек.")},
                                {&Parametr1, &Parametr2}, inner));
    left->addStretch(1);
    row->addLayout(left);
    auto* right = new QVBoxLayout;
    StringGrid5 = AddGroup(right, QStringLiteral("  Параметры охранной системы"),
                           ValueGrid(*this, "StringGrid5", kSecurityRows, 360, 40, kRowHeight, inner));
    right->addStretch(1);
    row->addLayout(right);
    ScrollBox1 = AddTab(QStringLiteral("Параметры"), inner, "TabSheet1", "ScrollBox1");
}

void TEPLux::BuildConfigTab() {
    auto* inner = new QWidget;
    auto* row = new QHBoxLayout(inner);
    auto* outputs = new QVBoxLayout;
    StringGrid2 = AddGroup(outputs, QStringLiteral("  Параметры ИМ электропакета"),
                           ValueGrid(*this, "StringGrid2", kOutputRows, 340, 60, kRowHeight, inner));
    outputs->addStretch(1);
    row->addLayout(outputs);

    // The door module keeps its size in pixels; a click on its lock locks or unlocks.
    Panel1 = new TDoorPanel(inner, TDoorPanel::HotSpots::Lock);
    row->addWidget(Panel1, 0, Qt::AlignTop);
    // Only the release acts, and its number is ignored because the Lock panel has the single hot
    // spot mdv1.
    connect(Panel1, &TDoorPanel::HotSpotReleased, this, [this](int) { mdv1Click(); });

    auto* side = new QVBoxLayout;
    StringGrid3 = AddGroup(side, QStringLiteral("  Состояние кнопок брелока"),
                           ValueGrid(*this, "StringGrid3", kKeyFobRows, 360, 40, kRowHeight, inner));
    auto* tests = new QWidget(inner);
    auto* h = new QHBoxLayout(tests);
    h->setContentsMargins(0, 0, 0, 0);
    ComboBox6 = new QComboBox(tests);
    ComboBox6->setObjectName("ComboBox6");
    // Four items, posted by Button13Click as actuator numbers 1 to 4.
    for (const char* item : {"Индикатор", "Задние противотуманные фары", "Плафон", "Зуммер"})
        ComboBox6->addItem(QString::fromUtf8(item));
    ComboBox6->setCurrentIndex(0);
    h->addWidget(ComboBox6, 1);
    Button13 = NamedButton("Button13", QStringLiteral("Включить"), tests);
    h->addWidget(Button13);
    AddGroup(side, QStringLiteral("  Управление ИМ"), tests);

    std::vector<ConfigRow> config;
    // OnFirst decides which of the row's two texts comes first in its list; the texts themselves
    // stay the same.
    for (const LuxConfigRow& c : LuxConfigRows()) {
        const QString off = QString::fromUtf8(c.Off), on = QString::fromUtf8(c.On);
        config.push_back({QString::fromUtf8(c.Title), c.OnFirst ? QStringList{on, off} : QStringList{off, on}});
    }
    ValueListEditor1 = ConfigEditor(*this, config, kRowHeight, inner);
    AddGroup(side, QStringLiteral("  Конфигурация электропакета"), ValueListEditor1);
    BitBtn1 = NamedButton("BitBtn1", QStringLiteral("Записать изменения в конфигурации блока"), inner);
    BitBtn1->setEnabled(false);   // until this diagnosis has read the unit's configuration
    side->addWidget(BitBtn1);
    side->addStretch(1);
    row->addLayout(side);
    ScrollBox2 = AddTab(QStringLiteral("Конфигурация и ИМ"), inner, "TabSheet2", "ScrollBox2");

    connect(Button13, &QPushButton::clicked, this, [this] { Button13Click(); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
}

void TEPLux::BuildFaultsTab() {
    auto* inner = new QWidget;
    auto* col = new QVBoxLayout(inner);
    // Each fault grid gets the same stretch and a minimum height, so the three share the tab's
    // height equally.
    const auto faults = [this, inner, col](const char* name, const QString& caption) {
        plat::StringGrid* g = AddGroup(col, caption, FaultGrid(*this, name, inner));
        g->setMinimumHeight(Scaled(100));
        col->setStretchFactor(g, 1);
        return g;
    };
    StringGrid1 = faults("StringGrid1", QStringLiteral("  Ошибки блока управления электропакетом"));
    StringGrid7 = faults("StringGrid7", QStringLiteral(" Ошибки модуля двери водителя"));
    StringGrid8 = faults("StringGrid8", QStringLiteral(" Ошибки LIN-шины"));
    auto* buttons = new QHBoxLayout;
    QPushButton** fields[] = {&Button1, &Button2, &Button3, &Button4, &Button5, &Button6};
    const char* const texts[] = {"Сброс ошибок ЭП", "Сброс ошибок МДВ", "Сброс всех ошибок",
                                 "Очистка буфера радиоканала", "Сброс контроллера ЭП", "Сброс МДВ"};
    // Button n posts FaultCommand n, 1 to 6, in the order of texts.
    for (int i = 0; i < 6; ++i) {
        const std::string name = "Button" + std::to_string(i + 1);
        QPushButton* b = NamedButton(name.c_str(), QString::fromUtf8(texts[i]), inner);
        *fields[i] = b;
        buttons->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, i] { Commands.Set(&LuxCommands::FaultCommand, i + 1); });
    }
    // The controller's and the door module's resets are not offered.
    for (QPushButton* b : {Button5, Button6}) {
        b->hide();
        b->setEnabled(false);
    }
    buttons->addStretch(1);
    col->addLayout(buttons);
    ScrollBox3 = AddTab(QStringLiteral("Ошибки"), inner, "TabSheet3", "ScrollBox3");
}

TExchangeThread* TEPLux::MakeExchangeThread(DiagnosisSession& session) {
    return new EPLux_Thread(session, this);
}

// p must be below LuxPicture::Count; the table has no bounds check.
QLabel* TEPLux::Picture(LuxPicture p) const {
    return Panel1->*kPictures[size_t(p)];
}

// There is no Grid6; any value not listed gives null, which ShowAnswer skips.
plat::StringGrid* TEPLux::Grid(LuxGrid g) const {
    switch (g) {
    case LuxGrid::Grid1: return StringGrid1;
    case LuxGrid::Grid2: return StringGrid2;
    case LuxGrid::Grid3: return StringGrid3;
    case LuxGrid::Grid4: return StringGrid4;
    case LuxGrid::Grid5: return StringGrid5;
    case LuxGrid::Grid7: return StringGrid7;
    case LuxGrid::Grid8: return StringGrid8;
    }
    return nullptr;
}

// ---- steps ----------------------------------------------------------------------------------

void TEPLux::StartResets() {
    // The whole box is replaced by a default LuxCommands first, so no command from the last
    // diagnosis survives. The lock command and the read request are then set in the same update.
    Commands.Update([](LuxCommands& c) {
        c = LuxCommands{};
        c.LockCommand = 3;
        c.ConfigReadPending = 1;
    });
    BitBtn1->setEnabled(false);
}

void TEPLux::EndHook() {
    // The next diagnosis reads the configuration again before it can write.
    BitBtn1->setEnabled(false);
}

void TEPLux::FormShow() {
    TDiagnosisForm::FormShow();
    ShowTitleRows(StringGrid5, kSecurityRows);
    ShowTitleRows(StringGrid2, kOutputRows);
    ShowTitleRows(StringGrid3, kKeyFobRows);
    ShowTitleRows(StringGrid4, kUnitRows);
}

void TEPLux::ShowSearching() {
    TDiagnosisForm::ShowSearching();
    // Only column 1, the value column, gets "---"; the titles stay.
    for (int r = 0; r < StringGrid2->RowCount(); ++r) StringGrid2->SetCell(1, r, QStringLiteral("---"));
}

void TEPLux::ClearFaultGrids() {
    for (plat::StringGrid* g : {StringGrid1, StringGrid7, StringGrid8}) ClearGrid(g);
}

// Every cell goes to column 1 of its grid, and cells of an unknown grid are dropped. Fault lines
// are shown only when the view carries them.
void TEPLux::ShowAnswer(const LuxView& v) {
    for (const LuxCell& c : v.Cells)
        if (plat::StringGrid* g = Grid(c.Grid)) g->SetCell(1, c.Row, QString::fromStdString(c.Text));
    for (const auto& [picture, shown] : v.Pictures) Picture(picture)->setVisible(shown);
    for (const auto& [label, text] : v.Labels)
        (label == LuxLabel::Parametr1 ? Parametr1 : Parametr2)->setText(QString::fromStdString(text));
    if (v.Faults)
        if (plat::StringGrid* g = Grid(v.Faults->first)) ShowFaultLines(g, v.Faults->second);
}

// Bit i of the byte sets ConfigBits[i] and editor row i. For example, 0x05 gives ConfigBits
// 1,0,1,0,0,0,0,0.
void TEPLux::ShowConfiguration(uint8_t configuration) {
    for (int i = 0; i < 8; ++i) {
        ConfigBits[size_t(i)] = (configuration >> i) & 1;
        ValueListEditor1->SetValue(i, QString::fromStdString(LuxConfigText(i, configuration)));
    }
    BitBtn1->setEnabled(true);
}

// The eight rows' current texts, as the editor shows them, unchecked.
std::vector<std::string> TEPLux::ConfigTexts() const {
    std::vector<std::string> texts;
    for (int r = 0; r < 8; ++r) texts.push_back(ValueListEditor1->Value(r).toStdString());
    return texts;
}

// ---- handlers --------------------------------------------------------------------------------

void TEPLux::mdv1Click() {
    // The lock shown: unlock; else lock.
    Commands.Set(&LuxCommands::LockCommand, Picture(LuxPicture::block)->isHidden() ? 1 : 2);
}

// With an empty list currentIndex is -1 and nothing is posted.
void TEPLux::Button13Click() {
    const int item = ComboBox6->currentIndex();
    if (item >= 0) Commands.Set(&LuxCommands::ActuatorOnCommand, item + 1);
}

// Disabled until ShowConfiguration runs again, so a second click cannot post another write.
void TEPLux::BitBtn1Click() {
    Commands.Set(&LuxCommands::ConfigWriteCommand, 1);
    BitBtn1->setEnabled(false);
}

bool TEPLux::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    const Qt::KeyboardModifiers m = modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    // With Alt, the four arrow keys scroll ScrollBox1 whichever tab is shown. F4 is handed on, and
    // every other Alt key is swallowed.
    if (m == Qt::AltModifier) {
        // The arrows move the parameters' scroll box, whichever tab is shown.
        switch (key) {
        case Qt::Key_Left: ScrollBy(ScrollBox1, -1, 0); break;
        case Qt::Key_Right: ScrollBy(ScrollBox1, 1, 0); break;
        case Qt::Key_Up: ScrollBy(ScrollBox1, 0, -1); break;
        case Qt::Key_Down: ScrollBy(ScrollBox1, 0, 1); break;
        case Qt::Key_F4: return false;   // closes the window
        default: break;
        }
        return true;
    }
    // Any key with Shift or Ctrl is swallowed here and never reaches DiagnosisKey.
    if (m != Qt::NoModifier) return true;
    DiagnosisKey(key, modifiers);   // F1, Esc, F2
    // F2 is handed on after DiagnosisKey has seen it; every other plain key counts as handled.
    return key != Qt::Key_F2;
}

}  // namespace karvel
