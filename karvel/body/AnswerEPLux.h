// The answer decoder of the Kalina LUX body electronics.
//
// DecodeLuxAnswer turns one accepted answer (with the tab visible when it is
// decoded) into what the window shows: grid cells, pictures over the door
// module, the two big value labels, fault rows, the request to read the lock
// state back, and the configuration byte. Records are rows of data (the
// answer, the tab, the target, the bytes and the text) read by one evaluator;
// a field whose byte did not arrive is left as it is. EPLuxAnswerCheck binds
// it to the window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "karvel/engine/diagnosis.h"
#include "karvel/engine/pattern/faulttable.h"

namespace karvel {

class TEPLux;

// The grids of the window (by their number).
enum class LuxGrid : uint8_t { Grid1 = 1, Grid2 = 2, Grid3 = 3, Grid4 = 4, Grid5 = 5, Grid7 = 7, Grid8 = 8 };

// The indicator pictures over the door module.
enum class LuxPicture : uint8_t {
    block, ZPup, ZPdown, ZLup, ZLdown, up, right, RGlass, PPup, PPdown, PLup, PLdown, LGlass, left, down, key,
    Count
};
const char* LuxPictureName(LuxPicture p);

// The big value labels of tab 0.
enum class LuxLabel : uint8_t { Parametr1, Parametr2 };

struct LuxCell {
    LuxGrid Grid;
    int Row;
    std::string Text;   // column 1
    bool operator==(const LuxCell& o) const { return Grid == o.Grid && Row == o.Row && Text == o.Text; }
};

struct LuxView {
    std::vector<LuxCell> Cells;
    std::vector<std::pair<LuxPicture, bool>> Pictures;   // shown or hidden
    std::vector<std::pair<LuxLabel, std::string>> Labels;
    // The rows of one fault grid (the whole grid).
    std::optional<std::pair<LuxGrid, std::vector<FaultLine>>> Faults;
    // The unit reports a change of the lock: read the lock state back.
    bool LockReadBack = false;
    // The configuration byte of a complete status answer on tab 1.
    std::optional<uint8_t> Configuration;
};

// The fault tables of the controller (0xA0) and of the door module (0xA1).
const FaultTable& LuxControllerFaults();
const FaultTable& LuxDoorModuleFaults();
// The one row of the LIN-bus fault grid for its code byte.
FaultLine LuxLinFault(uint8_t code);

// What one answer changes on the window, decoded with `tab` visible.
LuxView DecodeLuxAnswer(const TAnswer& answer, int tab);

class EPLuxAnswerCheck : public TAnswerCheck {
public:
    EPLuxAnswerCheck(DiagnosisSession& session, TEPLux* window);

protected:
    void Decode(const TAnswer& answer) override;

private:
    TEPLux* w_;
};

}  // namespace karvel
