#include "karvel/shell/KWP2000.h"

namespace karvel {

TKWPForm* KWPForm = nullptr;

TKWPForm::TKWPForm(QWidget* parent) : QDialog(parent) {
    setObjectName("KWPForm");
    setWindowTitle(QStringLiteral(" Исследование протокола KWP2000"));
    setFixedSize(528, 408);
}

}  // namespace karvel
