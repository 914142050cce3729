/*
 * Builds the ЭМУР power-steering window on the shared steering form: its first strip scales, five
 * value labels and six mode labels in the side column, and a passport tab with two text grids.
 * ShowAnswer runs after each decoded live-data answer. It redraws the strips, then updates either
 * the mode labels on the first tab or the passport and equipment grids on the third. SetupVariant
 * swaps in the strip set of a hardware variant. FormShow and StartResets write the title column
 * again between diagnoses.
 */
#include "karvel/modules/EMUR.h"

#include <QLabel>
#include <QVBoxLayout>

#include "karvel/modules/AnswerEMUR.h"
#include "karvel/modules/EMUR_Thread.h"
#include "platform/ui/painters.h"
#include "platform/ui/stripview.h"
#include "platform/ui/widgets.h"

namespace karvel {

TEMURForm* EMURForm = nullptr;

namespace {

// Strips as the window first shows them, before a diagnosis has told the
// hardware.
const SteeringStrip kShownStrips[] = {
    {"Усилие с датчика момента, Нм", 0, 36, 10, 1},
    {"Положение фазы А", 0, 36, 10, 1},
    {"Положение фазы В", 0, 36, 10, 0},
    {"Положение фазы С", 0, 36, 10, 0},
    {"Ток потребления (ток фазы А), А", 0, 60, 10, 1},
    {"Ток фазы В, А", 0, 60, 10, 1},
    {"Ток фазы С, А", 0, 60, 10, 1},
};
const char kStrip5Hint[] = "Ток потребления, А (ДААЗ)\r\n или ток фазы А, А (Калуга/Махачкала)";

// Value labels beside the strips: value text, object names, caption.
struct SideValue {
    // An index into the window's value texts; for example, 11 is the heat-sink temperature.
    int Text;
    const char *Name, *CaptionName, *Caption;
};
// The entries fill Parametr[0] to Parametr[4] in this order.
const SideValue kSideValues[5] = {
    {0, "Parametr8", "ParText8", "Скорость автомобиля, км/час"},
    {1, "Parametr9", "ParText9", "Скорость вращения ДВС, об/мин"},
    {2, "Parametr10", "ParText10", "Напряжение бортовой сети, В"},
    {11, "Parametr11", "ParText11", "Температура радиатора, °С"},
    {12, "Parametr12", "ParText12", "Количество ошибок"},
};

const std::vector<std::string> kPassportTitles = {
    " Номер по каталогу автопроизводителя", " Код ЭБУ поставщика", " Код программы ЭБУ поставщика",
    " Версия программы ЭБУ поставщика",     " Код мастерской или номер тестера",
    " Дата программирования или производства ЭБУ", " Контрольная сумма ПЗУ", " Контрольная сумма EEPROM"};
// Value texts of passport rows 0 to 7.
constexpr int kPassportTexts[8] = {15, 16, 17, 18, 19, 20, 13, 14};

const std::vector<std::string> kEquipmentTitles = {
    " Тип электродвигателя ЭМУР",        " Датчик положения рулевого вала",
    " Датчик положения ротора электродвигателя", " Датчик температуры радиатора ЭБУ",
    " Датчик момента",                    " Механический редуктор"};

// Both the active and the inactive palettes get the colour, so it stays when the window loses
// focus.
void SetTextColor(QLabel* l, const QColor& c) {
    QPalette p = l->palette();
    p.setColor(QPalette::Active, QPalette::WindowText, c);
    p.setColor(QPalette::Inactive, QPalette::WindowText, c);
    l->setPalette(p);
}

}  // namespace

TEMURForm::TEMURForm(QWidget* parent)
    : TSteeringForm(QStringLiteral("Диагностика усилителя руля (Калуга/Махачкала/ДААЗ)"), EmurSetup(), 7, 30,
                    {0, 2}, parent) {
    setObjectName("EMURForm");
    // Charts.Count() is 7 here, matching the seven entries of kShownStrips; the captions are set
    // along with the scales.
    for (int k = 0; k < Charts.Count(); ++k) Charts.SetStrip(k, kShownStrips[k], true);
    // Panel 4 is the fifth strip, whose meaning depends on the hardware; the tooltip names both
    // readings.
    ScrollBox3->Panel(4)->setToolTip(QString::fromUtf8(kStrip5Hint));

    for (int i = 0; i < 5; ++i)
        Parametr[size_t(i)] = AddValueLabel(kSideValues[i].Name, kSideValues[i].CaptionName,
                                            QString::fromUtf8(kSideValues[i].Caption));
    // The six mode labels start disabled; ShowAnswer enables them one status bit at a time.
    for (int i = 0; i < 6; ++i) {
        auto* l = new QLabel(QString::fromUtf8(kEmurModes[i].Caption));
        l->setObjectName(kEmurModes[i].Name);
        QFont bold = l->font();
        bold.setBold(true);
        l->setFont(bold);
        l->setEnabled(false);
        l->setWordWrap(true);
        AddSideWidget(l);
        StaticText[size_t(i)] = l;
    }

    // Tab "Паспорт БУ".
    auto* inner = new QWidget;
    auto* v = new QVBoxLayout(inner);
    // Each grid is exactly as tall as its rows; with Scaled(23) equal to 23, the 8 passport rows
    // give 8 * 23 + 4 = 188 pixels.
    const int rowHeight = Scaled(23);
    auto grid = [&](const char* name, const QString& heading, int rows) {
        v->addWidget(Heading(heading, inner));
        plat::StringGrid* g = TextGrid(name, rows, false, inner);
        g->SetColWidth(0, Scaled(360));
        g->SetColWidth(1, Scaled(300));
        g->SetDefaultRowHeight(rowHeight);
        g->setFixedHeight(rows * rowHeight + 4);
        v->addWidget(g);
        return g;
    };
    StringGrid4 = grid("StringGrid4", QStringLiteral("  Паспорт блока управления"), 8);
    StringGrid2 = grid("StringGrid2", QStringLiteral("  Комплектация"), 6);
    v->addStretch(1);
    AddTab(QStringLiteral("Паспорт БУ"), inner, "TabSheet3", "ScrollBox1");
    ShowPassportTitles();
}

void TEMURForm::ShowPassportTitles() {
    ShowTitleRows(StringGrid4, kPassportTitles);
    ShowTitleRows(StringGrid2, kEquipmentTitles);
}

void TEMURForm::ShowAnswer(uint8_t status, uint8_t equipment) {
    RefreshView();
    const int tab = PageControl->currentIndex();
    // Bit n drives StaticText[n]. An off bit is black; an on bit is red for an alarm mode and dark
    // green otherwise. For example, status 0x05 enables labels 0 and 2.
    if (tab == 0) {
        for (int bit = 0; bit < 6; ++bit) {
            const bool on = (status >> bit) & 1;
            QLabel* l = StaticText[size_t(bit)];
            l->setEnabled(on);
            SetTextColor(l, !on ? QColor(Qt::black) : kEmurModes[bit].Alarm ? QColor(Qt::red) : QColor(Qt::darkGreen));
        }
    } else if (tab == 2) {
        // The values go into column 1 through kPassportTexts; for example, row 6 shows value text
        // 13.
        for (int r = 0; r < 8; ++r) StringGrid4->SetCell(1, r, QString::fromStdString(ValueTexts.Get(kPassportTexts[r])));
        const auto rows = EmurEquipment(equipment);
        // An empty entry leaves its cell as it was.
        for (int r = 0; r < int(rows.size()); ++r)
            if (rows[size_t(r)]) StringGrid2->SetCell(1, r, QString::fromStdString(*rows[size_t(r)]));
    }
}

void TEMURForm::SetupVariant(int variant) {
    // Runs once per diagnosis; the captions change with the variant's strips.
    Charts.ShowStrips(EmurStrips(variant));
}

TExchangeThread* TEMURForm::MakeExchangeThread(DiagnosisSession& session) {
    return new EMURThread(session, this);
}

void TEMURForm::StartResets() {
    // Every value text goes back to "---".
    ValueTexts.Reset(ValueTexts.Count(), "---");
    ShowPassportTitles();
}

void TEMURForm::FormShow() {
    TSteeringForm::FormShow();
    // The strips shown keep their share of the height.
    int shown = 0;
    // Only visible panels are counted, so Relayout shares the height among them; 5 of 7 shown in a
    // 502-pixel box gives (502 - 2) / 5 = 100 each.
    for (int k = 0; k < Charts.Count(); ++k) shown += ScrollBox3->Panel(k)->isHidden() ? 0 : 1;
    Charts.StripCount = shown;
    ShowPassportTitles();
}

void TEMURForm::ShowSideLabels(const std::vector<std::string>& texts) {
    for (int i = 0; i < 5; ++i) {
        const int t = kSideValues[i].Text;
        // A text index beyond the snapshot leaves that label empty.
        Parametr[size_t(i)]->setText(QString::fromStdString(t < int(texts.size()) ? texts[size_t(t)] : std::string()));
    }
}

void TEMURForm::ShowScales() {
    // The scales are restored without captions, so the captions set by SetupVariant stay.
    for (int k = 0; k < Charts.Count(); ++k) Charts.SetStrip(k, kShownStrips[k], false);
}

}  // namespace karvel
