/*
 * Shows the unit chooser with two group boxes of radio buttons and opens the window of the chosen
 * unit. Each box's rows come from a table and are laid out by one builder into an engine column
 * and an equipment column, and rows with code 0 are shown disabled. A button press copies the
 * checked row's code into EcuType and accepts. done then runs choiceRUN, which configures and
 * shows the engine window for engine types, or one of the module windows for other codes, and
 * hides the main form. EcuType is reset on each show made by the program, so a dialog closed
 * without a pick opens nothing.
 */
#include "karvel/engine/choice.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "karvel/body/EPPrioraForm.h"
#include "karvel/body/epluks.h"
#include "karvel/body/epnorma.h"
#include "karvel/engine/ECUform.h"
#include "karvel/engine/EngineTypes.h"
#include "karvel/engine_decoder/EngineView.h"
#include "karvel/modules/EMUR.h"
#include "karvel/modules/EMUR2.h"
#include "karvel/modules/PB.h"
#include "karvel/modules/aps61form.h"
#include "karvel/modules/aps6form.h"
#include "karvel/shell/main.h"

namespace karvel {

TChoiceECUBox* ChoiceECUBox = nullptr;

namespace {

// One radio of the chooser; code is what EcuType becomes, and 0 leaves the radio disabled and
// never picked.
struct RadioRow {
    bool engine;          // engine column, else equipment
    const char* name;
    const char* caption;
    int code;             // 0: disabled
};

// Rows in screen order. "М" of "М1.5.4" and "МP" and "МE" is Cyrillic; "о" of
// "Bosсh" in the ABS rows is Cyrillic.
const RadioRow kBox1[] = {
    {true, "M154R83", "Bosch М1.5.4 R83", 1},
    {true, "M154E2", "Bosch М1.5.4 E2", 2},
    {true, "MP70E2", "Bosch МP 7.0 E2", 3},
    {true, "MP70E3", "Bosch МP 7.0 E3", 4},
    {true, "M797E2", "Bosch М7.9.7 E2", 5},
    {true, "M797E3", "Bosch М7.9.7 E3", 6},
    {true, "ME1797", "Bosch МE17.9.7", 10},
    {true, "J51R83", "Январь 5.1 R83", 7},
    {true, "J51E2", "Январь 5.1 E2", 8},
    {true, "J72E2", "Январь 7.2 E2", 9},
    {true, "VS51R83", "Ителма VS5.1 R83", 11},
    {true, "VS51E2", "Ителма VS5.1 E2", 12},
    {true, "M73E3", "Ителма/Автел M73 E3", 13},
    {true, "M74", "Ителма M74", 14},
    {false, "RadioButton6", "АПС 4", 0},
    {false, "aps6", "АПС 6", 15},
    {false, "aps61", "АПС 6.1", 16},
    {false, "EPP", "Электропакет Приора", 17},
    {false, "EPNorma", "Электропакет КАЛИНА НОРМА", 18},
    {false, "EPKLux", "Электропакет КАЛИНА ЛЮКС", 19},
    {false, "RadioButton13", "САУО 2110", 0},
    {false, "RadioButton12", "САУО/САУКУ 2170", 0},
    {false, "RadioButton14", "САУО/САУКУ Panasonic", 0},
    {false, "RadioButton1", "АБС Bosсh 5.3 и Bosсh 8.1", 0},
    {false, "EMUR", "ЭМУР Калуга/Махачкала", 24},
    {false, "Mando", "ЭМУР MANDO", 25},
    {false, "PB", "СНБП (подушки безопасности)", 26},
};

// Only the five engine rows with codes 29 to 33 can be picked in this box.
const RadioRow kBox2[] = {
    {true, "RadioButton26", "Микас 7.1", 0},
    {true, "RadioButton27", "Микас 7.6", 0},
    {true, "M103", "Микас 10.3", 29},
    {true, "M11E2", "Микас 11E2, VS8", 30},
    {true, "M11MT", "Микас 11MT", 31},
    {true, "M11ET", "Микас 11ET", 32},
    {true, "ME1797G", "ME 17.9.7", 33},
    {false, "RadioButton33", "АБС Bosсh 5.3", 0},
    {false, "RadioButton34", "АБС Bosсh 8.0", 0},
};

}  // namespace

TChoiceECUBox::TChoiceECUBox(QWidget* parent) : QDialog(parent) {
    setObjectName("ChoiceECUBox");
    setWindowTitle(QStringLiteral(" Выбор блока для диагностики"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    auto* root = new QHBoxLayout(this);
    // Engine and equipment rows fill their own columns from row 1 under bold headings; every radio
    // is also recorded with its code in out.
    auto build = [this](const QString& title, const RadioRow* rows, size_t n, const char* buttonName,
                        const QString& buttonText, std::vector<Choice>* out, QPushButton** button) {
        auto* box = new QGroupBox(title, this);
        auto* g = new QGridLayout(box);
        g->setVerticalSpacing(1);
        QFont bold = font();
        bold.setBold(true);
        auto* engine = new QLabel(QStringLiteral("Двигатель"), box);
        engine->setFont(bold);
        auto* equipment = new QLabel(QStringLiteral("Оборудование"), box);
        equipment->setFont(bold);
        g->addWidget(engine, 0, 0);
        g->addWidget(equipment, 0, 1);
        int rowEngine = 1, rowEquipment = 1;
        for (size_t i = 0; i < n; ++i) {
            auto* r = new QRadioButton(QString::fromUtf8(rows[i].caption), box);
            r->setObjectName(rows[i].name);
            r->setEnabled(rows[i].code != 0);
            if (rows[i].engine) g->addWidget(r, rowEngine++, 0);
            else g->addWidget(r, rowEquipment++, 1);
            out->push_back({r, rows[i].code});
        }
        *button = new QPushButton(buttonText, box);
        (*button)->setObjectName(buttonName);
        // The button spans both columns below the longer column: box one has 14 engine and 13
        // equipment rows, so its button sits on row 15; box two, with 7 and 2, puts it on row 8.
        g->addWidget(*button, std::max(rowEngine, rowEquipment), 0, 1, 2);
        // The last radio row takes the spare height, keeping the button at the bottom.
        g->setRowStretch(std::max(rowEngine, rowEquipment) - 1, 1);
        return box;
    };
    GroupBox1 = build(QStringLiteral(" Группа ВАЗ "), kBox1, std::size(kBox1), "Button1", QStringLiteral("Диагностика"),
                      &box1_, &Button1);
    GroupBox2 = build(QStringLiteral(" Группа ГАЗ, УАЗ "), kBox2, std::size(kBox2), "Button2",
                      QStringLiteral("Диагностика "), &box2_, &Button2);
    root->addWidget(GroupBox1, 3);
    root->addWidget(GroupBox2, 2);
    // The two defaults lie in different boxes, so both stay checked: radios exclude each other
    // only among siblings in one box.
    Radio("M154R83")->setChecked(true);
    Radio("ME1797G")->setChecked(true);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    // 532 x 425, or as large as every caption needs to read whole.
    setFixedSize(root->sizeHint().expandedTo(QSize(532, 425)));
}

QRadioButton* TChoiceECUBox::Radio(const char* name) const {
    // Looks up a radio by object name in both boxes; nullptr when no row has that name.
    for (const auto* box : {&box1_, &box2_})
        for (const Choice& c : *box)
            if (c.radio->objectName() == QLatin1String(name)) return c.radio;
    return nullptr;
}

bool TChoiceECUBox::IsEngineType(int32_t code) {
    // Codes 1 to 14 and 29 to 33, the codes of the type table; module codes 15 to 26 give false.
    return (code >= 1 && code <= 14) || (code >= 29 && code <= 33);
}

void TChoiceECUBox::Choose(const std::vector<Choice>& box, const std::vector<const char*>& order) {
    // Walks the names in order and takes the first one that is checked and has a code. With one
    // checked radio per box, the order only limits which names count. If none matches, the dialog
    // stays open.
    for (const char* name : order)
        for (const Choice& c : box)
            if (c.code != 0 && c.radio->objectName() == QLatin1String(name) && c.radio->isChecked()) {
                EcuType = c.code;
                accept();   // closing runs choiceRUN
                return;
            }
}

void TChoiceECUBox::Button1Click() {
    Choose(box1_, {"M154R83", "M154E2", "MP70E2", "MP70E3", "M797E2", "M797E3", "ME1797", "J51R83", "J51E2",
                   "J72E2", "VS51R83", "VS51E2", "M73E3", "M74", "aps6", "aps61", "EPKLux", "EPNorma", "EPP", "EMUR",
                   "Mando", "PB"});
}

void TChoiceECUBox::Button2Click() {
    Choose(box2_, {"M103", "ME1797G", "M11E2", "M11MT", "M11ET"});
}

void TChoiceECUBox::choiceRUN() {
    const int32_t code = EcuType;
    // Any nonzero code turns on layout storage of the engine window, module codes included.
    if (code != 0 && ECU) ECU->LayoutStorageActive = true;
    TUnitWindow* window = nullptr;
    // Engine codes configure the engine window with the type's group config, which may be nullptr.
    if (const EngineTypeInfo* type = EngineTypeFor(code)) {
        if (ECU) {
            ECU->ConfigureType(*type, EngineGroupFor(code));
            window = ECU;
        }
    }
    // Called on every close while an engine window exists, code 0 included.
    if (ECU) ECU->ConfigurePassport(code);
    if (!window) {
        switch (code) {
        case 15: window = APS6; break;
        case 16: window = APS61; break;
        case 17: window = EPPriora; break;
        case 18: window = EPNormaForm; break;
        case 19: window = EPLux; break;
        case 24: window = EMURForm; break;
        case 25: window = EMUR2Form; break;
        case 26: window = PBForm; break;
        default: break;
        }
    }
    // Code 0, or a code without a window, ends here and leaves the main form shown.
    if (!window) return;
    window->Show();
    if (MainForm) MainForm->hide();
}

void TChoiceECUBox::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Only a show made by the program clears the earlier choice; a show from the window system
    // keeps it.
    if (!e->spontaneous()) EcuType = 0;
}

void TChoiceECUBox::done(int r) {
    QDialog::done(r);
    // Runs choiceRUN after every close, accepted or not, so a cancel after a show made by the
    // program finds EcuType 0.
    choiceRUN();
}

}  // namespace karvel
