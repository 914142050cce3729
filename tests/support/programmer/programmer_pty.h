// The simulated programmer on a pseudo-terminal: the program under test opens the slave side
// through the COM-port folder as it would open the real programmer.
#pragma once

#include <memory>
#include <string>

#include "brennwin/simprog.h"

namespace progsim {

class PtyProgrammer {
public:
    // Opens the pseudo-terminal and starts answering. Throws std::system_error.
    PtyProgrammer();
    ~PtyProgrammer();
    PtyProgrammer(const PtyProgrammer&) = delete;
    PtyProgrammer& operator=(const PtyProgrammer&) = delete;

    brenn::ProgrammerSim& Sim() { return *sim_; }
    std::shared_ptr<brenn::ProgrammerSim> SimPtr() const { return sim_; }
    const std::string& SlavePath() const { return slavePath_; }
    // Makes dir/name a symbolic link to the slave (removed by Stop while it still leads there).
    // Returns the link path. An existing dir/name is left as it is: throws (EEXIST).
    std::string MapAs(const std::string& dir, const std::string& name);
    // Ends the thread, removes the links, closes the terminal (also done by the destructor).
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::shared_ptr<brenn::ProgrammerSim> sim_;
    std::string slavePath_;
};

}  // namespace progsim
