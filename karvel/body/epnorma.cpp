#include "karvel/body/epnorma.h"

#include <QComboBox>
#include <QGridLayout>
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
    BuildLayout();
}

void TEPNormaForm::BuildLayout() {
    // Tab 0 "Параметры".
    {
        auto* inner = new QWidget;
        auto* h = new QHBoxLayout(inner);
        auto* left = new QVBoxLayout;
        left->addWidget(HeaderStrip(QStringLiteral("  Параметры электропакета"), inner));
        StringGrid4 = ValueGrid(*this, "StringGrid4", kGrid4Titles, 350, 50, 21, inner);
        left->addWidget(StringGrid4);
        auto* panels = new QGridLayout;
        const QString captions[4] = {QStringLiteral("Напряжение питания блока, В"),
                                     QStringLiteral("Ток через моторедукторы, А"),
                                     QStringLiteral("Степень нагрева моторедукторов"),
                                     QStringLiteral("Время, оставшееся до окончания задержки на успокоение")};
        QLabel** labels[4] = {&Parametr1, &Parametr2, &Parametr3, &Parametr4};
        for (int i = 0; i < 4; ++i) {
            const std::string name = "Parametr" + std::to_string(i + 1);
            ValuePanel v = MakeValuePanel(*this, name.c_str(), captions[i], inner);
            *labels[i] = v.Value;
            panels->addWidget(v.Panel, i / 2, i % 2);
        }
        left->addLayout(panels);
        left->addWidget(HeaderStrip(QStringLiteral("  Конфигурация электропакета"), inner));
        const ActuatorControls act =
            MakeActuatorControls(std::vector<const char*>(std::begin(kNormaActuatorNames), std::end(kNormaActuatorNames)),
                                 "ComboBox6", "Button14", "Button13", inner);
        ComboBox6 = act.List;
        Button14 = act.On;
        Button13 = act.Off;
        left->addWidget(act.Row);
        left->addStretch(1);
        h->addLayout(left);
        auto* right = new QVBoxLayout;
        right->addWidget(HeaderStrip(QStringLiteral("  Параметры охранной системы"), inner));
        StringGrid5 = ValueGrid(*this, "StringGrid5", kGrid5Titles, 350, 50, 21, inner);
        right->addWidget(StringGrid5);
        right->addWidget(HeaderStrip(QStringLiteral("  Состояние ИМ электропакета"), inner));
        StringGrid2 = ValueGrid(*this, "StringGrid2", kGrid2Titles, 350, 50, 21, inner);
        right->addWidget(StringGrid2);
        right->addStretch(1);
        h->addLayout(right);
        h->addStretch(1);
        ScrollBox1 = AddTab(QStringLiteral("Параметры"), inner, "TabSheet1", "ScrollBox1");
    }
    // Tab 1 "Ошибки".
    {
        auto* inner = new QWidget;
        auto* v = new QVBoxLayout(inner);
        v->addWidget(HeaderStrip(QStringLiteral("  Ошибки блока управления электропакетом"), inner));
        StringGrid1 = FaultGrid(*this, "StringGrid1", inner);
        v->addWidget(StringGrid1, 1);
        auto* row = new QHBoxLayout;
        Button1 = NamedButton("Button1", QStringLiteral("Сброс ошибок"), inner);
        Button2 = NamedButton("Button2", QStringLiteral("Очистка буфера радиоканала"), inner);
        row->addWidget(Button1);
        row->addWidget(Button2);
        row->addStretch(1);
        v->addLayout(row);
        v->addWidget(HeaderStrip(QStringLiteral("  Буфер радиоканала"), inner));
        StringGrid3 = ValueGrid(*this, "StringGrid3", kGrid3Titles, 320, 50, 22, inner);
        v->addWidget(StringGrid3, 0, Qt::AlignLeft);
        ScrollBox2 = AddTab(QStringLiteral("Ошибки"), inner, "TabSheet2", "ScrollBox2");
    }

    connect(Button1, &QPushButton::clicked, this, [this] { Commands.Set(&NormaCommands::FaultCommand, 1); });
    connect(Button2, &QPushButton::clicked, this, [this] { Commands.Set(&NormaCommands::FaultCommand, 2); });
    connect(Button14, &QPushButton::clicked, this,
            [this] { Commands.Set(&NormaCommands::ActuatorOnCommand, ComboBox6->currentIndex() + 1); });
    connect(Button13, &QPushButton::clicked, this,
            [this] { Commands.Set(&NormaCommands::ActuatorOffCommand, ComboBox6->currentIndex() + 1); });
}

TExchangeThread* TEPNormaForm::MakeExchangeThread(DiagnosisSession& session) {
    return new EPNorma_Thread(session, this);
}

void TEPNormaForm::StartResets() {
    Commands.Reset();
}

void TEPNormaForm::FormShow() {
    TDiagnosisForm::FormShow();
    ShowTitleRows(StringGrid2, kGrid2Titles);
    ShowTitleRows(StringGrid4, kGrid4Titles);
    ShowTitleRows(StringGrid5, kGrid5Titles);
    ShowTitleRows(StringGrid3, kGrid3Titles);
}

void TEPNormaForm::ClearFaultGrids() {
    ClearGrid(StringGrid1);
}

void TEPNormaForm::ShowFaults(const std::vector<FaultLine>& lines) {
    ShowFaultLines(StringGrid1, lines);
}

void TEPNormaForm::ShowAnswer() {
    const std::vector<std::string> t = ValueTexts.Snapshot();
    switch (VisibleTab()) {
    case kNormaParams:
        ShowValueSlots(t,
                       {{StringGrid4, 0, 41, 1},
                        {StringGrid4, 1, 6, 7},
                        {StringGrid2, 0, 25, 11},
                        {StringGrid5, 0, 0, 6},
                        {StringGrid5, 6, 13, 10}},
                       {{Parametr1, 37}, {Parametr2, 36}, {Parametr3, 24}, {Parametr4, 23}});
        break;
    case kNormaFaults: ShowValueSlots(t, {{StringGrid3, 0, 38, 3}}); break;
    default: break;
    }
}

}  // namespace karvel
