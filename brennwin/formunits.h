// The units that plug into the main window through its hooks: chip selection (TForm3),
// programming parameters (TForm2), buffer operations (TEditFrm), identification, the
// configuration panel with PIC configuration words and AVR fuses, the adapter box and the
// supported-chip lists. One instance per main window, a child of it.
#pragma once

#include <QObject>
#include <functional>

#include "brennwin/adapters.h"
#include "brennwin/avrfuse.h"
#include "brennwin/picconf.h"

class QDialog;

namespace brenn {

class TForm1;
class TForm2;
class TForm3;
class TEditFrm;
class TCfgPanel;

class TChipUnits : public QObject {
    Q_OBJECT
public:
    // The units of a main window, made on first use.
    static TChipUnits& Of(TForm1& form);

    TForm1& Form;
    AdapterTable Adapters;
    PicConfig Pic;
    AvrFusePanel Avr;
    TCfgPanel* Panel = nullptr;
    TForm3* Form3 = nullptr;
    TForm2* Form2 = nullptr;
    TEditFrm* EditFrm = nullptr;
    // Shows a modal dialog; true when it was closed with OK. Tests replace it.
    std::function<bool(QDialog&)> RunModal;
    bool Modal(QDialog& d);

    // Dialogs made once, after the chip table (FormCreate).
    void CreateDialogs();
    // Second half of PicShow: the configuration panel of the chip, then the adapter box.
    void PicShow();
    void AdapterShow();
    // "Записать конфигурацию" and "Считать конфигурацию". The engine's read step calls the
    // reading while its own operation runs (guarded = false).
    void SetcfgwF();
    void ReadcfgwF(bool guarded = true);

private:
    explicit TChipUnits(TForm1& form);
    bool ConfigAlgorithm() const;
};

}  // namespace brenn
