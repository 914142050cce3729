/*
 * Builds the Mando ЭМУР window on the shared steering form. It sets five strips with fixed scales,
 * the supply-voltage label, and four identification caption/value pairs in the side column.
 * ShowIdentification places decoded identification fields by their number. StartResets clears
 * those fields and the value texts before a new diagnosis.
 */
#include "karvel/modules/EMUR2.h"

#include <QLabel>

#include "karvel/modules/EMUR2_Thread.h"

namespace karvel {

TEMUR2Form* EMUR2Form = nullptr;

const std::vector<SteeringStrip>& TEMUR2Form::Strips() {
    // Strip k shows value text k + 1, because StripValueIndex adds one. Text 0, the supply
    // voltage, goes to the side label instead.
    static const std::vector<SteeringStrip> kStrips = {
        {"Усилие с датчика момента, Нм", -36, 36, 10, 1},
        {"Желаемый ток электродвигателя, А", 0, 60, 10, 1},
        {"Скорость автомобиля, км/час", 0, 256, 50, 0},
        {"Скорость вращения двигателя, об/мин", 0, 5000, 1000, 0},
        {"Измеренный ток электродвигателя, А", 0, 60, 10, 1},
    };
    return kStrips;
}

TEMUR2Form::TEMUR2Form(QWidget* parent)
    : TSteeringForm(QStringLiteral("Диагностика ЭМУР Mando (Корея)"), MandoSetup(), 5, 20, {0}, parent) {
    setObjectName("EMUR2Form");
    for (int k = 0; k < Charts.Count(); ++k) Charts.SetStrip(k, Strips()[size_t(k)], true);
    Parametr6 = AddValueLabel("Parametr6", "ParText6", QStringLiteral("Напряжение бортовой сети, В"));
    struct Ident {
        const char *captionName, *caption, *name;
        QLabel** label;
    };
    const Ident idents[] = {
        {"Label1", "Номер по каталогу производителя", "Label2", &Label2},
        {"Label3", "Код ЭБУ поставщика", "Label4", &Label4},
        {"Label5", "Код программы ЭБУ поставщика", "Label6", &Label6},
        {"Label7", "Идентификатор ROM", "Label8", &Label8},
    };
    // Each entry adds a plain caption, then a bold value label, stored through the entry's pointer
    // so that later code can reach it by member name.
    for (const Ident& i : idents) {
        auto* caption = new QLabel(QString::fromUtf8(i.caption));
        caption->setObjectName(i.captionName);
        AddSideWidget(caption);
        *i.label = new QLabel;
        (*i.label)->setObjectName(i.name);
        QFont bold = (*i.label)->font();
        bold.setBold(true);
        (*i.label)->setFont(bold);
        AddSideWidget(*i.label);
    }
}

void TEMUR2Form::ShowIdentification(const std::vector<std::pair<int, std::string>>& fields) {
    for (const auto& [number, text] : fields) {
        // Only numbers 2, 4, 6 and 8 have a label; any other field is dropped.
        QLabel* l = number == 2 ? Label2 : number == 4 ? Label4 : number == 6 ? Label6 : number == 8 ? Label8 : nullptr;
        if (l) l->setText(QString::fromStdString(text));
    }
}

TExchangeThread* TEMUR2Form::MakeExchangeThread(DiagnosisSession& session) {
    return new EMUR2Thread(session, this);
}

void TEMUR2Form::StartResets() {
    for (QLabel* l : {Label2, Label4, Label6, Label8}) l->clear();
    ValueTexts.Reset(ValueTexts.Count(), "---");
}

void TEMUR2Form::ShowSideLabels(const std::vector<std::string>& texts) {
    // Only text 0 is used; an empty snapshot leaves the label unchanged.
    if (!texts.empty()) Parametr6->setText(QString::fromStdString(texts[0]));
}

void TEMUR2Form::ShowScales() {
    // The scales are reset without captions, so the captions keep whatever is shown.
    for (int k = 0; k < Charts.Count(); ++k) Charts.SetStrip(k, Strips()[size_t(k)], false);
}

}  // namespace karvel
