#include "karvel/engine/choice.h"

#include <QShowEvent>

#include "karvel/body/EPPrioraForm.h"
#include "karvel/body/epluks.h"
#include "karvel/body/epnorma.h"
#include "karvel/engine/ECUform.h"
#include "karvel/modules/EMUR.h"
#include "karvel/modules/EMUR2.h"
#include "karvel/modules/PB.h"
#include "karvel/modules/aps61form.h"
#include "karvel/modules/aps6form.h"
#include "karvel/shell/main.h"

namespace karvel {

TChoiceECUBox* ChoiceECUBox = nullptr;

TChoiceECUBox::TChoiceECUBox(QWidget* parent) : QDialog(parent) {
    setObjectName("ChoiceECUBox");
    setWindowTitle(QStringLiteral(" Выбор блока для диагностики"));
    setFixedSize(532, 425);
}

bool TChoiceECUBox::IsEngineType(int32_t code) {
    return (code >= 1 && code <= 14) || (code >= 29 && code <= 33);
}

void TChoiceECUBox::choiceRUN() {
    const int32_t code = EcuType;
    TUnitWindow* window = nullptr;
    if (IsEngineType(code)) {
        ECU->LayoutStorageActive = true;
        window = ECU;
    } else {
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
    if (!window) return;
    window->Show();
    if (MainForm) MainForm->hide();
}

void TChoiceECUBox::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (!e->spontaneous()) EcuType = 0;
}

void TChoiceECUBox::done(int r) {
    QDialog::done(r);
    choiceRUN();
}

}  // namespace karvel
