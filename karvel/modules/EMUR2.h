// ЭМУР MANDO power-steering window: five strips with the live data, the supply
// voltage and the unit's identification beside them, and the fault list.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "karvel/modules/EMURSteering.h"

class QLabel;

namespace karvel {

class TEMUR2Form : public TSteeringForm {
    Q_OBJECT
public:
    explicit TEMUR2Form(QWidget* parent = nullptr);

    QLabel* Parametr6 = nullptr;   // supply voltage
    // Identification texts under their captions Label1, Label3, Label5, Label7.
    QLabel *Label2 = nullptr, *Label4 = nullptr, *Label6 = nullptr, *Label8 = nullptr;

    // The identification labels by number (2, 4, 6, 8).
    void ShowIdentification(const std::vector<std::pair<int, std::string>>& fields);

    // Strip scales when the window is shown, strips 1 to 5.
    static const std::vector<SteeringStrip>& Strips();

protected:
    TExchangeThread* MakeExchangeThread(DiagnosisSession& session) override;
    // The identification of an earlier diagnosis goes.
    void StartResets() override;
    int StripValueIndex(int k) const override { return k + 1; }
    void ShowSideLabels(const std::vector<std::string>& texts) override;
    void ShowScales() override;
};

extern TEMUR2Form* EMUR2Form;

}  // namespace karvel
