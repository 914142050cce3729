// Start-up and settings, messages, chip application, buffer range and port settings of the
// programmer front end.
#include "brennwin/engine.h"

#include <algorithm>

#include "brennwin/algset.h"
#include "brennwin/brenncfg.h"
#include "brennwin/engine_shared.h"
#include "platform/text/cp1251.h"
#include "platform/text/safefile.h"
#include "platform/ui/msgbox.h"

namespace brenn {

namespace {

// Reads and parses brenn.cfg of the start folder. A file that is there but not read (far
// too large to be one, a fifo, a folder) is told, the defaults apply and the file is not
// written over at exit.
bool LoadConfigFile(BrennCore& core, BrennConfig& c)
{
    const std::string path = plat::JoinPath(core.StartDirectory, "brenn.cfg");
    std::string bytes;
    int err = 0;
    const plat::FileLoadStatus s = plat::ReadFileContents(path, kMaxConfigFile, &bytes, &err);
    // A missing file is not refused: the defaults apply and WriteConfig creates the file at exit.
    core.ConfigFileRefused = s != plat::FileLoadStatus::Ok && s != plat::FileLoadStatus::Missing;
    if (core.ConfigFileRefused) {
        // The text uses the language in effect before the file is read; the constructor sets 1
        // (English).
        const std::string text = ConfigNotReadText(path, err, core.st.Language == 1);
        core.ShowMessageS(text);
        if (core.ui.MessageBox) core.ui.MessageBox(text);
    }
    // True only for a read and parsed file; the caller still checks each field.
    return s == plat::FileLoadStatus::Ok && ParseConfig(bytes, c);
}

}  // namespace

BusyGuard::BusyGuard(BrennCore& c, OnClose onClose) : c_(c)
{
    // Only the outermost guard, taking busy_ from 0, records its OnClose and clears the failure
    // state; nested guards only count, so their OnClose is ignored.
    if (c_.busy_++ != 0) return;
    c_.onClose_ = onClose;
    c_.failed_ = false;
    c_.failureText_.clear();
    if (c_.ui.BusyChanged) c_.ui.BusyChanged(true);
}

BusyGuard::~BusyGuard()
{
    // EndOperation and BusyChanged(false) run once, as the last guard ends.
    if (--c_.busy_ != 0) return;
    c_.EndOperation();
    if (c_.ui.BusyChanged) c_.ui.BusyChanged(false);
}

void BrennCore::EndOperation()
{
    // A run that changes the chip and failed keeps the program open: the user asked to close
    // once it was done, and learns here that it is not. The status line shows the first thing
    // that went wrong, also where a later step or pass of a composite run ended well.
    if (closeRequested_ && failed_ && onClose_ == OnClose::RunToEndOrStay) {
        // With closeRequested_ cleared, CloseRequested() is false when Busy() turns false, so the
        // window stays open.
        closeRequested_ = false;
        // lineText_ is what the line holds under the closing notice; when it already is the
        // failure text it is only redrawn, not logged twice.
        if (lineText_ == failureText_)
            SetLine(lineText_);
        else
            ShowMessageS(failureText_);  // logged again: the log ends as the status line
    }
    // Runs at the end of every outermost operation, whether or not a close was asked.
    ClearWaitText();
}

void BrennCore::ClearWaitText()
{
    const std::string& t = StatusText[3];
    // rfind at position 0 matches only a line that starts with the waiting word of either
    // language. Busy() is already false here, so ShowMessageS("") leaves the line empty.
    if (t.rfind("Ждите", 0) == 0 || t.rfind("Waiting", 0) == 0) ShowMessageS("");
}

// st and buf are declared before link, so they are constructed before link takes them.
BrennCore::BrennCore() : link(st, buf)
{
    // Message pumping during a link wait goes through Process, so pumping_ counts it too.
    link.ProcessMessages = [this]() { Process(); };
    OnMissingType = [](const std::string& name) { plat::MessageBox("Brennwin", name, plat::MsgIcon::Information); };
    // Language 1 selects the English texts (Tx returns its en argument for 1).
    st.Language = 1;
    buf.InitMem();
    log_.SetOnWriteError([this](const std::string& path, int err) { ShowMessageS(FileNotWrittenText(path, err, st.Language == 1)); });
}

BrennCore::~BrennCore() { log_.Close(); }

std::string BrennCore::CloseNotice() const
{
    return Tx("Программа закроется по окончании операции", "The program will close when the operation ends");
}

void BrennCore::RequestClose()
{
    // Setting Cancel makes a read-only block loop end after its current block.
    if (onClose_ == OnClose::StopAfterBlock) st.CancelRequested = 1;
    // A repeated close while the notice is still on the line does nothing; if the line was
    // overwritten, the notice is shown and logged again.
    if (closeRequested_ && StatusText[3] == CloseNotice()) return;
    closeRequested_ = true;
    SetLine(CloseNotice());
    AppendLog(CloseNotice());
}

void BrennCore::ReportCancelled()
{
    // A plain Cancel without a pending close reports nothing.
    if (!closeRequested_) return;
    ShowMessageS(st.Language == 1 ? "The operation \"" + OperationName + "\" is stopped"
                                  : "Операция \"" + OperationName + "\" прервана");
}

void BrennCore::Process()
{
    if (!ui.ProcessMessages) return;
    // While pumping_ is above 0, ChcSpd, SelectPort and Demo_modeClick refuse to run.
    ++pumping_;
    ui.ProcessMessages();
    --pumping_;
}

void BrennCore::ProgressStep()
{
    if (ui.ProgressStep) ui.ProgressStep();
}

// ---- messages -------------------------------------------------------------------------------

void BrennCore::ShowMessageS(const std::string& text)
{
    // lineText_ keeps the real text even when the closing notice is shown instead.
    lineText_ = text;
    // While the program waits to close, a line the operation clears keeps telling it.
    SetLine(text.empty() && closeRequested_ && Busy() ? CloseNotice() : text);
    if (!text.empty()) AppendLog(text);
}

void BrennCore::SetLine(const std::string& text)
{
    StatusText[3] = text;
    if (ui.SetStatus) ui.SetStatus(3, text);
}

void BrennCore::MarkFailed(const std::string& text)
{
    // Only the first failure's text is kept until the next outermost BusyGuard clears it.
    if (!failed_) failureText_ = text;
    failed_ = true;
}

void BrennCore::ShowFailure(const std::string& text)
{
    MarkFailed(text);
    ShowMessageS(text);
}

void BrennCore::AppendLog(const std::string& line)
{
    MessageLog.push_back(line);
    if (LogToFile == 1) log_.Write(line + "\n");
}

void BrennCore::ShowMessageSc(const std::string& text)
{
    // In English mode the caller's text is replaced by a fixed English message; otherwise the
    // caller's text is shown.
    ShowFailure(st.Language == 1 ? std::string("Error of link with the programmer") : text);
}

void BrennCore::ShowMessageSw(const std::string& text)
{
    ShowMessageS(st.Language == 1 ? std::string("Waiting...") : text);
}

void BrennCore::ShowMessageRd(const std::string& name)
{
    ShowMessageS(st.Language == 1 ? "File " + name + " is loaded in the buffer" : "Файл" + name + " считан в буфер");
}

void BrennCore::ShowMessageC()
{
    std::string t;
    // Panel 1 stays empty when the port failed outside demo mode. The index is capped at 3, so the
    // label runs from Com1 to Com4.
    if (st.DemoMode == 1)
        t = "Demo";
    else if (st.PortFailed != 1)
        t = "Com" + std::to_string(std::min<int>(st.PortIndex, 3) + 1);
    StatusText[1] = t;
    if (ui.SetStatus) ui.SetStatus(1, t);
}

void BrennCore::ShowMessageT()
{
    // In demo mode panels 1 and 2 together read "Demo" "mode".
    const std::string t = st.DemoMode == 1 ? std::string("mode") : std::to_string(st.ActualBaud);
    StatusText[2] = t;
    if (ui.SetStatus) ui.SetStatus(2, t);
}

void BrennCore::ToggleLogFile()
{
    if (LogToFile == 0) {
        // Logging is on either way; a path that takes no log is told.
        LogToFile = 1;
        const std::string path = plat::JoinPath(StartDirectory, "brenn.log");
        // LogToFile stays 1 even when the log cannot be created.
        if (!log_.Create(path)) ShowMessageS(FileNotWrittenText(path, log_.Error(), st.Language == 1));
    } else {
        log_.Close();
        LogToFile = 0;
    }
}

// ---- start-up -----------------------------------------------------------------------------

bool BrennCore::LoadTypeTable()
{
    // TableLoaded is false during the load, so chip operations stay refused until it succeeds.
    TableLoaded = false;
    const std::string path = plat::JoinPath(TableDir, "prgplus.lst");
    const TypeFileResult r = LoadTypeFile(path, types);
    std::vector<ChipRow> rows;
    bool ok = r.Status == TypeFileStatus::Ok;
    if (!ok) {
        switch (r.Status) {
        case TypeFileStatus::NotFound:
            TableError = Tx("Не найден файл ", "File not found: ") + path;
            break;
        case TypeFileStatus::BadNumber:
            TableError = Tx("Ошибка в файле prgplus.lst, строка ", "Error in file prgplus.lst, line ") + std::to_string(r.Line);
            break;
        case TypeFileStatus::TooManyTypes:
            TableError = Tx("Слишком много типов в файле prgplus.lst", "Too many types in file prgplus.lst");
            break;
        default:
            TableError = Tx("Файл prgplus.lst не содержит типов", "File prgplus.lst holds no types");
            break;
        }
    } else {
        ReadSchf(rows);
        ReadSchf1(rows);
        ok = MergeCatalogue(types, rows, catalogue, OnMissingType);
        if (!ok) TableError = Tx("Каталог микросхем пуст", "The chip catalogue is empty");
    }
    if (ok) {
        // ReadConfig checks the saved chip against types and catalogue, so it must follow the
        // merge; ApplyStartupChip then applies the chip it chose.
        ReadConfig();
        captions = StandardCaptions();
        TableLoaded = true;
        ApplyStartupChip();
    } else {
        // Settings are kept for a later start that finds the table; only the language is taken.
        BrennConfig c;
        if (LoadConfigFile(*this, c) && (c.Language == 0 || c.Language == 1)) st.Language = c.Language;
        captions = StandardCaptions();
        // The buffers are created even without a table, so file work still runs.
        buf.InitMem();
        buf.Checksum = 0;
        ViewPage = 1;
        if (ui.MessageBox) ui.MessageBox(TableError);
        if (ui.ShowWindow) ui.ShowWindow();
        if (ui.FillStr) ui.FillStr(1);
    }
    return ok;
}

void BrennCore::ReadConfig()
{
    // st.Model is reset to 0 before anything else.
    st.Model = 0;
    BrennConfig c;
    bool valid = LoadConfigFile(*this, c);
    // Defaults: type 1 chosen by class, catalogue row 0.
    int type = 1, mode = 0, row = 0;
    if (valid) {
        if (c.Language == 0 || c.Language == 1)
            st.Language = c.Language;
        else
            valid = false;
        if (c.Port < 1 || c.Port > 4) valid = false;
        // A value below 1000 is a type index; 1000 and above is 1000 plus a catalogue row.
        // Example: 1005 gives row 5, mode 1, and the type of that entry. WriteConfig writes the
        // same encoding.
        if (c.Chip < 1000) {
            if (types.Valid(c.Chip))
                type = c.Chip;
            else
                valid = false;
        } else {
            row = c.Chip - 1000;
            if (catalogue.ValidEntry(row) && types.Valid(catalogue.Entry(row).TypeIndex)) {
                type = catalogue.Entry(row).TypeIndex;
                mode = 1;
            } else {
                valid = false;
            }
        }
        if (c.FileFormat != 1 && c.FileFormat != 2) valid = false;
        if (c.SpeedIndex < 0 || c.SpeedIndex > 8) valid = false;
        for (int s : c.AutoSteps)
            if (s != 0 && s != 1) valid = false;
    }
    const int model = valid ? ModelFromName(c.ModelName) : 3;
    if (valid) {
        const ChipType& t = types.At(type);
        // A saved chip that the saved model cannot handle invalidates the whole file.
        if (model == ModelProPlus && t.ModelSupport == 3) valid = false;
        if (model == Model32 && (t.Class == 1 || In(t.AdapterCode, {7, 8, 9}))) valid = false;
    }
    // All or nothing: any bad field resets every setting to its default, but a language already
    // taken from the file stays.
    if (valid) {
        st.PortIndex = static_cast<std::uint16_t>(c.Port - 1);
        st.CurrentType = type;
        st.CatalogueMode = mode;
        st.CatalogueRow = row;
        FileFormat = c.FileFormat;
        st.SpeedIndex = c.SpeedIndex;
        st.Model = model;
        AutoSteps = c.AutoSteps;
    } else {
        st.PortIndex = 0;
        st.CurrentType = 1;
        st.CatalogueMode = 0;
        st.CatalogueRow = 0;
        FileFormat = 1;
        st.Model = ModelProPlus;
        st.LowVoltage = 0;
        st.SpeedIndex = 0;
        Set_chdata();
    }
}

void BrennCore::WriteConfig()
{
    // The user's settings stay as they were: without the table, or in a file refused at start.
    if (!TableLoaded || ConfigFileRefused) return;
    BrennConfig c;
    c.Port = st.PortIndex + 1;
    c.Chip = st.CatalogueMode == 1 ? 1000 + st.CatalogueRow : st.CurrentType;
    c.FileFormat = FileFormat;
    c.SpeedIndex = st.SpeedIndex;
    c.Language = st.Language;
    c.ModelName = ModelName(st.Model);
    c.AutoSteps = AutoSteps;
    // The old file stays whole unless the new one is; a failure is told, as the window closes.
    const std::string path = plat::JoinPath(StartDirectory, "brenn.cfg");
    int err = 0;
    const plat::FileSaveStatus s = plat::ReplaceFileContents(path, FormatConfig(c), &err);
    if (s == plat::FileSaveStatus::Ok) return;
    // The second argument is true when the file was created but not written whole.
    const std::string text = ConfigNotWrittenText(path, s != plat::FileSaveStatus::CannotCreate, err, st.Language == 1);
    ShowMessageS(text);
    if (ui.MessageBox) ui.MessageBox(text);
}

void BrennCore::StartPort()
{
    st.DemoMode = 0;
    // The port opens at index 0. Setting SpeedIndex to 0 first lets ChcSpd see the saved index as
    // a change; without it, ChcSpd returns early and sends no speed command.
    SavedSpeedIndex = st.SpeedIndex;
    st.SpeedIndex = 0;
    link.ComReopen();
    ShowMessageC();
    if (st.PortFailed == 1) {
        StatusText[2].clear();  // no rate to show until a port opens
        if (ui.SetStatus) ui.SetStatus(2, StatusText[2]);
    } else {
        ShowMessageT();
    }
    // Without a table no speed command is sent.
    if (TableLoaded) ChcSpd(SavedSpeedIndex);
}

void BrennCore::Shutdown()
{
    BusyGuard busy(*this);  // a second close while the speed command waits is refused
    WriteConfig();
    if (LogToFile == 1) ToggleLogFile();
    // The speed goes back to 0 before exit, matching the index 0 that StartPort opens with.
    if (st.SpeedIndex > 0 && TableLoaded) {
        st.SpeedIndex = 0;
        st.Operation = OpSetSpeed;
        link.ExecCommand();
    }
}

// ---- chip -----------------------------------------------------------------------------------

const ChipType* BrennCore::CurrentChipType() const
{
    // Null when CurrentType is outside the table.
    return types.Valid(st.CurrentType) ? &types.At(st.CurrentType) : nullptr;
}

void BrennCore::Calc_prmult(const ChosenType& c)
{
    // In catalogue mode the entry's flag digit can set low voltage and the size divisor; a
    // negative field leaves the current value.
    if (c.CatalogueMode == 1 && catalogue.ValidEntry(c.Entry)) {
        const CatalogueEntry& e = catalogue.Entry(c.Entry);
        st.ChipName = e.ChipName;
        const FlagEffect fx = FlagDigitEffect(e.Flag);
        if (fx.LowVoltage >= 0) st.LowVoltage = fx.LowVoltage;
        if (fx.SizeDivisor >= 0) st.SizeDivisor = fx.SizeDivisor;
    } else {
        st.SizeDivisor = 1;
        // By class: divisor 1, and low voltage only for algorithms 33 and 34.
        st.LowVoltage = (st.Algorithm == 33 || st.Algorithm == 34) ? 1 : 0;
    }
}

void BrennCore::CopyTypeFields(const ChipType& t)
{
    // DataWidth must be set before this call; example: DataWidth 16 gives HighBits 8.
    st.HighBits = st.DataWidth - 8;
    st.AdapterCode = t.AdapterCode;
    st.CanProgram = t.CanProgram;
    st.CanErase = t.CanErase;
    st.CanVerify = t.CanVerify;
    st.CanLockBits = t.CanLockBits;
    st.CanTestRam = t.CanTestRam;
    st.CanChangeParams = t.CanChangeParams;
    st.CanRead = t.CanRead;
    st.CanBlankCheck = t.CanBlankCheck;
    st.CanReadId = t.CanReadId;
    st.SlowWrite = t.SlowWrite;
    st.CanDisableSdp = t.CanDisableSdp;
    st.CanSetBootLock = t.CanSetBootLock;
    st.TypeOption = t.TypeOption;
    st.VerifyEachBlock = t.VerifyEachBlock;
    st.CanReadBootLock = t.CanReadBootLock;
    st.Reserved = t.Reserved;
    st.SubVariant = t.SubVariant;
    st.VppCode = t.VppCode;
    st.VccCode = t.VccCode;
    st.PulseCode = t.PulseCode;
}

void BrennCore::Remap()
{
    // For these algorithms the type's Vpp, pulse and Vcc codes move into AlgOption1-3 and fixed
    // codes replace them. This must follow CopyTypeFields, which reloads those codes, and precede
    // ComputeDeviceSize, which reads AlgOption3.
    if (In(st.Algorithm, {15, 16, 30, 36, 37, 47, 48, 49, 50, 51, 57, 17, 38})) {
        st.AlgOption1 = st.VppCode;
        st.VppCode = In(st.Algorithm, {17, 38}) ? 0 : 3;
        st.AlgOption2 = st.PulseCode;
        st.PulseCode = 3;
        st.AlgOption3 = st.VccCode;
        st.VccCode = 0;
    }
}

void BrennCore::ComputeDeviceSize()
{
    const ChipType* t = CurrentChipType();
    const int size = t ? t->Size : 0;
    // Example: algorithm 57, Size 2048 and AlgOption3 1 give 2 × 528 = 1056. Class 4 divides Size
    // by the data width.
    if (st.ChipClass == 4)
        st.DeviceSize = st.DataWidth > 0 ? size / st.DataWidth : 0;
    else if (st.Algorithm == 57)
        st.DeviceSize = (size / 1024) * (st.AlgOption3 == 1 ? 528 : 264);
    else if ((st.ChipClass == 5 && st.Algorithm == 27) || st.ChipClass == 6)
        st.DeviceSize = size / 2;
    else
        st.DeviceSize = size / std::max(st.SizeDivisor, 1);
}

bool BrennCore::ApplyChoice(const ChosenType& c)
{
    // The line is cleared even when the choice is refused.
    ShowMessageS("");
    if (!Ready()) return false;
    if (!types.Valid(c.TypeIndex)) {
        ShowMessageS("Выбранная микросхема не поддерживается");
        return false;
    }
    const ChipType& t = types.At(c.TypeIndex);
    // The model refusals come before any command reaches the programmer.
    if (st.Model == ModelProPlus && t.ModelSupport == 3) {
        ShowMessageS("Выбранную микросхему не поддерживает модель \"Бренн-Про+\"");
        return false;
    }
    if (st.Model == Model32 && (t.Class == 1 || In(t.AdapterCode, {7, 8, 9, 18, 21}))) {
        ShowMessageS("Выбранную микросхему не поддерживает модель \"Бренн-32\"");
        return false;
    }
    return ChcRom(c);
}

bool BrennCore::ChcRom(const ChosenType& c)
{
    if (!types.Valid(c.TypeIndex)) return false;
    BusyGuard busy(*this);
    st.DeviceArea = 0;
    buf.Checksum = 0;
    // The old type and algorithm are kept so a failed select command leaves the previous chip
    // applied.
    const int oldType = st.CurrentType;
    const int oldAlg = st.Algorithm;
    st.CurrentType = c.TypeIndex;
    const ChipType& t = types.At(c.TypeIndex);
    st.Algorithm = t.Algorithm;
    st.Operation = OpSelectType;
    if (link.ExecCommand() != 0) {
        st.CurrentType = oldType;
        st.Algorithm = static_cast<std::uint8_t>(oldAlg);
        ExchangeError();
        return false;
    }
    // From here the order matters: DataWidth before CopyTypeFields, and Calc_prmult and Remap
    // before ComputeDeviceSize.
    st.CatalogueMode = c.CatalogueMode;
    st.CatalogueRow = c.Entry;
    st.ChipName = c.Name;
    st.ChipClass = t.Class;
    st.DataWidth = t.DataWidth;
    st.TypeWidth = t.DataWidth;
    Calc_prmult(c);
    CopyTypeFields(t);
    Set_chdata();
    Remap();
    ComputeDeviceSize();
    ResetFuseBytes();
    StartAddress = 0;
    EndAddress = st.DeviceSize - 1;
    // For algorithm 32, Inc_data widens the range just set.
    Inc_data();
    if (ui.PicShow) ui.PicShow();
    if (ui.SetVisible) ui.SetVisible();
    if (ui.ShowWindow) ui.ShowWindow();
    ChipLogLine();
    return true;
}

void BrennCore::ApplyStartupChip()
{
    st.DeviceArea = 0;
    // A saved type outside the table falls back to type 1.
    if (!types.Valid(st.CurrentType)) st.CurrentType = 1;
    const ChipType& t = types.At(st.CurrentType);
    ChosenType c;
    c.TypeIndex = st.CurrentType;
    c.CatalogueMode = st.CatalogueMode;
    c.Entry = st.CatalogueRow;
    st.Algorithm = t.Algorithm;
    Calc_prmult(c);
    st.ChipClass = t.Class;
    st.DataWidth = t.DataWidth;
    st.TypeWidth = t.DataWidth;
    CopyTypeFields(t);
    Remap();
    ComputeDeviceSize();
    // In catalogue mode Calc_prmult has already taken the name from the entry.
    if (st.CatalogueMode == 0) st.ChipName = t.Name;
    ResetFuseBytes();
    StartAddress = 0;
    EndAddress = st.DeviceSize - 1;
    // The transfer range becomes the whole chip, which ChcRom does not do.
    st.TransferStart = StartAddress;
    st.TransferEnd = EndAddress;
    FileOffset = 0;
    BufferOffset = 0;
    LastLoaded.clear();
    LastSaved.clear();
    buf.InitMem();
    buf.Checksum = 0;
    ViewPage = 1;
    SlowWriteActive = 0;
    if (ui.SetVisible) ui.SetVisible();
    Inc_data();
    if (ui.PicShow) ui.PicShow();
    if (ui.ShowWindow) ui.ShowWindow();
    if (ui.FillStr) ui.FillStr(1);
    ChipLogLine();
}

std::string BrennCore::ChipLabel() const
{
    const int alg = st.Algorithm;
    const int area = st.DeviceArea;
    std::string suffix;
    auto pick = [&](const char* a1) {
        // Area 0 gives "/CODE", area 1 the given suffix, any other area none. Example: algorithm
        // 32, area 1 gives "name/LDROM". Unlisted algorithms get no suffix at all.
        suffix = area == 0 ? "/CODE" : area == 1 ? a1 : "";
    };
    if ((alg == 27 && st.SubVariant == 1) || alg == 43 || In(alg, {26, 28, 39, 41, 42, 45, 52, 55}))
        pick("/DATA");
    else if (alg == 32)
        pick("/LDROM");
    else if (alg == 54)
        pick("/BOOT");
    else if (alg == 44 && st.SubVariant == 1)
        pick("/SB&BV");
    return st.ChipName + suffix;
}

void BrennCore::ChipLogLine()
{
    AppendLog((st.Language == 1 ? std::string("Device:") : std::string("Микросхема:")) + ChipLabel());
}

void BrennCore::Inc_data()
{
    const ChipType* t = CurrentChipType();
    if (st.Algorithm == 32 && t) {
        DataAreaAddress = t->Size;
        // The LDROM follows the code area; the data step adds 4096. Example: Size 0x8000 gives
        // DeviceSize 0x9000 and EndAddress 0x8FFF.
        st.DeviceSize = t->Size + (AutoSteps[StepData] ? 4096 : 0);
        StartAddress = 0;
        EndAddress = st.DeviceSize - 1;
    } else if (st.ChipClass == 5) {
        // Class 5 uses fixed data and configuration addresses.
        DataAreaAddress = 0x4200;
        ConfigAreaAddress = 0x4000;
    }
}

void BrennCore::Code_Data(int area)
{
    const ChipType* t = CurrentChipType();
    const int typeSize = t ? t->Size : 0;
    const int alg = st.Algorithm;
    st.DeviceArea = area;
    StartAddress = 0;
    auto codeArea = [&](int size) {
        st.DeviceSize = size;
        EndAddress = st.DeviceSize - 1;
    };
    auto dataEnd = [&](int end) {
        // With -1 the previous EndAddress stays and DeviceSize follows it.
        if (end >= 0) EndAddress = end;
        st.DeviceSize = EndAddress + 1;
    };
    if (alg == 32) {
        if (area == 0) codeArea(typeSize);
        else if (area == 1) dataEnd(0xFFF);
    } else if (alg == 44 && st.SubVariant == 1) {
        if (area == 0) codeArea(typeSize);
        else if (area == 1) dataEnd(1);
    } else if (alg == 54 || alg == 56) {
        if (area == 0) codeArea(typeSize);
        else if (area == 1) dataEnd(alg == 54 ? 0x1FFF : 0x7F);
    } else if (alg == 23 && st.SubVariant == 1) {
        if (area == 0) codeArea(typeSize / std::max(st.TypeWidth, 1));
        else if (area == 1) dataEnd(0);
    } else if (alg == 27 || alg == 43) {
        if (area == 0) {
            codeArea(st.ChipClass == 5 && alg == 27 ? typeSize / 2 : typeSize);
        } else if (area == 1) {
            int e = -1;
            // VppCode picks the data size. Example: code 2 gives EndAddress 127 and DeviceSize
            // 128.
            switch (st.VppCode) {
            case 0: case 1: e = 63; break;
            case 2: case 7: e = 127; break;
            case 3: e = 255; break;
            // Families of our table beyond the classic codes: 16F627/628 (128 bytes) and
            // 16F876A/877A (256 bytes).
            case 6: e = 127; break;
            case 8: e = 255; break;
            default: break;
            }
            dataEnd(e);
        } else if (area == 2) {
            // The configuration area: 8 bytes for algorithm 27, 14 for 43.
            dataEnd(alg == 27 ? 7 : 13);
        }
    } else {
        if (area == 0) {
            codeArea(st.ChipClass == 6 ? typeSize / 2 : typeSize);
        } else if (area == 1) {
            static const int kEnds[] = {63, 127, 255, 511, 1023, 4095};
            // Codes 0-5 index the table (3 gives 256 bytes); higher codes keep the previous end.
            dataEnd(st.VppCode < 6 ? kEnds[st.VppCode] : -1);
        }
    }
    // For these algorithms the data area is byte wide and the code area uses the type's width.
    if (In(alg, {26, 27, 28, 39, 41, 42, 43, 45, 52, 55}))
        st.DataWidth = st.DeviceArea == 1 ? 8 : st.TypeWidth;
    else
        st.DataWidth = st.TypeWidth;
    if (ui.ShowWindow) ui.ShowWindow();
}

BrennCore::AreaSelector BrennCore::AreaSelectorState() const
{
    AreaSelector a;
    // Class 6 is always shown and enabled; class 5 is enabled only for SubVariant 1.
    if (st.ChipClass == 6) {
        a.Items = {"Code", "Data"};
        a.Visible = true;
    } else if (st.ChipClass == 5) {
        a.Items = {"Code", "Data"};
        a.Visible = true;
        a.Enabled = st.SubVariant == 1;
    } else {
        const int alg = st.Algorithm;
        if (alg == 32) a.Items = {"Code", "LDROM"};
        else if (alg == 54) a.Items = {"Code", "BOOT"};
        else if (alg == 56) a.Items = {"Code", "XAF"};
        else if (alg == 23 && st.SubVariant == 1) a.Items = {"Code", "Protect Register"};
        else if (alg == 44 && st.SubVariant == 1) a.Items = {"Code", "SB&BV"};
        a.Visible = !a.Items.empty();
    }
    return a;
}

// ---- buffer ---------------------------------------------------------------------------------

int BrennCore::PageCount() const { return std::max((buf.ViewEnd() + 1) / 256, 1); }

void BrennCore::ShowPage(int page)
{
    // Example: with 4 pages, page 9 shows page 4 and page 0 shows page 1.
    ViewPage = std::clamp(page, 1, PageCount());
    if (ui.FillStr) ui.FillStr(ViewPage);
}

bool BrennCore::SetBufferOffset(int entry)
{
    if (entry < 0 || entry >= buf.UsedLength) return false;
    // Example: entry 5000 with 2048-byte blocks gives n 2, so BufferOffset becomes 4096 and two
    // blocks are dropped.
    const int n = entry / ChipBuffer::kBlockSize;
    BufferOffset = n * ChipBuffer::kBlockSize;
    buf.DropFront(n);
    buf.UsedLength -= n * ChipBuffer::kBlockSize;
    // A buffer left without blocks is reset to its empty state.
    if (buf.BlockCount() == 0) buf.ResetEmpty();
    if (ui.ShowWindow) ui.ShowWindow();
    ShowPage(1);
    return true;
}

std::int64_t BrennCore::SwapKeepFrom() const
{
    // -1 means no part is kept.
    return (AutoSteps[StepData] && st.Algorithm == 27) ? DataAreaAddress : -1;
}

void BrennCore::ChcSpd(int index)
{
    // Refused while messages are processed inside an operation, because the port is in use.
    if (pumping_ > 0) return;
    ShowMessageS("");
    // Choosing the current index sends nothing.
    if (index == st.SpeedIndex) return;
    BusyGuard busy(*this);
    const int old = st.SpeedIndex;
    st.SpeedIndex = index;
    st.Operation = OpSetSpeed;
    // On failure the old index is restored; the port is reopened either way, so it follows
    // st.SpeedIndex.
    if (link.ExecCommand() != 0) {
        ShowMessageSc(kExchangeError);
        st.SpeedIndex = old;
    }
    link.ComReopen();
    ShowMessageT();
}

void BrennCore::SelectPort(int index)
{
    if (pumping_ > 0) return;  // the port is in use
    st.DemoMode = 0;
    st.PortIndex = static_cast<std::uint16_t>(std::clamp(index, 0, 3));
    link.ComReopen();
    ShowMessageC();
    ShowMessageT();
}

void BrennCore::Demo_modeClick()
{
    if (pumping_ > 0) return;
    // Demo mode leaves the port as it is; SelectPort and StartPort end it.
    st.DemoMode = 1;
    ShowMessageC();
    ShowMessageT();
}

}  // namespace brenn
