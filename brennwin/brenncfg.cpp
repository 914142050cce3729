// Reading and writing "brenn.cfg".
#include "brennwin/brenncfg.h"

#include "platform/text/cp1251.h"
#include "platform/text/fileerror.h"

namespace brenn {

namespace {

// Reads and writes the settings file. The first line holds five integers: port, chip, file format,
// speed index and language. The second line holds the model name as CP1251 text, and the auto-step
// integers follow it. ParseConfig walks the bytes with LineReader into a local config and copies
// it to the caller only when every field reads. FormatConfig writes the same layout with CRLF line
// ends. The other functions map model numbers to names or build Russian or English error texts
// around FileErrorText.
class LineReader {
public:
    explicit LineReader(std::string_view s) : s_(s) {}

    // Skips every byte up to space, line ends included, and takes the token up to the next such
    // byte. It accepts an optional sign and then digits only. For example, "-7" gives -7, while
    // "12x", a bare "+" or the end of the text fail and leave v unchanged. A failed read still
    // moves past the token.
    bool ReadInt(int& v)
    {
        while (p_ < s_.size() && static_cast<unsigned char>(s_[p_]) <= ' ') ++p_;
        if (p_ >= s_.size()) return false;
        std::size_t b = p_;
        while (p_ < s_.size() && static_cast<unsigned char>(s_[p_]) > ' ') ++p_;
        std::string_view t = s_.substr(b, p_ - b);
        std::size_t i = 0;
        bool neg = false;
        if (t[0] == '-' || t[0] == '+') {
            neg = t[0] == '-';
            i = 1;
        }
        if (i >= t.size()) return false;
        long long x = 0;
        for (; i < t.size(); ++i) {
            if (t[i] < '0' || t[i] > '9') return false;
            x = x * 10 + (t[i] - '0');
            // Bounding each step at one billion keeps x within int range for the cast below.
            if (x > 1'000'000'000) return false;
        }
        v = static_cast<int>(neg ? -x : x);
        return true;
    }

    // Skips the rest of the current line and its end.
    void SkipLine() { Line(); }

    std::string Line()
    {
        std::size_t b = p_;
        while (p_ < s_.size() && s_[p_] != '\r' && s_[p_] != '\n') ++p_;
        std::string r(s_.substr(b, p_ - b));
        // Consumes one CR and then one LF, so "\r\n", "\r" and "\n" each end exactly one line.
        if (p_ < s_.size() && s_[p_] == '\r') ++p_;
        if (p_ < s_.size() && s_[p_] == '\n') ++p_;
        return r;
    }

    bool AtEnd() const { return p_ >= s_.size(); }

private:
    std::string_view s_;
    std::size_t p_ = 0;
};

const char kProPlus[] = "БреннПро+";
const char k02[] = "Бренн-02";
const char k32[] = "Бренн-32";

}  // namespace

bool ParseConfig(std::string_view bytes, BrennConfig& out)
{
    BrennConfig c;
    LineReader rd(bytes);
    int* first[] = {&c.Port, &c.Chip, &c.FileFormat, &c.SpeedIndex, &c.Language};
    for (int* f : first)
        if (!rd.ReadInt(*f)) return false;
    // The five numbers leave the reader on the first line, so this drops their rest and line end;
    // otherwise Line would return that remainder as the model name.
    rd.SkipLine();
    if (rd.AtEnd()) return false;
    c.ModelName = plat::Cp1251ToUtf8(rd.Line());
    // The count comes from the size of AutoSteps, and the values may span lines because ReadInt
    // skips line ends.
    for (int& s : c.AutoSteps)
        if (!rd.ReadInt(s)) return false;
    out = c;
    return true;
}

std::string FormatConfig(const BrennConfig& c)
{
    auto n = [](int v) { return std::to_string(v); };
    std::string s = n(c.Port) + " " + n(c.Chip) + " " + n(c.FileFormat) + " " + n(c.SpeedIndex) + " " + n(c.Language) + "\r\n";
    s += plat::Utf8ToCp1251(c.ModelName) + "\r\n";
    for (std::size_t i = 0; i < c.AutoSteps.size(); ++i) {
        s += n(c.AutoSteps[i]);
        s += i + 1 < c.AutoSteps.size() ? " " : "\r\n";
    }
    return s;
}

int ModelFromName(const std::string& utf8)
{
    // Unknown names give 3, which matches ModelName's fallback, so any name maps back to kProPlus.
    if (utf8 == kProPlus) return 3;
    if (utf8 == k02) return 4;
    if (utf8 == k32) return 5;
    return 3;
}

std::string ModelName(int model)
{
    if (model == 4) return k02;
    if (model == 5) return k32;
    return kProPlus;
}

std::string ConfigNotReadText(const std::string& path, int err, bool english)
{
    return (english ? "The settings are not read from the file " : "Настройки не прочитаны из файла ") + path + ": " +
           plat::FileErrorText(err, false, english) +
           (english ? "; the file is left as it is" : "; файл останется как есть");
}

std::string ConfigNotWrittenText(const std::string& path, bool created, int err, bool english)
{
    // The Russian text reports a write error when created is true and a creation error otherwise,
    // while the English text ignores the flag.
    const char* words = english ? "Error at writing file " : created ? "Ошибка при записи файла " : "Ошибка при создании файла ";
    return words + path + ": " + plat::FileErrorText(err, true, english);
}

std::string FileNotWrittenText(const std::string& path, int err, bool english)
{
    return (english ? "The file " + path + " is not written: " : "Файл " + path + " не записан: ") +
           plat::FileErrorText(err, true, english);
}

}  // namespace brenn
