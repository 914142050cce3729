/*
 * Connects the chip units to the main window. A static registrar fills the FormHooks members at
 * start-up with lambdas that find or create the single TChipUnits child of the given TForm1 and
 * pass the call on to it. When created, TChipUnits reads the adapter list and builds the
 * configuration panel. It creates its three dialogs on demand, and shows, writes or reads PIC
 * configuration words or AVR fuses according to the algorithm number. Configuration reads and
 * writes run under a BusyGuard on the engine, and the panel is refilled from the result after each
 * one.
 */
#include "brennwin/formunits.h"

#include <QComboBox>
#include <QDialog>

#include "brennwin/Prgsch.h"
#include "brennwin/brenn.h"
#include "brennwin/brenncfg.h"
#include "brennwin/bufops.h"
#include "brennwin/cfgpanel.h"
#include "brennwin/chipid.h"
#include "brennwin/chiplists.h"
#include "brennwin/formhooks.h"
#include "brennwin/prgvpp.h"
#include "platform/text/logwriter.h"
#include "platform/ui/msgbox.h"

namespace brenn {

namespace {

// These algorithms go through the AVR fuse path: Avr.Load, WrtFuse and ReadFuse.
bool IsAvrConfigAlgorithm(int alg)
{
    return alg == 45 || alg == 41 || alg == 42 || alg == 52 || alg == 55 || alg == 26;
}

}  // namespace

// Looks only at direct children. A new instance gets the form as its QObject parent, so the next
// call finds it and it is deleted with the form.
TChipUnits& TChipUnits::Of(TForm1& form)
{
    if (auto* u = form.findChild<TChipUnits*>(QString(), Qt::FindDirectChildrenOnly)) return *u;
    return *new TChipUnits(form);
}

TChipUnits::TChipUnits(TForm1& form) : QObject(&form), Form(form)
{
    BrennCore& core = form.core;
    // AdapterRead: right after the chip table, whether or not it loaded.
    Adapters.Read(plat::JoinPath(core.TableDir, "prgadapt.lst"), [&core](const std::string& m) { core.AppendLog(m); });
    Panel = new TCfgPanel(&form);
    Pic.Warn = [&core](const std::string& m) {
        if (core.ui.MessageBox) core.ui.MessageBox(m);
    };
}

bool TChipUnits::Modal(QDialog& d)
{
    if (RunModal) return RunModal(d);
    return d.exec() == QDialog::Accepted;
}

// Each dialog is created only while its pointer is null, so the hooks may call this repeatedly.
void TChipUnits::CreateDialogs()
{
    if (!Form3) Form3 = new TForm3(Form.core, Adapters, &Form);
    if (!Form2) Form2 = new TForm2(Form.core, &Form);
    if (!EditFrm) EditFrm = new TEditFrm(Form.core, &Form);
}

bool TChipUnits::ConfigAlgorithm() const
{
    const int alg = Form.core.st.Algorithm;
    return alg == 27 || alg == 43 || IsAvrConfigAlgorithm(alg);
}

// Hides every part of the panel first, then shows the PIC part for chip class 5 and the AVR part
// for AVR algorithms. The adapter box is refilled last.
void TChipUnits::PicShow()
{
    BrennCore& core = Form.core;
    Panel->HideAll();
    if (core.st.ChipClass == 5) {
        PicShowConfig(core, Pic);
        Panel->ShowPic(Pic, false);
    }
    if (IsAvrConfigAlgorithm(core.st.Algorithm)) {
        Avr.Load(core);
        Panel->ShowAvr(Avr);
    }
    AdapterShow();
}

// Names are sorted and the first one is selected; an empty list leaves the box empty.
void TChipUnits::AdapterShow()
{
    QComboBox* box = Form.ComboBox10;
    box->clear();
    QStringList names;
    for (const std::string& n : Adapters.Names(Form.core.st.AdapterCode)) names << QString::fromStdString(n);
    names.sort();
    box->addItems(names);
    if (box->count() > 0) box->setCurrentIndex(0);
}

// Does nothing while busy, without a chip table, or for an algorithm without configuration. Panel
// values are taken into Pic or Avr, written, and then shown again.
void TChipUnits::SetcfgwF()
{
    BrennCore& core = Form.core;
    if (core.Busy() || !core.TableLoaded || !ConfigAlgorithm()) return;
    BusyGuard busy(core, OnClose::RunToEndOrStay);
    const int alg = core.st.Algorithm;
    if (alg == 43 || alg == 27) {
        Panel->TakePic(Pic);
        if (alg == 43) Pic18CfgW(core, Pic);
        else PicCfgW(core, Pic);
        Panel->ShowPic(Pic, false);
    } else {
        Panel->TakeAvr(Avr);
        WrtFuse(core, Avr);
        Panel->ShowAvr(Avr);
    }
}

// An unguarded call skips the busy and table checks, because the engine's read step calls it under
// its own BusyGuard. Algorithm 27 shows its extra detail only when DebugMode is 1.
void TChipUnits::ReadcfgwF(bool guarded)
{
    BrennCore& core = Form.core;
    if (!ConfigAlgorithm()) return;
    if (guarded && (core.Busy() || !core.TableLoaded)) return;
    BusyGuard busy(core);
    const int alg = core.st.Algorithm;
    if (alg == 43) {
        Pic18CfgR(core, Pic);
        Panel->ShowPic(Pic, false);
    } else if (alg == 27) {
        PicCfgR(core, Pic);
        Panel->ShowPic(Pic, core.DebugMode == 1);
    } else {
        ReadFuse(core, Avr);
        Panel->ShowAvr(Avr);
    }
}

namespace {

// Runs during static initialisation through kRegistrar, so every hook is set before the main
// window exists.
struct Registrar {
    Registrar()
    {
        FormHooks& h = Hooks();
        h.ConfigPanel = [](TForm1& f) -> QWidget* { return TChipUnits::Of(f).Panel; };
        h.Created = [](TForm1& f) { TChipUnits::Of(f).CreateDialogs(); };
        h.ChipDialog = [](TForm1& f, ChosenType& c) {
            TChipUnits& u = TChipUnits::Of(f);
            u.CreateDialogs();
            if (!u.Modal(*u.Form3)) return false;
            // OK with no device selected applies nothing: the current chip stays.
            const std::optional<ChosenType> picked = u.Form3->Choice();
            if (!picked) return false;
            c = *picked;
            return true;
        };
        h.PicShow = [](TForm1& f) { TChipUnits::Of(f).PicShow(); };
        h.ProgParams = [](TForm1& f) {
            if (f.core.Busy() || !f.core.TableLoaded) return;
            TChipUnits& u = TChipUnits::Of(f);
            u.CreateDialogs();
            Prg_VppClick(f.core, *u.Form2, [&u](TForm2& d) { return u.Modal(d); },
                         [&f]() { f.ShowWindow(); });
        };
        // The buffer page is redrawn after the dialog closes, whatever the dialog returned.
        h.BufferOps = [](TForm1& f) {
            if (f.core.Busy()) return;
            TChipUnits& u = TChipUnits::Of(f);
            u.CreateDialogs();
            u.EditFrm->FormShow();
            u.Modal(*u.EditFrm);
            f.core.ShowPage(f.core.ViewPage);
        };
        h.ReadId = [](TForm1& f) {
            if (f.core.TableLoaded) ReadIdClick(f.core);
        };
        h.SetConfig = [](TForm1& f) { TChipUnits::Of(f).SetcfgwF(); };
        h.ReadConfig = [](TForm1& f) { TChipUnits::Of(f).ReadcfgwF(true); };
        h.ReadConfigWords = [](TForm1& f) { TChipUnits::Of(f).ReadcfgwF(false); };
        // A list that takes nothing is told, once, in the status bar.
        const auto told = [](TForm1& f, const ListFailure& failure) {
            f.core.ShowMessageS(FileNotWrittenText(failure.path, failure.err, f.core.st.Language == 1));
        };
        h.PrintListSh = [told](TForm1& f) {
            ListFailure failure;
            if (f.core.TableLoaded && !WriteShList(f.core.StartDirectory, f.core.catalogue, &failure)) told(f, failure);
        };
        h.PrintListAd = [told](TForm1& f) {
            ListFailure failure;
            if (f.core.TableLoaded && !WriteAdapterLists(f.core.StartDirectory, f.core.catalogue, f.core.types,
                                                         TChipUnits::Of(f).Adapters, &failure))
                told(f, failure);
        };
    }
};

const Registrar kRegistrar;

}  // namespace

}  // namespace brenn
