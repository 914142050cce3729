// Start-up, chip application, engine and device operations of the programmer front end.
#include "brennwin/engine.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "brennwin/algset.h"
#include "brennwin/brenncfg.h"
#include "platform/text/cp1251.h"
#include "platform/ui/msgbox.h"

namespace brenn {

namespace {

const char kExchangeError[] = "Ошибка обмена данными";

}  // namespace

BusyGuard::BusyGuard(BrennCore& c) : c_(c)
{
    if (c_.busy_++ == 0 && c_.ui.BusyChanged) c_.ui.BusyChanged(true);
}

BusyGuard::~BusyGuard()
{
    if (--c_.busy_ == 0 && c_.ui.BusyChanged) c_.ui.BusyChanged(false);
}

BrennCore::BrennCore() : link(st, buf)
{
    link.ProcessMessages = [this]() { Process(); };
    OnMissingType = [](const std::string& name) { plat::MessageBox("Brennwin", name, plat::MsgIcon::Information); };
    st.Language = 1;
    buf.InitMem();
}

BrennCore::~BrennCore() { log_.Close(); }

void BrennCore::Process()
{
    if (ui.ProcessMessages) ui.ProcessMessages();
}

void BrennCore::ProgressStep()
{
    if (ui.ProgressStep) ui.ProgressStep();
}

// ---- messages -------------------------------------------------------------------------------

void BrennCore::ShowMessageS(const std::string& text)
{
    StatusText[3] = text;
    if (ui.SetStatus) ui.SetStatus(3, text);
    if (!text.empty()) AppendLog(text);
}

void BrennCore::AppendLog(const std::string& line)
{
    MessageLog.push_back(line);
    if (LogToFile == 1) log_.Write(line + "\n");
}

void BrennCore::ShowMessageSc(const std::string& text)
{
    ShowMessageS(st.Language == 1 ? std::string("Error of link with the programmer") : text);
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
    if (st.DemoMode == 1)
        t = "Demo";
    else if (st.PortFailed != 1)
        t = "Com" + std::to_string(std::min<int>(st.PortIndex, 3) + 1);
    StatusText[1] = t;
    if (ui.SetStatus) ui.SetStatus(1, t);
}

void BrennCore::ShowMessageT()
{
    const std::string t = st.DemoMode == 1 ? std::string("mode") : std::to_string(st.ActualBaud);
    StatusText[2] = t;
    if (ui.SetStatus) ui.SetStatus(2, t);
}

void BrennCore::ToggleLogFile()
{
    if (LogToFile == 0) {
        log_.Create(plat::JoinPath(StartDirectory, "brenn.log"));
        LogToFile = 1;
    } else {
        log_.Close();
        LogToFile = 0;
    }
}

void BrennCore::ExchangeError()
{
    ShowMessageSc(kExchangeError);
    link.ComReopen();
}

bool BrennCore::Ready()
{
    if (TableLoaded) return true;
    ShowMessageS(TableError);
    return false;
}

bool BrennCore::Supported(int can, const char* ru, const char* en)
{
    ShowMessageS("");
    if (can == 1) return true;
    ShowMessageS(Tx(ru, en));
    return false;
}

bool BrennCore::BufferEmpty()
{
    if (buf.UsedLength != 0) return false;
    st.Result = ResBufferEmpty;
    ShowMessageS(Tx("Ошибка ! Буфер пуст.", "Error! The buffer is empty."));
    return true;
}

void BrennCore::StartProgress(const std::string& name)
{
    OperationName = name;
    st.CancelRequested = 0;
    if (ui.ProgressShow) ui.ProgressShow(OperationName, ProgressStepValue);
}

void BrennCore::PollCancel()
{
    Process();
    if (st.CancelRequested == 1 && st.Result == ResOk) st.Result = ResCancelled;
}

void BrennCore::NextBlock()
{
    st.TransferStart += BlockSize;
    st.TransferEnd += BlockSize;
}

bool BrennCore::PicExtraAreas() const
{
    return st.ChipClass == 5 && st.DeviceArea == 0 && (AutoSteps[StepData] || AutoSteps[StepConfig]);
}

void BrennCore::EnterDataArea()
{
    Code_Data(1);
    DoneCount = 0;
    TotalCount = st.DeviceSize;
    st.TransferStart = 0;
    st.TransferEnd = st.DeviceSize - 1;
}

// ---- start-up -----------------------------------------------------------------------------

bool BrennCore::LoadTypeTable()
{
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
        ReadConfig();
        captions = StandardCaptions();
        TableLoaded = true;
        ApplyStartupChip();
    } else {
        // Settings are kept for a later start that finds the table; only the language is taken.
        std::ifstream f(plat::JoinPath(StartDirectory, "brenn.cfg"), std::ios::binary);
        BrennConfig c;
        if (f && ParseConfig(std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()), c) &&
            (c.Language == 0 || c.Language == 1))
            st.Language = c.Language;
        captions = StandardCaptions();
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
    st.Model = 0;
    std::ifstream f(plat::JoinPath(StartDirectory, "brenn.cfg"), std::ios::binary);
    BrennConfig c;
    bool valid = false;
    if (f) {
        const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        valid = ParseConfig(bytes, c);
    }
    int type = 1, mode = 0, row = 0;
    if (valid) {
        if (c.Language == 0 || c.Language == 1)
            st.Language = c.Language;
        else
            valid = false;
        if (c.Port < 1 || c.Port > 4) valid = false;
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
        if (model == ModelProPlus && t.ModelSupport == 3) valid = false;
        if (model == Model32 && (t.Class == 1 || In(t.AdapterCode, {7, 8, 9}))) valid = false;
    }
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
    if (!TableLoaded) return;  // the user's settings stay as they were
    BrennConfig c;
    c.Port = st.PortIndex + 1;
    c.Chip = st.CatalogueMode == 1 ? 1000 + st.CatalogueRow : st.CurrentType;
    c.FileFormat = FileFormat;
    c.SpeedIndex = st.SpeedIndex;
    c.Language = st.Language;
    c.ModelName = ModelName(st.Model);
    c.AutoSteps = AutoSteps;
    const std::string bytes = FormatConfig(c);
    std::ofstream f(plat::JoinPath(StartDirectory, "brenn.cfg"), std::ios::binary | std::ios::trunc);
    if (f) f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void BrennCore::StartPort()
{
    st.DemoMode = 0;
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
    if (TableLoaded) ChcSpd(SavedSpeedIndex);
}

void BrennCore::Shutdown()
{
    WriteConfig();
    if (LogToFile == 1) ToggleLogFile();
    if (st.SpeedIndex > 0 && TableLoaded) {
        st.SpeedIndex = 0;
        st.Operation = OpSetSpeed;
        link.ExecCommand();
    }
}

// ---- chip -----------------------------------------------------------------------------------

const ChipType* BrennCore::CurrentChipType() const
{
    return types.Valid(st.CurrentType) ? &types.At(st.CurrentType) : nullptr;
}

void BrennCore::Calc_prmult(const ChosenType& c)
{
    if (c.CatalogueMode == 1 && catalogue.ValidEntry(c.Entry)) {
        const CatalogueEntry& e = catalogue.Entry(c.Entry);
        st.ChipName = e.ChipName;
        const FlagEffect fx = FlagDigitEffect(e.Flag);
        if (fx.LowVoltage >= 0) st.LowVoltage = fx.LowVoltage;
        if (fx.SizeDivisor >= 0) st.SizeDivisor = fx.SizeDivisor;
    } else {
        st.SizeDivisor = 1;
        st.LowVoltage = (st.Algorithm == 33 || st.Algorithm == 34) ? 1 : 0;
    }
}

void BrennCore::CopyTypeFields(const ChipType& t)
{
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
    ShowMessageS("");
    if (!Ready()) return false;
    if (!types.Valid(c.TypeIndex)) {
        ShowMessageS("Выбранная микросхема не поддерживается");
        return false;
    }
    const ChipType& t = types.At(c.TypeIndex);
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
    if (st.CatalogueMode == 0) st.ChipName = t.Name;
    ResetFuseBytes();
    StartAddress = 0;
    EndAddress = st.DeviceSize - 1;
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
        st.DeviceSize = t->Size + (AutoSteps[StepData] ? 4096 : 0);
        StartAddress = 0;
        EndAddress = st.DeviceSize - 1;
    } else if (st.ChipClass == 5) {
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
            dataEnd(alg == 27 ? 7 : 13);
        }
    } else {
        if (area == 0) {
            codeArea(st.ChipClass == 6 ? typeSize / 2 : typeSize);
        } else if (area == 1) {
            static const int kEnds[] = {63, 127, 255, 511, 1023, 4095};
            dataEnd(st.VppCode < 6 ? kEnds[st.VppCode] : -1);
        }
    }
    if (In(alg, {26, 27, 28, 39, 41, 42, 43, 45, 52, 55}))
        st.DataWidth = st.DeviceArea == 1 ? 8 : st.TypeWidth;
    else
        st.DataWidth = st.TypeWidth;
    if (ui.ShowWindow) ui.ShowWindow();
}

BrennCore::AreaSelector BrennCore::AreaSelectorState() const
{
    AreaSelector a;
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
    ViewPage = std::clamp(page, 1, PageCount());
    if (ui.FillStr) ui.FillStr(ViewPage);
}

bool BrennCore::SetBufferOffset(int entry)
{
    if (entry < 0 || entry >= buf.UsedLength) return false;
    const int n = entry / ChipBuffer::kBlockSize;
    BufferOffset = n * ChipBuffer::kBlockSize;
    buf.DropFront(n);
    buf.UsedLength -= n * ChipBuffer::kBlockSize;
    if (buf.BlockCount() == 0) buf.ResetEmpty();
    if (ui.ShowWindow) ui.ShowWindow();
    ShowPage(1);
    return true;
}

std::int64_t BrennCore::SwapKeepFrom() const
{
    return (AutoSteps[StepData] && st.Algorithm == 27) ? DataAreaAddress : -1;
}

// ---- files ----------------------------------------------------------------------------------

void BrennCore::ReadBinFile(const std::string& name)
{
    LoadResult r = ReadBinImage(name, FileOffset);
    if (r.Status == FileStatus::NotFound) {
        ShowMessageS(Tx("   Файл ", "   File ") + name + Tx("  не найден", "  not found"));
        return;
    }
    if (r.Status == FileStatus::TooLarge) {
        ShowMessageS(Tx("Файл ", "File ") + name + Tx(" слишком велик для буфера", " is too large for the buffer"));
        return;  // the buffer stays as it was
    }
    if (r.Status == FileStatus::Empty) {
        ShowMessageS(Tx("Недостаточно памяти ", "Not enough memory"));
        buf.ResetEmpty();
    } else {
        ImageToBuffer(r.Image, buf);
        ShowMessageRd(name);
        if (st.DataWidth > 8) buf.SwapBytes(SwapKeepFrom());
        LastLoaded = name;
    }
    buf.Checksum = buf.CountSum(1, st.DataWidth);
    if (ui.ShowWindow) ui.ShowWindow();
    ShowPage(1);
}

void BrennCore::ReadHexFile(const std::string& name)
{
    LoadResult r = ReadHexImage(name);
    if (r.Status == FileStatus::NotFound) {
        ShowMessageS(Tx("   Файл ", "   File ") + name + Tx("  не найден", "  not found"));
        return;
    }
    if (r.Status != FileStatus::Ok) {
        st.Result = ResHexFormat;
        ShowMessageS(Tx("Некорректный формат файла, строка ", "Invalid file format, line ") + std::to_string(r.Line));
        return;  // the buffer stays as it was
    }
    st.Result = ResOk;
    ImageToBuffer(r.Image, buf);
    ShowMessageRd(name);
    LastLoaded = name;
    if (st.DataWidth > 8) {
        buf.SwapBytes(SwapKeepFrom());
        const std::int64_t blocksBytes = static_cast<std::int64_t>(buf.BlockCount()) * ChipBuffer::kBlockSize;
        if (AutoSteps[StepData] && st.Algorithm == 27 && blocksBytes > DataAreaAddress) {
            // The file holds each data EEPROM cell as a 14-bit word. Standard PIC HEX files
            // (and ours) store it low byte first: data, 0x00. Files of the earlier program
            // store 0x00, data; a pair with a zero first byte and a non-zero second byte can
            // only be such a cell, so both kinds load to the same EEPROM bytes.
            const std::int64_t d = static_cast<std::int64_t>(buf.BlockCount() - 1) * ChipBuffer::kBlockSize + buf.LastBlockFill - DataAreaAddress;
            const std::int64_t a = d / 2;
            for (std::int64_t k = 0; k < a; ++k) {
                const std::uint8_t first = buf.At(DataAreaAddress + 2 * k);
                const std::uint8_t second = buf.At(DataAreaAddress + 2 * k + 1);
                buf.Set(DataAreaAddress + k, first == 0x00 && second != 0x00 ? second : first);
            }
            for (std::int64_t k = a; k < 2 * a; ++k) buf.Set(DataAreaAddress + k, 0xFF);
            if (a > 0) {
                buf.LastBlockFill -= static_cast<std::int32_t>(a);
                buf.UsedLength -= static_cast<std::int32_t>(a);
            }
        }
    }
    buf.Checksum = buf.CountSum(1, st.DataWidth);
    if (ui.ShowWindow) ui.ShowWindow();
    ShowPage(1);
}

void BrennCore::SaveFile(const std::string& name)
{
    SaveOptions o;
    o.SwapWords = st.DataWidth > 8;
    o.SwapKeepFrom = SwapKeepFrom();
    o.PicDataRecords = AutoSteps[StepData] && st.Algorithm == 27;
    o.DataAreaAddress = DataAreaAddress;
    const FileStatus s = FileFormat == 1 ? WriteBinFile(name, buf, o) : WriteHexFile(name, buf, o);
    if (s == FileStatus::CreateFailed) {
        ShowMessageS(Tx("Ошибка при создании файла ", "Error at writing file ") + name);
    } else if (s == FileStatus::WriteFailed) {
        ShowMessageS(Tx("Ошибка при записи файла ", "Error at writing file ") + name);
    } else {
        ShowMessageS(Tx("Файл ", "File ") + name + Tx(" сохранен", " saved"));
        LastSaved = name;
        if (ui.ShowWindow) ui.ShowWindow();
    }
}

// ---- engine ---------------------------------------------------------------------------------

namespace {
int BytesPerAddress(const ProgrammerState& st)
{
    return (st.DataWidth == 16 || WordWideTransfer(st.Algorithm, st.DataWidth)) ? 2 : 1;
}
}  // namespace

void BrennCore::CalcStep_r(bool appendBlocks)
{
    TotalCount = std::max(EndAddress - StartAddress + 1, 0);
    BlockSize = BytesPerAddress(st) == 2 ? 1024 : 2048;
    const int rounded = std::max((TotalCount + BlockSize - 1) / BlockSize * BlockSize, BlockSize);
    ProgressStepValue = static_cast<int>(static_cast<long long>(BlockSize) * 16384 / rounded);
    if (appendBlocks) {
        const long long bytes = static_cast<long long>(TotalCount) * BytesPerAddress(st);
        while (static_cast<long long>(buf.BlockCount()) * ChipBuffer::kBlockSize < bytes) buf.AppendBlock();
    }
}

void BrennCore::CalcStep_w(int compare)
{
    const int bpa = BytesPerAddress(st);
    const int usable = buf.UsedLength / bpa;
    const int range = std::max(EndAddress - StartAddress + 1, 0);
    TotalCount = std::min(usable, range);
    LastAddress = usable < range ? StartAddress + TotalCount - 1 : EndAddress;
    if (bpa == 2)
        BlockSize = 1024;
    else if (st.Algorithm == 57 && compare == 0)
        BlockSize = 2112;
    else
        BlockSize = 2048;
    const int rounded = std::max((TotalCount + BlockSize - 1) / BlockSize * BlockSize, BlockSize);
    ProgressStepValue = static_cast<int>(static_cast<long long>(BlockSize) * 16384 / rounded);
}

void BrennCore::Read_otv(int block, bool quiet)
{
    st.Operation = OpRead;
    if (!quiet) {
        DoneCount = std::min(DoneCount + BlockSize, TotalCount);
        ProgressStep();
    }
    if (st.ChipClass == 4) link.DelayMs(100);
    const int savedArea = st.DeviceArea;
    if (st.Algorithm == 32 && AutoSteps[StepData] && st.TransferStart >= DataAreaAddress) st.DeviceArea = 1;
    const int r = link.ExecCommand();
    st.DeviceArea = savedArea;
    if (r != 0) {
        st.Result = ResReadNotAcked;
        return;
    }
    const int rd = link.ReadDataRetry(block);
    if (rd != 0) {
        st.Result = rd;
        return;
    }
    const int n = st.TransferEnd - st.TransferStart + 1;
    if (n < BlockSize) {
        const int bpa = BytesPerAddress(st);
        if (std::uint8_t* p = buf.BlockData(block)) {
            const int from = std::clamp(n * bpa, 0, ChipBuffer::kBlockSize);
            const int to = std::clamp(BlockSize * bpa, 0, ChipBuffer::kBlockSize);
            if (to > from) std::memset(p + from, 0xFF, static_cast<std::size_t>(to - from));
        }
    }
    st.Result = ResOk;
}

void BrennCore::Read_Rom()
{
    buf.ClearBlocks();
    st.Result = ResOk;
    st.TransferStart = StartAddress;
    DoneCount = 0;
    CalcStep_r(true);
    st.TransferEnd = StartAddress + BlockSize - 1;
    buf.Checksum = 0;
    ShowMessageS("");
    StartProgress(Tx("Чтение", "Read"));
    int k = 0;
    while (DoneCount < TotalCount && st.Result == ResOk) {
        st.TransferEnd = std::min(st.TransferEnd, EndAddress);
        buf.LastBlockFill = st.TransferEnd - st.TransferStart + 1;
        Read_otv(k, false);
        NextBlock();
        ++k;
        Process();
        if (st.CancelRequested == 1) st.Result = ResCancelled;
    }
    if (ui.ProgressClose) ui.ProgressClose();
    Print_Result();
}

void BrennCore::Print_Result()
{
    if (st.Result != ResOk) buf.ResetEmpty();
    if (st.Result == ResOk) {
        ShowMessageS(Tx("Информация считана в буфер", "The device is read out in the buffer "));
    } else if (st.Result != ResCancelled) {
        ShowMessageS(st.Language == 1 ? std::string("Error of link with the programmer")
                                      : std::string(kExchangeError) + std::to_string(st.Result));
        link.ComReopen();
    }
    if (st.Result == ResOk) {
        const int bpa = BytesPerAddress(st);
        buf.UsedLength = (buf.BlockCount() - 1) * ChipBuffer::kBlockSize + buf.LastBlockFill * bpa;
        buf.Checksum = buf.CountSum(0, bpa == 2 ? 16 : 8);
    }
    if (ui.ShowWindow) ui.ShowWindow();
    ShowPage(1);
}

void BrennCore::Set_lenbl()
{
    const int alg = st.Algorithm;
    if (st.ChipClass == 4) {
        static const int kLen[] = {80, 4, 8, 16, 32, 64, 128};
        if (st.PulseCode < 7) ChunkLength = kLen[st.PulseCode];
    } else if (alg == 16) {
        ChunkLength = st.SubVariant == 1 ? 128 : 256;
    } else if (In(alg, {48, 49, 50, 51})) {
        ChunkLength = 128;
    } else if (alg == 57) {
        ChunkLength = 132;
    } else if (alg == 30) {
        ChunkLength = st.SubVariant == 1 ? 160 : 64;
    } else if (alg == 46) {
        ChunkLength = 32;
    } else if (alg == 0) {
        ChunkLength = 80;
    } else if (((alg == 45 || alg == 26) && st.DeviceSize == 1024 && st.SubVariant == 0) || alg == 52 || alg == 55) {
        ChunkLength = st.DeviceArea == 1 ? 4 : 32;
    } else if (alg == 26 || alg == 41 || (alg == 45 && st.SubVariant == 0)) {
        ChunkLength = st.DeviceArea == 1 ? 4 : 64;
    } else if (alg == 43) {
        ChunkLength = 8;
    } else {
        ChunkLength = 160;
    }
    if (st.SlowWrite == 1 && st.SpeedIndex >= 2) {
        SlowSavedSpeed = st.SpeedIndex;
        st.SpeedIndex = 0;
        st.Operation = OpSetSpeed;
        link.ExecCommand();
        link.DelayMs(100);
        link.ComReopen();
        SlowWriteActive = 1;
    }
}

void BrennCore::Read_otw(int blockNumber)
{
    st.Operation = OpProgram;
    DoneCount = std::min(DoneCount + BlockSize, TotalCount);
    if (RetryBlock != 1) ProgressStep();
    const int block = blockNumber == 0 ? -1 : blockNumber - 1;
    const int savedArea = st.DeviceArea;
    if (st.Algorithm == 32 && AutoSteps[StepData] && st.TransferStart >= DataAreaAddress) st.DeviceArea = 1;
    const int r = link.ExecCommand();
    st.DeviceArea = savedArea;
    if (r != 0) {
        st.Result = ResNoAck;
        return;
    }
    if (link.ReadReplyRetry(10) != 0 || st.ReplyBuffer[0] != 0x55) {
        st.Result = ResNoStartReply;
        return;
    }
    const int alg = st.Algorithm;
    const int attempts = In(alg, {26, 27, 28, 32, 39, 41, 42, 43, 45, 52, 55}) ? 10 : alg == 0 ? 30 : 2;
    const int chunk = std::max(ChunkLength, 1);
    for (int offset = 0; offset < BlockBytes; offset += chunk) {
        const int len = std::min(chunk, BlockBytes - offset);
        int blk = block, off = offset;
        if (alg == 57) {
            const int pos = st.TransferStart + offset;
            blk = pos / ChipBuffer::kBlockSize;
            off = pos % ChipBuffer::kBlockSize;
        } else if (block >= 0 && off >= ChipBuffer::kBlockSize) {
            blk = block + off / ChipBuffer::kBlockSize;
            off %= ChipBuffer::kBlockSize;
        }
        if (link.WriteBlockRetry(blk, off, len) != 0) {
            st.Result = ResBlockNotAcked;
            return;
        }
        if (link.ReadReplyRetry(attempts) != 0) {
            st.Result = ResNoBlockReply;
            return;
        }
        if (st.ReplyLength > 1) {
            st.Result = ResProgramError;
            return;
        }
    }
    st.Result = ResOk;
    if (st.VerifyEachBlock == 1 && DataArrives()) {
        Read_otv(-2, true);
        if (st.Result != ResOk) {
            st.Result = ResNoAck;
            return;
        }
        const std::uint8_t* sent = buf.BlockData(block);
        const std::uint8_t* back = buf.BlockData(-2);
        const int n = std::min(BlockBytes, ChipBuffer::kBlockSize);
        for (int i = 0; i < n && sent; ++i) {
            if (sent[i] == back[i]) continue;
            const int addr = st.TransferStart + i;
            st.ReplyBuffer[0] = static_cast<std::uint8_t>(addr >> 16);
            st.ReplyBuffer[1] = static_cast<std::uint8_t>(addr >> 8);
            st.ReplyBuffer[2] = static_cast<std::uint8_t>(addr);
            st.ReplyBuffer[3] = sent[i];
            st.ReplyBuffer[4] = back[i];
            if (RetryBlock == 0 && In(alg, {25, 34, 53})) {
                st.Result = ResRetryBlock;
            } else {
                Wr_Er();
                st.Result = ResVerifyMismatch;
            }
            return;
        }
    }
}

void BrennCore::Write_ROM()
{
    if (BufferEmpty()) return;
    Set_lenbl();
    st.Result = ResOk;
    st.TransferStart = StartAddress;
    CalcStep_w(0);
    st.TransferEnd = StartAddress + BlockSize - 1;
    DoneCount = 0;
    StartProgress(Tx("Запись", "Write"));
    RetryBlock = 0;
    int b = 1;
    const bool wordWide = WordWideTransfer(st.Algorithm, st.DataWidth);
    while (DoneCount < TotalCount && st.Result == ResOk) {
        st.TransferEnd = std::min(st.TransferEnd, LastAddress);
        BlockBytes = (st.TransferEnd - st.TransferStart + 1) * (wordWide ? 2 : 1);
        Read_otw(b);
        if (st.Algorithm == 45) link.DelayMs(500);
        if (st.Result == ResRetryBlock) {
            RetryBlock = 1;
            st.Result = ResOk;
            DoneCount = std::max(DoneCount - BlockSize, 0);
        } else {
            RetryBlock = 0;
            NextBlock();
            ++b;
        }
        Process();
        if (st.CancelRequested == 1) st.Result = ResCancelled;
    }
    if (ui.ProgressClose) ui.ProgressClose();
    if (st.Algorithm == 30 && st.AlgOption1 == 1 && st.Result == ResOk) {
        st.TransferStart = StartAddress;
        st.TransferEnd = StartAddress + 63;
        BlockBytes = 64;
        DoneCount = std::max(DoneCount - 64, 0);
        RetryBlock = 1;
        Read_otw(1);
    }
    RetryBlock = 0;
    if (SlowWriteActive == 1) {
        const int res = st.Result;
        st.Operation = OpSetSpeed;
        st.SpeedIndex = SlowSavedSpeed;
        link.ExecCommand();
        link.ComReopen();
        SlowWriteActive = 0;
        st.Result = res;
    }
    ReportWrite(wordWide ? b - 1 : -1);
}

void BrennCore::ReportWrite(int failBlock)
{
    switch (st.Result) {
    case ResOk:
        ShowMessageS(Tx("Микросхема запрограммирована", "The device is programmed"));
        break;
    case ResProgramError:
        ShowMessageS(Tx("Ошибка программирования", "Error of programming"));
        if (failBlock >= 0) FailBlock = failBlock;
        Wr_Er();
        break;
    case ResCancelled:
    case ResVerifyMismatch:
        break;
    default:
        ExchangeError();
        break;
    }
}

void BrennCore::Wr_Er()
{
    const auto& r = st.ReplyBuffer;
    const int addr = (r[0] << 16) | (r[1] << 8) | r[2];
    std::string written, expected;
    if (st.DataWidth > 8) {
        written = HexStr((r[3] << 8) | r[4], 4);
        int exp = (r[5] << 8) | r[6];
        if (WordWideTransfer(st.Algorithm, st.DataWidth)) {
            const int pos = ((addr - StartAddress) % std::max(BlockSize, 1)) * 2;
            const std::uint8_t* p = buf.BlockData(FailBlock);
            if (p && pos >= 0 && pos + 1 < ChipBuffer::kBlockSize) exp = (p[pos] << 8) | p[pos + 1];
        }
        expected = HexStr(exp, 4);
    } else {
        written = HexStr(r[4], 2);
        expected = HexStr(r[3], 2);
    }
    const std::string a = HexStr(addr, 6);
    const std::string text = st.Language == 1
        ? "Error of programing to the address:  " + a + " it Is written down: " + written + " should be:  " + expected
        : "Ошибка записи по адресу : " + a + " Записано : " + written + " Должно быть : " + expected;
    if (ui.MessageBox) ui.MessageBox(text);
}

void BrennCore::Read_bt()
{
    const int savedWidth = st.DataWidth;
    st.DataWidth = 8;
    if (link.ExecCommand() != 0) {
        st.Result = ResNoAck;
    } else {
        const int r = link.ReadDataRetry(-1);
        if (r != 0) st.Result = r;
    }
    st.DataWidth = savedWidth;
}

// ---- menu operations ------------------------------------------------------------------------

void BrennCore::ReadRomClick()
{
    if (!Ready()) return;
    BusyGuard busy(*this);
    if (!Supported(st.CanRead, "Отсутствует режим \"чтение\"", "The mode \"read\" is not supported")) return;
    Read_Rom();
    if (st.Result != ResOk || !PicExtraAreas()) return;
    while (static_cast<long long>(buf.BlockCount()) * ChipBuffer::kBlockSize <= DataAreaAddress) buf.AppendBlock();
    std::uint8_t* last = buf.BlockData(buf.BlockCount() - 1);
    const int lastStart = (buf.BlockCount() - 1) * ChipBuffer::kBlockSize;
    const int savedStart = StartAddress, savedEnd = EndAddress;
    bool failed = false;
    if (AutoSteps[StepData]) {
        EnterDataArea();
        ShowMessageS(Tx("Ждите..", "Waiting.."));
        Read_otv(-1, false);
        failed = st.Result != ResOk;
        if (failed) {
            ExchangeError();  // the data area stays erased in the buffer
        } else {
            const int at = DataAreaAddress - lastStart;
            const int n = std::clamp(st.DeviceSize, 0, ChipBuffer::kBlockSize - at);
            if (at >= 0 && at < ChipBuffer::kBlockSize) std::memcpy(last + at, buf.BlockData(-1), static_cast<std::size_t>(n));
            ShowMessageS(" ");
        }
    }
    if (AutoSteps[StepConfig] && !failed) {
        if (ui.ReadConfigWords) {
            ui.ReadConfigWords();
        } else {
            const int saved = st.DeviceArea;
            st.DeviceArea = 2;
            st.TransferStart = 0;
            st.TransferEnd = 7;
            Read_otv(-1, true);
            st.DeviceArea = saved;
            if (st.Result != ResOk) ExchangeError();
        }
        const int at = ConfigAreaAddress - lastStart;
        if (st.Result == ResOk && at >= 0 && at + 16 <= ChipBuffer::kBlockSize)
            std::memcpy(last + at, buf.BlockData(-1), 16);
    }
    buf.UsedLength = AutoSteps[StepData] ? DataAreaAddress + st.DeviceSize : ConfigAreaAddress + 16;
    buf.LastBlockFill = buf.UsedLength - lastStart;
    buf.Checksum = buf.CountSum(1, 8);
    Code_Data(0);
    StartAddress = savedStart;
    EndAddress = savedEnd;
    ShowPage(1);
}

void BrennCore::WriteRomClick()
{
    if (!Ready()) return;
    BusyGuard busy(*this);
    if (!Supported(st.CanProgram, "Отсутствует режим программирования", "The mode \"write\" is not supported")) return;
    Write_ROM();
    // The data and configuration areas follow only a successful programming run.
    if (st.Result != ResOk || !PicExtraAreas()) return;
    const int lastStart = (buf.BlockCount() - 1) * ChipBuffer::kBlockSize;
    const std::uint8_t* last = buf.BlockData(buf.BlockCount() - 1);
    std::uint8_t* s1 = buf.BlockData(-1);
    const int savedStart = StartAddress, savedEnd = EndAddress;
    if (AutoSteps[StepData]) {
        EnterDataArea();
        ShowMessageS(Tx("Ждите .. data ..", "Waiting.."));
        const int at = DataAreaAddress - lastStart;
        std::memset(s1, 0xFF, ChipBuffer::kBlockSize);
        if (at >= 0 && at < ChipBuffer::kBlockSize)
            std::memcpy(s1, last + at, static_cast<std::size_t>(std::clamp(st.DeviceSize, 0, ChipBuffer::kBlockSize - at)));
        BlockBytes = std::min(st.DeviceSize, ChipBuffer::kBlockSize);
        Read_otw(0);
    }
    if (AutoSteps[StepConfig] && st.Result == ResOk) {
        const int at = ConfigAreaAddress - lastStart;
        if (at >= 0 && at + 16 <= ChipBuffer::kBlockSize) {
            if (st.PulseCode == 1) {
                s1[0] = last[at + 14];
                s1[1] = last[at + 15];
                st.TransferEnd = 0;
                BlockBytes = 2;
            } else {
                std::memcpy(s1, last + at, 16);
                st.TransferEnd = 7;
                BlockBytes = 16;
            }
            st.TransferStart = 0;
            ProgressStepValue = 16384;
            TotalCount = 16;
            DoneCount = 0;
            ChunkLength = 16;
            ShowMessageS(Tx("Ждите..cfgw..", "Waiting.."));
            const int saved = st.DeviceArea;
            st.DeviceArea = 2;
            Read_otw(0);
            st.DeviceArea = saved;
        }
    }
    // A failed step keeps its message; after both steps the line is cleared.
    if (st.Result != ResOk)
        ReportWrite(-1);
    else
        ShowMessageS("");
    Code_Data(0);
    StartAddress = savedStart;
    EndAddress = savedEnd;
}

void BrennCore::CompRomClick()
{
    if (!Ready()) return;
    BusyGuard busy(*this);
    if (!Supported(st.CanVerify, "Отсутствует режим сравнения", "The mode \"compare\" is not supported")) return;
    if (BufferEmpty()) return;
    st.Result = ResOk;
    DoneCount = 0;
    st.TransferStart = StartAddress;
    CalcStep_w(1);
    st.TransferEnd = StartAddress + BlockSize - 1;
    StartProgress(Tx("Сравнение", "Compare"));
    int k = 1;
    // Chips wider than 8 bits are compared word by word, the buffer's word masked to the
    // chip's width (14-bit words of PIC16 chips: high byte & 0x3F).
    const bool words = BytesPerAddress(st) == 2;
    while (DoneCount < TotalCount && st.Result == ResOk) {
        st.TransferEnd = std::min(st.TransferEnd, LastAddress);
        const int n = st.TransferEnd - st.TransferStart + 1;
        Read_otv(-1, false);
        if (st.Result == ResOk && DataArrives()) {
            const std::uint8_t* chip = buf.BlockData(-1);
            const std::uint8_t* mine = buf.BlockData(k - 1);
            std::string addr, chipV, bufV;
            bool diff = false;
            if (mine && !words) {
                for (int i = 0; i < n && i < ChipBuffer::kBlockSize; ++i) {
                    if (chip[i] == mine[i]) continue;
                    addr = HexStr(st.TransferStart + i, 6);
                    chipV = HexStr(chip[i], 2);
                    bufV = HexStr(mine[i], 2);
                    diff = true;
                    break;
                }
            } else if (mine) {
                const int mask = st.HighBits > 0 ? 0xFF >> std::clamp(8 - st.HighBits, 0, 8) : 0xFF;
                for (int j = 0; j < n && 2 * j + 1 < ChipBuffer::kBlockSize; ++j) {
                    const int bw = ((mine[2 * j] & mask) << 8) | mine[2 * j + 1];
                    const int cw = (chip[2 * j] << 8) | chip[2 * j + 1];
                    if (bw == cw) continue;
                    addr = HexStr((k - 1) * BlockSize + j, 4);
                    chipV = HexStr(cw, 4);
                    bufV = HexStr(bw, 4);
                    diff = true;
                    break;
                }
            }
            if (diff) {
                const std::string text = st.Language == 1
                    ? "Not compare to the address: " + addr + " it Is written down: " + chipV + " Should be: " + bufV
                    : "Не сравнение по адресу : " + addr + " Записано : " + chipV + " Должно быть : " + bufV;
                if (ui.MessageBox) ui.MessageBox(text);
                st.Result = ResProgramError;
            }
        }
        NextBlock();
        ++k;
        PollCancel();
    }
    if (ui.ProgressClose) ui.ProgressClose();
    switch (st.Result) {
    case ResOk:
        ShowMessageS(Tx("Микросхема запрограммирована верно", "The device is programmed correctly    "));
        break;
    case ResProgramError:
        ShowMessageS(Tx("Микросхема содержит отличия от оригинала", "The device contains differences from the original  "));
        break;
    case ResCancelled:
        break;
    default:
        ExchangeError();
        break;
    }
}

void BrennCore::ReadNullClick()
{
    if (!Ready()) return;
    BusyGuard busy(*this);
    if (!Supported(st.CanBlankCheck, "Отсутствует режим \"Проверка на чистоту\"", "The mode \"blank check\" is not supported")) return;
    st.TransferStart = StartAddress;
    CalcStep_r(false);
    st.TransferEnd = StartAddress + BlockSize - 1;
    DoneCount = 0;
    StartProgress(Tx("Проверка чистоты", "Blank check"));
    st.Operation = OpBlankCheck;
    st.Result = ResOk;
    const int alg = st.Algorithm;
    const bool readHere = In(alg, {21, 22, 23, 26, 27, 28, 32, 33, 34, 39, 41, 42, 43, 45, 46, 48, 49, 50, 51, 52, 53, 55, 57, 59});
    while (DoneCount < TotalCount && st.Result == ResOk) {
        st.TransferEnd = std::min(st.TransferEnd, EndAddress);
        if (readHere) {
            Read_otv(-1, false);
            if (st.Result == ResOk && DataArrives()) {
                // Every byte that was read: two per address for a word-wide transfer.
                const bool wordWide = WordWideTransfer(alg, st.DataWidth);
                int n = st.TransferEnd - st.TransferStart + 1;
                if (wordWide) n *= 2;
                n = std::min(n, ChipBuffer::kBlockSize);
                const std::uint8_t* p = buf.BlockData(-1);
                const bool words = wordWide && (alg == 27 || alg == 43);
                const std::uint8_t high = static_cast<std::uint8_t>(0xFF >> std::clamp(8 - st.HighBits, 0, 8));
                for (int i = 0; i < n; ++i) {
                    const std::uint8_t want = (words && i % 2 == 0) ? high : 0xFF;
                    if (p[i] != want) {
                        st.Result = ResNotBlank;
                        break;
                    }
                }
            }
        } else {
            st.Operation = OpBlankCheck;
            DoneCount = std::min(DoneCount + BlockSize, TotalCount);
            ProgressStep();
            if (link.ExecCommand() != 0) {
                st.Result = ResNoStartReply;
            } else {
                const int r = link.ReadReplyRetry(st.ChipClass == 1 ? 5 : 2);
                if (r != 0)
                    st.Result = r;
                else if (st.ReplyBuffer[0] != 0x55)
                    st.Result = ResNotBlank;
            }
        }
        PollCancel();
        NextBlock();
    }
    if (ui.ProgressClose) ui.ProgressClose();
    switch (st.Result) {
    case ResOk:
        ShowMessageS(Tx("Микросхема чистая", "Blank check OK"));
        break;
    case ResNotBlank:
        ShowMessageS(Tx("В микросхеме записана информация", "Blank check not complited"));
        link.ComReopen();
        break;
    case ResCancelled:
        break;
    default:
        ExchangeError();
        break;
    }
    if (ui.ShowWindow) ui.ShowWindow();
}

std::vector<int> BrennCore::EraseSectors() const
{
    std::vector<int> v;
    const int alg = st.Algorithm;
    const int a = st.DataWidth == 16 ? 1 : 2;
    const int size = st.DeviceSize;
    const bool sub1 = st.SubVariant == 1;
    auto scaled = [&](std::initializer_list<int> list) {
        for (int x : list) v.push_back(a * x);
    };
    if (alg == 17 || alg == 38) {
        if (st.AlgOption1 == 0) {
            if (sub1) v = {0x1E000, 0x1C000, 0x1D000, 0};
            else v = {0, 0x2000, 0x3000, 0x4000};
        } else if (st.LowVoltage == 0) {
            if (size == a * 0x20000) {
                if (sub1) { scaled({0x1E000, 0x1C000, 0x1D000, 0x10000}); v.push_back(0); }
                else { v.push_back(0); scaled({0x2000, 0x3000, 0x4000, 0x10000}); }
            } else if (size == a * 0x40000) {
                if (sub1) { scaled({0x3E000, 0x3C000, 0x3D000, 0x30000, 0x20000, 0x10000}); v.push_back(0); }
                else { v.push_back(0); scaled({0x2000, 0x3000, 0x4000, 0x10000, 0x20000, 0x30000}); }
            } else if (size == a * 0x80000) {
                if (sub1) {
                    scaled({0x70000, 0x7C000, 0x7D000, 0x7E000, 0x60000, 0x50000, 0x40000, 0x30000, 0x20000, 0x10000});
                    v.push_back(0);
                } else {
                    v.push_back(0);
                    scaled({0x2000, 0x3000, 0x4000, 0x10000, 0x20000, 0x30000, 0x40000, 0x50000, 0x60000, 0x70000});
                }
            }
        } else {
            if (sub1) {
                for (int i = 0; i < size / 0x8000; ++i) v.push_back(i * 0x8000);
                for (int i = 1; i <= 7; ++i) v.push_back(size - 0x8000 + i * 0x1000);
            } else {
                for (int i = 0; i < 8; ++i) v.push_back(i * 0x1000);
                for (int i = 1; i <= size / 0x8000 - 1; ++i) v.push_back(i * 0x8000);
            }
        }
    } else if (alg == 33 || alg == 53) {
        for (int i = 0; i < size / 0x10000; ++i) v.push_back(i * 0x10000);
    } else if (alg == 46) {
        for (int i = 0; i < size / 0x1000; ++i) v.push_back(i * 0x1000);
    } else {
        v.push_back(StartAddress);
    }
    if (v.size() > 4096) v.resize(4096);
    if ((alg == 38 || alg == 53) && !v.empty()) {
        std::size_t i = 0;
        while (i < v.size() && v[i] <= StartAddress) ++i;
        std::size_t first = i == 0 ? 0 : i - 1;
        std::size_t last = first;
        while (last + 1 < v.size() && v[last + 1] <= EndAddress) ++last;
        v = std::vector<int>(v.begin() + static_cast<std::ptrdiff_t>(first), v.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    }
    return v;
}

void BrennCore::ClearRomClick()
{
    if (!Ready()) return;
    BusyGuard busy(*this);
    if (!Supported(st.CanErase, "Отсутствует режим стирания", "The mode \"erase\" is not supported")) return;
    const std::vector<int> sectors = EraseSectors();
    const int alg = st.Algorithm;
    st.Result = ResOk;
    const int savedArea = st.DeviceArea;
    if (st.ChipClass != 4) st.DeviceArea = 2;
    int attempts = 2;
    if (In(alg, {36, 37, 44, 47, 58})) attempts = 90;
    else if (In(alg, {15, 16, 17, 33})) attempts = 40;
    else if (In(alg, {10, 38})) attempts = 20;
    else if (In(alg, {48, 49, 50, 51})) attempts = 60;
    int flag = 0;
    bool lastOk = false;
    // The erase of a big flash chip takes many reply attempts: the progress window offers
    // Cancel, and the window is served between the attempts.
    ProgressStepValue = sectors.empty() ? 0 : 16384 / static_cast<int>(sectors.size());
    StartProgress(Tx("Стирание", "Erase"));
    for (std::size_t i = 0; i < sectors.size() && st.Result == ResOk; ++i) {
        ShowMessageS("");
        if (alg == 38)
            ShowMessageS("Ждите ... " + std::to_string(i) + " " + std::to_string(flag));
        else if (alg == 53)
            ShowMessageS("Ждите ... " + HexStr(sectors[i], 6));
        else
            ShowMessageSw("Ждите ... ");
        st.Operation = OpErase;
        st.TransferStart = sectors[i];
        st.TransferEnd = EndAddress;
        st.Result = ResNoAck;
        if (link.ExecCommand() == 0) {
            int r = 1;
            for (int a = 0; a < attempts && r != 0 && st.CancelRequested != 1; ++a) {
                r = link.ReadReplyRetry(1);
                if (r != 0) Process();
            }
            if (r == 0) {
                st.Result = ResOk;
                lastOk = st.ReplyBuffer[0] == 0x55;
                if (!lastOk) flag = 1;
            } else if (st.CancelRequested == 1) {
                st.Result = ResCancelled;
            }
        }
        ProgressStep();
        PollCancel();
    }
    if (ui.ProgressClose) ui.ProgressClose();
    st.DeviceArea = savedArea;
    if (st.Result == ResCancelled) {
        // The programmer may still be erasing: whatever it sends later is dropped.
        link.ComReopen();
    } else if (st.Result != ResOk) {
        ExchangeError();
    } else if (lastOk) {
        ShowMessageS(alg == 38 ? "Стирание завершено " + std::to_string(flag) : Tx("Стирание завершено ", "Erase complited"));
    } else {
        // Also when no erase command was sent (no sectors for this chip size).
        ShowMessageS(alg == 38 ? "Ошибка стирания " + std::to_string(flag) : Tx("Ошибка стирания", "Error erasing"));
    }
}

void BrennCore::Set_Bit(int choice)
{
    st.LockBitSelect = choice;
    ShowMessageSw("Ждите ...");
    const int alg = st.Algorithm;
    if (alg == 32) {
        st.Operation = OpProgram;
        st.TransferStart = st.TransferEnd = 0xFFFF;
        DoneCount = 0;
        BlockBytes = 1;
        ChunkLength = 1;
        std::uint8_t v = 0xFF;
        if (choice == 1 || choice == 4) v = 0xFE;
        else if (choice == 2) v = 0xFC;
        else if (choice == 8) v = 0xDF;
        buf.BlockData(-1)[0] = v;
        const int saved = st.DeviceArea;
        st.DeviceArea = 1;
        Read_otw(0);
        st.DeviceArea = saved;
    } else {
        st.Operation = OpLockBits;
        int from = StartAddress, to = EndAddress;
        if (alg == 44 && st.SubVariant != 0) {
            const int a = choice == 1 ? 0x3000 : choice == 2 ? 0x4000 : choice == 4 ? 0x5000 : choice == 8 ? 0x2000 : StartAddress;
            from = to = a;
        } else if (alg == 44) {
            const int a = choice == 1 ? 0 : choice == 2 ? 1 : choice == 4 ? 2 : StartAddress;
            from = to = a;
        } else if (st.ChipClass == 6) {
            st.AvrArgByte = 0xE0;
            from = to = 0xC000;
        }
        st.TransferStart = from;
        st.TransferEnd = to;
        st.Result = ResNoAck;
        if (link.ExecCommand() == 0 && link.ReadReplyRetry(5) == 0) st.Result = ResOk;
    }
    if (st.Result != ResOk) {
        ExchangeError();
    } else if (st.ReplyBuffer[0] != 0x55) {
        ShowMessageS(Tx("Ошибка программирования", "Error of programming"));
    } else if (alg == 44 || alg == 54 || (alg == 32 && st.SubVariant == 0)) {
        ShowMessageS(Tx("Бит защиты/X2 установлен", "Lock bits it is established  "));
    } else {
        ShowMessageS(Tx("Бит защиты установлен", "Lock bits it is established  "));
    }
}

namespace {
const char kNoLockRu[] = "Отсутствует бит секретности";
const char kNoLockEn[] = "The mode \"lock bit\" is not supported";
const char kNoBootLockRu[] = "Отсутствует режим \"boot block lockout\"";
const char kNoBootLockEn[] = "The mode \"boot block lockout\" is not supported";
}  // namespace

void BrennCore::SetBitClick()
{
    if (!Ready()) return;
    BusyGuard busy(*this);
    if (!Supported(st.CanLockBits, kNoLockRu, kNoLockEn)) return;
    if (st.Algorithm == 44) {
        for (int c : {1, 2, 4}) Set_Bit(c);
    } else if (st.Algorithm == 45) {
        st.AvrFuseByte = 0xF9;
        Set_Bit(0);
    } else {
        Set_Bit(4);
    }
}

void BrennCore::SetLockBits(std::initializer_list<int> choices)
{
    if (!Ready()) return;
    BusyGuard busy(*this);
    if (!Supported(st.CanLockBits, kNoLockRu, kNoLockEn)) return;
    for (int c : choices) Set_Bit(c);
}

void BrennCore::N11Click() { SetLockBits({1}); }
void BrennCore::N121Click() { SetLockBits({1, 2}); }
void BrennCore::N1231Click() { SetLockBits({1, 2, 4}); }
void BrennCore::setX2Click() { SetLockBits({8}); }

void BrennCore::TestRAMClick()
{
    if (!Ready()) return;
    BusyGuard busy(*this);
    if (!Supported(st.CanTestRam, "Отсутствует режим тестирования", "The mode \"test RAM\" is not supported")) return;
    st.TransferStart = StartAddress;
    st.TransferEnd = StartAddress + 2047;
    DoneCount = 0;
    TotalCount = std::max(EndAddress - StartAddress + 1, 0);
    BlockSize = 2048;
    ProgressStepValue = static_cast<int>(2048LL * 16384 / std::max((TotalCount + 2047) / 2048 * 2048, 2048));
    StartProgress(Tx("Тестирование ОЗУ", "Test RAM"));
    st.Operation = OpTestRam;
    st.Result = ResOk;
    while (DoneCount < TotalCount && st.Result == ResOk) {
        st.TransferEnd = std::min(st.TransferEnd, EndAddress);
        DoneCount = std::min(DoneCount + 2048, TotalCount);
        ProgressStep();
        st.Operation = OpTestRam;
        if (link.ExecCommand() != 0 || link.ReadReplyRetry(2) != 0)
            st.Result = ResNoAck;
        else if (st.ReplyBuffer[0] != 0x55)
            st.Result = ResNotBlank;
        PollCancel();
        NextBlock();
    }
    if (ui.ProgressClose) ui.ProgressClose();
    if (st.Result == ResOk)
        ShowMessageS("Тест ОЗУ выполнен успешно");
    else if (st.Result == ResNotBlank)
        ShowMessageS("Тест ОЗУ не прошел");
    else if (st.Result != ResCancelled)
        ExchangeError();
}

void BrennCore::Mode_SDPClick()
{
    if (!Ready()) return;
    BusyGuard busy(*this);
    if (!Supported(st.CanDisableSdp, "Отсутствует режим SDP", "The \"Mode SDP Enable/Disable\" is not supported")) return;
    ShowMessageSw("Ждите ...");
    st.TransferStart = 2114;
    st.Operation = OpSdpOff;
    st.Result = ResNoAck;
    if (link.ExecCommand() == 0) st.Result = ResOk;
    if (st.Result != ResOk)
        ExchangeError();
    else
        ShowMessageS("Режим SDP снят");
}

void BrennCore::Setup_BBL(int high)
{
    if (!Ready()) return;
    BusyGuard busy(*this);
    if (!Supported(st.CanSetBootLock, kNoBootLockRu, kNoBootLockEn)) return;
    ShowMessageSw("Ждите ...");
    st.Operation = OpSetBootLock;
    if (high) {
        st.TransferStart = st.DeviceSize;
        st.TransferEnd = 0xFF0000;
    } else {
        st.TransferStart = st.TransferEnd = 0;
    }
    st.Result = link.ExecCommand() == 0 ? ResOk : ResNoAck;
    if (st.Result != ResOk)
        ExchangeError();
    else
        ShowMessageS("Установлен \"boot block lockout\"");
}

void BrennCore::Read_bblClick()
{
    if (!Ready()) return;
    BusyGuard busy(*this);
    if (!Supported(st.CanReadBootLock, kNoBootLockRu, kNoBootLockEn)) return;
    ShowMessageSw("Ждите ...");
    st.Operation = OpReadBootLock;
    st.Result = ResOk;
    std::uint8_t b[2] = {0, 0};
    for (int a = 0; a < 2 && st.Result == ResOk; ++a) {
        st.TransferStart = st.TransferEnd = a;
        Read_bt();
        b[a] = buf.BlockData(-1)[0];
    }
    if (st.Result != ResOk)
        ExchangeError();
    else
        ShowMessageS("Установлены \"boot block lockout\":=" + HexStr(b[0], 2) + "=" + HexStr(b[1], 2));
}

void BrennCore::Dthcb1Click()
{
    if (!Ready()) return;
    BusyGuard busy(*this);
    ShowMessageSw("Ждите ...");
    st.Operation = OpVersion;
    std::uint8_t v = 0;
    const int r = link.ExecCommand();
    if (r != 0)
        st.Result = r;
    else
        st.Result = link.ReadStatus(v) == 0 ? ResOk : 2;
    if (st.Result != ResOk) {
        ExchangeError();
        return;
    }
    const std::string V = HexStr(v, 2);
    const bool five = V == "01" || V == "02" || V == "10" || V == "11";
    const ChipType* t = CurrentChipType();
    std::string text = (five ? "Версия 5." : "Версия 4.") + V + " Тип м.с " + (t ? t->Name : std::string()) + " ";
    if (st.SizeDivisor > 1) text += HexStr(st.SizeDivisor, 1);
    ShowMessageS(text);
}

void BrennCore::N7Click()
{
    if (!Ready()) return;
    BusyGuard busy(*this);
    if (BufferEmpty()) return;
    ShowMessageS(Tx("Выполняется замена прошивки", "Running \"Firmware update\""));
    if (st.SpeedIndex > 0) {
        st.SpeedIndex = 0;
        st.Operation = OpSetSpeed;
        link.ExecCommand();
        link.ComReopen();
        ShowMessageT();
    }
    const int savedEnd = EndAddress;
    const int savedAlg = st.Algorithm;
    EndAddress = 0x7FFF;
    st.Algorithm = 63;
    st.Operation = OpSwitchFirmware;
    link.ExecCommand();
    ClearRomClick();
    ReadNullClick();
    WriteRomClick();
    CompRomClick();
    st.Operation = OpSwitchFirmware;
    link.ExecCommand();
    EndAddress = savedEnd;
    st.Algorithm = static_cast<std::uint8_t>(savedAlg);
    ShowMessageS(Tx("Замена прошивки выполнена", "Firmware updated"));
}

void BrennCore::N12Click()
{
    if (!Ready()) return;
    BusyGuard busy(*this);
    st.Operation = OpSwitchFirmware;
    ShowMessageS(std::to_string(link.ExecCommand()));
}

void BrennCore::autoprgClick()
{
    if (!Ready()) return;
    BusyGuard busy(*this);
    st.Result = ResOk;
    if (st.Result == ResOk && AutoSteps[StepErase]) ClearRomClick();
    if (st.Result == ResOk && AutoSteps[StepBlank]) ReadNullClick();
    if (st.Result == ResOk && AutoSteps[StepProgram]) WriteRomClick();
    if (st.Result == ResOk && AutoSteps[StepVerify]) CompRomClick();
    if (st.Result == ResOk && AutoSteps[StepLock]) SetBitClick();
}

void BrennCore::CprogClick()
{
    if (!Ready()) return;
    BusyGuard busy(*this);
    for (int i = 0; i < 10; ++i) WriteRomClick();
}

void BrennCore::N5Click()
{
    if (!Ready()) return;
    BusyGuard busy(*this);
    ReadRomClick();
    const int times = st.Algorithm == 9 ? 3 : 1;
    for (int i = 0; i < times; ++i) ClearRomClick();
    ReadNullClick();
    WriteRomClick();
    CompRomClick();
}

void BrennCore::ChcSpd(int index)
{
    ShowMessageS("");
    if (index == st.SpeedIndex) return;
    BusyGuard busy(*this);
    const int old = st.SpeedIndex;
    st.SpeedIndex = index;
    st.Operation = OpSetSpeed;
    if (link.ExecCommand() != 0) {
        ShowMessageSc(kExchangeError);
        st.SpeedIndex = old;
    }
    link.ComReopen();
    ShowMessageT();
}

void BrennCore::SelectPort(int index)
{
    st.DemoMode = 0;
    st.PortIndex = static_cast<std::uint16_t>(std::clamp(index, 0, 3));
    link.ComReopen();
    ShowMessageC();
    ShowMessageT();
}

void BrennCore::Demo_modeClick()
{
    st.DemoMode = 1;
    ShowMessageC();
    ShowMessageT();
}

}  // namespace brenn
