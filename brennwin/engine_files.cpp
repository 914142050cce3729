// BIN and Intel HEX files of the chip buffer.
#include "brennwin/engine.h"

namespace brenn {

namespace {

// Reports a file that is not there or too large for the buffer; true when it is one of them.
bool Refused(BrennCore& c, FileStatus s, const std::string& name)
{
    if (s == FileStatus::NotFound)
        c.ShowMessageS(c.Tx("   Файл ", "   File ") + name + c.Tx("  не найден", "  not found"));
    else if (s == FileStatus::TooLarge)
        c.ShowMessageS(c.Tx("Файл ", "File ") + name + c.Tx(" слишком велик для буфера", " is too large for the buffer"));
    else
        return false;
    return true;
}

}  // namespace

void BrennCore::ReadBinFile(const std::string& name)
{
    LoadResult r = ReadBinImage(name, FileOffset);
    if (Refused(*this, r.Status, name)) return;  // the buffer stays as it was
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
    if (Refused(*this, r.Status, name)) return;  // the buffer stays as it was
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

}  // namespace brenn
