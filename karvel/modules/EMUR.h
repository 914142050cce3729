// ЭМУР power-steering window: up to seven strips with the live data, the
// vehicle values and the mode indications beside them, the fault list, and
// the unit's passport and equipment.
#pragma once

#include <array>
#include <cstdint>

#include "karvel/modules/EMURSteering.h"

class QLabel;

namespace karvel {

class TEMURForm : public TSteeringForm {
    Q_OBJECT
public:
    explicit TEMURForm(QWidget* parent = nullptr);

    // Vehicle speed, engine speed, supply voltage, heat sink, fault count.
    std::array<QLabel*, 5> Parametr{};   // Parametr8 to Parametr12
    // Mode indications StaticText2 to StaticText7.
    std::array<QLabel*, 6> StaticText{};
    plat::StringGrid* StringGrid4 = nullptr;   // passport
    plat::StringGrid* StringGrid2 = nullptr;   // equipment

    // After each decoded live-data answer (user-interface thread): the strips,
    // then the mode indications on the first tab, or the passport and the
    // equipment on the third.
    void ShowAnswer(uint8_t status, uint8_t equipment);
    // The strips of a hardware variant, once per diagnosis.
    void SetupVariant(int variant);

protected:
    TExchangeThread* MakeExchangeThread(DiagnosisSession& session) override;
    // The passport of an earlier diagnosis goes.
    void StartResets() override;
    void FormShow() override;
    int StripValueIndex(int k) const override { return k + 4; }
    void ShowSideLabels(const std::vector<std::string>& texts) override;
    void ShowScales() override;

private:
    void ShowPassportTitles();
};

extern TEMURForm* EMURForm;

}  // namespace karvel
