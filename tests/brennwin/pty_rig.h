// The program's port layer (no window) against the simulated programmer on a
// pseudo-terminal, opened as COM1 through $COMPORT_DIR.
#pragma once

#include <cstdlib>
#include <thread>

#include "tests/brennwin/engine_rig.h"
#include "tests/support/programmer/programmer_pty.h"

namespace brenntest {

// The simulated programmer on a pseudo-terminal, mapped as COM1 of a port folder of its own
// for as long as it lives.
class PtyPort {
public:
    TempDir ports;
    progsim::PtyProgrammer pty;

    PtyPort()
    {
        setenv("COMPORT_DIR", ports.Path().c_str(), 1);
        pty.MapAs(ports.Path(), "COM1");
    }
    ~PtyPort()
    {
        pty.Stop();
        unsetenv("COMPORT_DIR");
    }
    brenn::ProgrammerSim& Sim() { return pty.Sim(); }
    // Bytes take their time on the line both ways, at the programmer's rate.
    void LineTime()
    {
        auto k = Sim().GetKnobs();
        k.lineTime = true;
        Sim().SetKnobs(k);
    }
};

class PtyRig {
public:
    PtyPort port;
    progsim::PtyProgrammer& pty = port.pty;
    std::unique_ptr<EngineRig> rig;

    explicit PtyRig(const std::string& config = {})
    {
        rig = std::make_unique<EngineRig>(false, BRENN_DATA_DIR, config);
        rig->sim = pty.SimPtr();
        rig->core.st.Language = 0;
    }
    // The bytes the program wrote last may still be on their way through the terminal.
    std::vector<std::uint8_t> Raw(std::size_t expected)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (Sim().RawReceived().size() < expected && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return Sim().RawReceived();
    }
    ~PtyRig() { rig.reset(); }
    brenn::ProgrammerSim& Sim() { return pty.Sim(); }
};

}  // namespace brenntest
