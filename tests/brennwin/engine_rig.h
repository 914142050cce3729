// A programmer front end without window on the shipped table, talking to a simulated
// programmer in process (or on a pseudo-terminal).
#pragma once

#include <gtest/gtest.h>

#include "brennwin/engine.h"
#include "brennwin/simprog.h"
#include "tests/brennwin/testutil.h"

namespace brenntest {

struct EngineRig {
    TempDir dir;
    brenn::BrennCore core;
    std::shared_ptr<brenn::ProgrammerSim> sim = std::make_shared<brenn::ProgrammerSim>();
    std::vector<std::string> boxes;
    int progressSteps = 0;
    int progressShows = 0;
    std::function<void()> onProcess;

    // inProcess: the port is the in-process simulated programmer; otherwise the real port
    // layer opens COM1 through $COMPORT_DIR. config: the bytes of brenn.cfg at start, if any.
    explicit EngineRig(bool inProcess = true, const std::string& tableDir = BRENN_DATA_DIR, const std::string& config = {})
    {
        if (!config.empty()) WriteFile(dir.File("brenn.cfg"), config);
        if (inProcess) plat::SetSerialFactory([this]() { return std::make_unique<brenn::SimPort>(sim); });
        core.TableDir = tableDir;
        core.StartDirectory = dir.Path();
        core.OnMissingType = [this](const std::string& n) { boxes.push_back("missing type " + n); };
        core.ui.MessageBox = [this](const std::string& t) { boxes.push_back(t); };
        core.ui.ProgressShow = [this](const std::string&, int) { ++progressShows; };
        core.ui.ProgressStep = [this]() { ++progressSteps; };
        core.ui.ProcessMessages = [this]() {
            if (onProcess) onProcess();
        };
        core.LoadTypeTable();
        core.StartPort();
    }
    ~EngineRig() { plat::SetSerialFactory({}); }

    int TypeIndex(const std::string& name) const
    {
        for (int k = 1; k <= core.types.TypeCount; ++k) {
            const std::string& n = core.types.At(k).Name;
            if (n.compare(0, name.size(), name) == 0 && (n.size() == name.size() || n[name.size()] == ' ')) return k;
        }
        return -1;
    }

    // Chooses a chip by class (type name), as the selection dialog does.
    bool Choose(const std::string& name)
    {
        brenn::ChosenType c;
        c.TypeIndex = TypeIndex(name);
        c.Name = name;
        return core.ApplyChoice(c);
    }

    std::vector<std::vector<std::uint8_t>> Frames() const
    {
        std::vector<std::vector<std::uint8_t>> v;
        for (const auto& c : sim->Commands()) v.push_back(c.frame);
        return v;
    }

    std::vector<int> Operations() const
    {
        std::vector<int> v;
        for (const auto& c : sim->Commands()) v.push_back(c.frame[1] & 0x0F);
        return v;
    }

    const std::string& Status() const { return core.StatusText[3]; }
    std::vector<std::uint8_t> BufferBytes(std::size_t n) const
    {
        std::vector<std::uint8_t> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = core.buf.At(static_cast<std::int64_t>(i));
        return v;
    }
};

}  // namespace brenntest
