// The engine window's diagnosis: its exchange thread ECU_Thread and its answer
// decoder ECUAnswerCheck, the module diagnosis with the engine's values.
#pragma once

#include <functional>

#include "karvel/engine/EngineSchedule.h"
#include "karvel/engine/diagnosis.h"
#include "karvel/engine_decoder/EngineView.h"

namespace karvel {

// What the engine diagnosis works on.
struct EngineDiagnosisContext {
    TEngineTables* Tables = nullptr;
    TEngineCommandBox* Commands = nullptr;
    // EcuType, read afresh at every test.
    std::function<int()> EcuType;
    // The window's decoder steps; called on the user-interface thread only.
    EngineView* WindowView = nullptr;
};

// The engine's variation points of the module diagnosis.
DiagnosisSetup EngineDiagnosisSetup(std::function<int()> ecuType);

class ECU_Thread : public TExchangeThread, private EngineLink {
public:
    ECU_Thread(DiagnosisSession& session, EngineDiagnosisContext context);

protected:
    TAnswerCheck* MakeDecoder() override;
    void AfterConnect() override;
    bool Cycle() override;
    // [3E 01] of the link check: a list-tab send that is not the cycle's last.
    void SendLinkCheck() override;
    void SendPlain(uint8_t target, int count) override;

private:
    bool Exchange(int count, int64_t* ms) override { return TExchangeThread::Exchange(count, ms); }
    void Sleep(int ms) override { TExchangeThread::Sleep(ms); }
    void Status(int panel, const std::string& text) override { TExchangeThread::Status(panel, text); }
    void Log(const std::string& text) override { TExchangeThread::Log(text); }
    void ClearFaultGrids() override { TExchangeThread::ClearFaultGrids(); }
    void SecurityRefusedBox() override;
    bool Stopping() const override { return Terminated(); }

    EngineDiagnosisContext ctx_;
    EngineSchedule schedule_;
};

class ECUAnswerCheck : public TAnswerCheck {
public:
    ECUAnswerCheck(DiagnosisSession& session, EngineDiagnosisContext context);

protected:
    void Decode(const TAnswer& answer) override;

private:
    EngineDiagnosisContext ctx_;
};

}  // namespace karvel
