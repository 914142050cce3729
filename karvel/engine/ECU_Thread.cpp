/*
 * Sets up and runs the engine diagnosis. EngineDiagnosisSetup gives the base its log, target,
 * sources, link-loss texts and the filter for logged answers. ECU_Thread copies its context and
 * runs one EngineSchedule step per cycle, ending the diagnosis when security access is refused.
 * ECUAnswerCheck applies the link flags of each answer and then dispatches it, with the display
 * steps sent through UiEngineView onto the user-interface thread. The thread, the decoder and the
 * window share the tables through the context pointer, and each cycle or answer reads ShownTab and
 * the unit type afresh.
 */
#include "karvel/engine/ECU_Thread.h"

#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/linkstate.h"
#include "platform/ui/msgbox.h"

namespace karvel {

namespace {

// Runs the window's decoder steps on the user-interface thread; the decoder
// waits until each has run. A stop request of the decoder drops the step.
class UiEngineView : public EngineView {
public:
    // A null target turns every step into a no-op, so an answer can be decoded with no window
    // attached.
    UiEngineView(EngineView* target, const plat::StopToken* stop) : t_(target), stop_(stop) {}
    void RefreshView() override { Run([this] { t_->RefreshView(); }); }
    void ShowAdcValues() override { Run([this] { t_->ShowAdcValues(); }); }
    void ShowMisfireValues() override { Run([this] { t_->ShowMisfireValues(); }); }
    void ShowKnockValues() override { Run([this] { t_->ShowKnockValues(); }); }
    void ShowFaultRows(const std::vector<GridRow>& rows) override {
        // Capturing rows by reference is only valid because the decoder waits until the step has
        // run, as the class comment states.
        Run([this, &rows] { t_->ShowFaultRows(rows); });
    }
    void ShowPassportCells(PassportGrid grid, const std::vector<GridCell>& cells) override {
        Run([this, grid, &cells] { t_->ShowPassportCells(grid, cells); });
    }
    void ShowActuatorState(int tab, const std::string& text) override {
        Run([this, tab, &text] { t_->ShowActuatorState(tab, text); });
    }

private:
    void Run(const std::function<void()>& f) {
        // The stop token goes to RunOnUi, so a stop request of the decoder drops the step rather
        // than leaving it waiting.
        if (t_) plat::RunOnUi(f, stop_);
    }
    EngineView* t_;
    const plat::StopToken* stop_;
};

}  // namespace

DiagnosisSetup EngineDiagnosisSetup(std::function<int()> ecuType) {
    DiagnosisSetup s;
    s.LogName = "LOG\\ECU.log";
    // The target is worked out each time the function is called; an empty ecuType function gives
    // type 0.
    s.Target = [ecuType] { return EngineSchedule::TargetOf(ecuType ? ecuType() : 0); };
    s.Sources = {0x10, 0x11};
    s.NoLinkLine = "\nНе удалось установить связь с ЭБУ\n\n";
    s.LinkRecovery = true;
    s.BreakLine = "\nОБРЫВ СВЯЗИ\n";
    s.AnswerText = [](const TAnswer& a) -> std::optional<std::string> {
        // Answers of two bytes or fewer, and answers without log text, give no log line.
        if (a.Length <= 2 || !AnswerHasLogText(a.Data, a.Length)) return std::nullopt;
        return AnswerLogText(a.Data, a.Length);
    };
    s.ClearAnswerBuffer = true;
    return s;
}

// ---- exchange thread ------------------------------------------------------------------

ECU_Thread::ECU_Thread(DiagnosisSession& session, EngineDiagnosisContext context)
    : TExchangeThread(session), ctx_(std::move(context)), schedule_(*this, *ctx_.Commands, *ctx_.Tables) {}

TAnswerCheck* ECU_Thread::MakeDecoder() {
    return new ECUAnswerCheck(Session(), ctx_);
}

void ECU_Thread::AfterConnect() {
    // Both port states go back to 0 before the first cycle, so no access or timing state from an
    // earlier diagnosis carries over.
    COMPort.SecurityState = 0;
    COMPort.TimingState = 0;
    // The access constants of the types 31 and 32 are a setting beside the
    // program, read afresh for every diagnosis.
    LoadEngineSecurity(ProgramFolder());
}

bool ECU_Thread::Cycle() {
    // The type and the tab are read once and passed together, so a single schedule step never
    // mixes two tab or type values.
    const int type = ctx_.EcuType ? ctx_.EcuType() : 0;
    const int tab = ctx_.Tables->ShownTab;
    // Stopped: the thread's loop ends the diagnosis as after any stop.
    if (schedule_.Cycle(type, tab, RequestInterval()) == EngineSchedule::Result::SecurityRefused) {
        // "Неверный ключ" stays in panel 1.
        EndFromCycle(true);
        // Returning false after EndFromCycle stops further cycles.
        return false;
    }
    return true;
}

void ECU_Thread::SendLinkCheck() {
    // The interval is handed to the schedule before each send, so a changed option takes effect at
    // the next send; SendPlain ignores its target byte.
    schedule_.SetRequestInterval(RequestInterval());
    schedule_.SendAndPace(true);
}

void ECU_Thread::SendPlain(uint8_t, int count) {
    schedule_.SetRequestInterval(RequestInterval());
    schedule_.SendAndWait(count);
}

void ECU_Thread::SecurityRefusedBox() {
    plat::MessageBox("ОШИБКА (031)", " Не удалось соединиться с ЭБУ \n \n Причина: - неверный ключ",
                     plat::MsgIcon::Stop, plat::MsgButtons::Ok, Stop());
}

// ---- answer decoder -----------------------------------------------------------------

ECUAnswerCheck::ECUAnswerCheck(DiagnosisSession& session, EngineDiagnosisContext context)
    : TAnswerCheck(session), ctx_(std::move(context)) {}

void ECUAnswerCheck::Decode(const TAnswer& a) {
    // The link flags are applied before dispatching. The view is built per answer and lives only
    // for the dispatch, which is enough because each step has run before Run returns.
    ApplyEngineLinkFlags(a.Data, a.Length);
    UiEngineView view(ctx_.WindowView, Stop());
    DispatchEngineAnswer(a.Data, a.Length, ctx_.EcuType ? ctx_.EcuType() : 0, ctx_.Tables->ShownTab,
                         *ctx_.Tables, view);
}

}  // namespace karvel
