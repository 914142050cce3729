// АПС6.1 immobilizer window: sixteen identification rows (the key
// identifiers also from the door module), the status blocks "STAT0:" to
// "STAT5:", a test routine started by "Включить", and clearing the faults.
#pragma once

#include "karvel/modules/EAPS61Thread.h"
#include "karvel/modules/aps6form.h"

namespace karvel {

class TAPS61 : public TImmoForm {
    Q_OBJECT
public:
    explicit TAPS61(QWidget* parent = nullptr);

    // The status blocks.
    plat::StringGrid* StringGrid2 = nullptr;
    // "Сброс иммобилайзера": hidden and disabled, never offered.
    QPushButton* Button2 = nullptr;

    // What the exchange thread reads: the command.
    APS61Controls Controls;

    void ClearFaultGrids() override;

protected:
    TExchangeThread* MakeExchangeThread(DiagnosisSession& session) override;
    void ResetCommands() override { Controls.Commands.Reset(); }
};

extern TAPS61* APS61;

}  // namespace karvel
