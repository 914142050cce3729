// The programmer front end without its window: chip table and catalogue, the applied chip,
// the chip buffer and address range, the read and program engine, the device operations,
// files, settings and the message routines.
//
// The main window (TForm1) binds it through BrennUi; tests drive it directly. Everything runs
// on the user-interface thread. The window processes its messages (BrennUi::ProcessMessages)
// after every block and while the link waits for the programmer; a Cancel clicked meanwhile is
// acted on after the block. No operation starts from inside that message processing.
#pragma once

#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "brennwin/catalogue.h"
#include "brennwin/chipbuffer.h"
#include "brennwin/hexfile.h"
#include "brennwin/prgcom.h"
#include "platform/text/logwriter.h"

namespace brenn {

// What the engine asks of its window. Every member may be empty.
struct BrennUi {
    std::function<void(int panel, const std::string& text)> SetStatus;  // status panels 0-3
    std::function<void(const std::string& text)> MessageBox;            // plain box with OK
    std::function<void()> ProcessMessages;
    std::function<void(const std::string& operationName, int step)> ProgressShow;
    std::function<void()> ProgressStep;
    std::function<void()> ProgressClose;
    std::function<void()> ShowWindow;      // chip panel and tool buttons
    std::function<void()> SetVisible;      // chip-specific menu items
    std::function<void()> PicShow;         // device-area selector and configuration panel
    std::function<void(int page)> FillStr; // buffer view
    std::function<void(bool busy)> BusyChanged;
    // Configuration words of a PIC chip: read into ScratchBlock1 (16 bytes); result in Result.
    std::function<void()> ReadConfigWords;
};

// What a close of the window asked for while an operation runs does to the operation, and
// whether the program then closes.
enum class OnClose {
    RunToEnd,         // it ends as it would, then the program closes: it changes no chip
    RunToEndOrStay,   // it changes the chip, or is a composite run: it ends as it would; the
                      // program closes when it ended well and stays open to show a failure
    StopAfterBlock,   // a block loop that only reads ends after its block, as on Cancel
};

// Automatic-programming steps.
enum AutoStep { StepErase, StepBlank, StepProgram, StepVerify, StepLock, StepData, StepConfig };

// The choice of a chip: by class (type index) or by catalogue entry.
struct ChosenType {
    int TypeIndex = -1;
    int CatalogueMode = 0;
    int Entry = 0;
    std::string Name;
};

class BrennCore {
public:
    BrennCore();
    ~BrennCore();

    ProgrammerState st;
    ChipBuffer buf;
    ProgrammerLink link;
    TypeTable types;
    Catalogue catalogue;
    CaptionTables captions;
    BrennUi ui;

    // ---- start-up and shutdown ----
    // Folder of the tables and help (beside the program) and of settings and logs.
    std::string TableDir;
    std::string StartDirectory;
    // Reads the chip table and merges the catalogue, reads brenn.cfg, applies the chip and
    // creates the buffers. On a table failure the buffers still exist and TableLoaded is
    // false: file work goes on, chip operations are refused.
    bool LoadTypeTable();
    bool TableLoaded = false;
    std::string TableError;            // message when the table could not be loaded
    MissingTypeHandler OnMissingType;  // catalogue rows without type (default: message box)
    void ReadConfig();
    void WriteConfig();
    // brenn.cfg was there at start but not read (no regular file, or far too large to be one):
    // it is not written over.
    bool ConfigFileRefused = false;
    // Opens the port at 9600 and negotiates the saved speed (FormCreate steps 5-7).
    void StartPort();
    void Shutdown();

    // ---- messages ----
    std::string Tx(const char* ru, const char* en) const { return st.Language == 1 ? en : ru; }
    void ShowMessageS(const std::string& text);
    // An exchange error (every one goes through here): also marks the operation as failed.
    void ShowMessageSc(const std::string& text);
    // A chip-level failure (not blank, differences, erase, programming or lock-bit error, empty
    // buffer): shows its text and marks the operation as failed, as an exchange error does.
    void ShowFailure(const std::string& text);
    void ShowMessageSw(const std::string& text);
    void ShowMessageRd(const std::string& name);
    void ShowMessageC();
    void ShowMessageT();
    void AppendLog(const std::string& line);
    std::vector<std::string> MessageLog;
    int LogToFile = 0;
    int DebugMode = 0;
    void ToggleLogFile();
    std::string StatusText[4];

    // ---- chip ----
    void Calc_prmult(const ChosenType& c);
    void CopyTypeFields(const ChipType& t);
    void Remap();
    void ComputeDeviceSize();
    // SetTypeClick after the dialog: refusals by type and model, then ChcRom.
    bool ApplyChoice(const ChosenType& c);
    bool ChcRom(const ChosenType& c);
    void ApplyStartupChip();
    void Inc_data();
    void Code_Data(int area);
    void ChipLogLine();
    // Lock and fuse bytes back to 0xFF (the calibration byte stays).
    void ResetFuseBytes() { for (int i = 0; i < 4; ++i) st.FuseBytes[static_cast<std::size_t>(i)] = 0xFF; }
    std::string ChipLabel() const;     // ChipName and area suffix
    const ChipType* CurrentChipType() const;
    // Device-area selector (first half of PicShow): items, visible, enabled.
    struct AreaSelector {
        std::vector<std::string> Items;
        bool Visible = false;
        bool Enabled = true;
    };
    AreaSelector AreaSelectorState() const;

    // ---- settings ----
    int FileFormat = 1;
    std::array<int, 7> AutoSteps{0, 0, 1, 1, 0, 0, 0};
    int SavedSpeedIndex = 0;
    // Default steps: program and verify.
    void Set_chdata() { AutoSteps = {0, 0, 1, 1, 0, 0, 0}; }

    // ---- buffer and range ----
    std::int32_t StartAddress = 0;
    std::int32_t EndAddress = 0;
    std::int32_t BufferOffset = 0;
    std::int32_t FileOffset = 0;
    int ViewPage = 1;
    int DataAreaAddress = 0x4200;
    int ConfigAreaAddress = 0x4000;
    int PageCount() const;
    void ShowPage(int page);
    // Cuts n whole blocks (entry / 2048) from the front; false when entry >= UsedLength.
    bool SetBufferOffset(int entry);
    std::int64_t SwapKeepFrom() const;

    // ---- files ----
    void ReadBinFile(const std::string& name);
    void ReadHexFile(const std::string& name);
    void LoadFile(const std::string& name) { FileFormat == 1 ? ReadBinFile(name) : ReadHexFile(name); }
    // Writes the buffer in the current format and reports.
    void SaveFile(const std::string& name);
    std::string LastLoaded, LastSaved;

    // ---- engine (reading and programming) ----
    int TotalCount = 0, DoneCount = 0, ProgressStepValue = 0, BlockSize = 2048, BlockBytes = 0;
    int ChunkLength = 160, RetryBlock = 0, SlowWriteActive = 0, SlowSavedSpeed = 0;
    int LastAddress = 0, FailBlock = 0;
    std::string OperationName;
    void CalcStep_r(bool appendBlocks);
    void CalcStep_w(int compare);
    void Read_otv(int block, bool quiet);
    void Read_Rom();
    void Print_Result();
    void Read_otw(int blockNumber);
    void Write_ROM();
    // Shows the programming mismatch; the operation has failed.
    void Wr_Er();
    // The message of a programming run by Result; failBlock >= 0: the buffer block that a
    // word-wide mismatch report looks into.
    void ReportWrite(int failBlock);
    void Set_lenbl();
    void Read_bt();

    // ---- menu operations ----
    void ReadRomClick();
    void WriteRomClick();
    void CompRomClick();
    void ReadNullClick();
    void ClearRomClick();
    void Set_Bit(int choice);
    void SetBitClick();
    void N11Click();
    void N121Click();
    void N1231Click();
    void setX2Click();
    void TestRAMClick();
    void Mode_SDPClick();
    void Setup_BBL(int high);
    void Read_bblClick();
    void Dthcb1Click();
    void N7Click();
    void N12Click();
    void autoprgClick();
    void CprogClick();
    void N5Click();
    void ChcSpd(int index);
    void SelectPort(int index);
    void Demo_modeClick();

    // True while an operation runs (operations refuse to start meanwhile).
    bool Busy() const { return busy_ > 0; }
    // The window is closed while an operation runs: the status line tells that the program
    // closes when the operation has ended, and the window closes once Busy() has turned false
    // with CloseRequested() still true. What the outermost operation marked
    // OnClose::StopAfterBlock (it only reads) ends after its block, as on Cancel, and says so;
    // every other one runs to its end and reports as always. Until then a status line that
    // the operation clears shows the notice again, and so does a close asked again.
    // When an operation marked OnClose::RunToEndOrStay reported a failure on its way (any
    // step or pass of a composite run; a Cancel is none, and neither is a step the chip cannot
    // do, which only shows that it is not supported), the close is dropped as it ends: the
    // program stays open, the status line shows the first failure (not the success of a later
    // pass), and a later close ends the program.
    void RequestClose();
    bool CloseRequested() const { return closeRequested_; }
    // Erase sectors of the current chip and range, in sending order.
    std::vector<int> EraseSectors() const;

private:
    friend class BusyGuard;
    bool Ready();               // table loaded, not asked from inside a running operation
    // Clears the message line; when `can` is not 1 shows the refusal (no failure) and returns
    // false.
    bool Supported(int can, const char* ru, const char* en);
    // True (with Result and message set) when the buffer holds nothing to write or compare.
    bool BufferEmpty();
    // Names the operation, clears Cancel and shows the progress window.
    void StartProgress(const std::string& name);
    // Lets the window process messages; a Cancel turns a good Result into ResCancelled.
    void PollCancel();
    // ExecCommand for the block at TransferStart; with algorithm 32 and the data-area step a
    // block from the data area's start on is sent to the data area (LDROM).
    int BlockCommand();
    // Moves the transfer window on by one block.
    void NextBlock();
    // The block loop of the checking runs (verify, blank check, RAM test): while blocks remain
    // and Result is 0, limits TransferEnd to `last`, runs `block` with the block number (from
    // 1), polls Cancel and moves on; then closes the progress window.
    void CheckBlocks(int last, const std::function<void(int)>& block);
    // Their report: `okText` for Result 0, `failText` for `failCode`, nothing after a Cancel,
    // the exchange error otherwise.
    void ReportCheck(const std::string& okText, int failCode, const std::string& failText);
    // A block loop ended by Cancel shows nothing; while the program waits to close, the
    // status line and the log say that the operation did not end.
    void ReportCancelled();
    std::string CloseNotice() const;
    // Marks the outermost operation as failed; the first failure's text is kept for a close
    // that the failure keeps from happening.
    void MarkFailed(const std::string& text);
    // The status line shows `text` (not logged).
    void SetLine(const std::string& text);
    // As the outermost operation ends: drops a close that its failure keeps from happening.
    void EndOperation();
    // False in demo mode: a bulk read delivers no data, so there is nothing to compare.
    bool DataArrives() const { return st.DemoMode != 1; }
    // A PIC chip in its code area with the data or configuration step chosen.
    bool PicExtraAreas() const;
    // Code_Data(1) and the whole data area as the transfer range.
    void EnterDataArea();
    // The lock-bit menu items: Set_Bit for each choice.
    void SetLockBits(std::initializer_list<int> choices);
    void ExchangeError();
    // An operation that has ended leaves no waiting text in the status line.
    void ClearWaitText();
    void ProgressStep();
    void Process();
    int busy_ = 0;
    OnClose onClose_ = OnClose::RunToEnd;  // of the outermost operation running
    bool failed_ = false;                  // it reported a failure
    std::string failureText_;              // the first one's text
    bool closeRequested_ = false;
    std::string lineText_;  // what the status line shows without the closing notice
    int pumping_ = 0;  // > 0 while the window processes its messages inside an operation
    plat::LogWriter log_;
};

// Marks an operation as running for its lifetime; the outermost one tells what a close does.
class BusyGuard {
public:
    explicit BusyGuard(BrennCore& c, OnClose onClose = OnClose::RunToEnd);
    ~BusyGuard();
private:
    BrennCore& c_;
};

}  // namespace brenn
