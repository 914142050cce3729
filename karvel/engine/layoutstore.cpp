/*
 * Keeps a window's layout as name/value text properties of one INI section and turns user
 * parameter sets into texts and back. Load reads the file, converts it from CP1251 to UTF-8 and
 * keeps the "name=value" lines found under the storage's own section header. Save writes every
 * property under that header with CR LF line ends and converts the text back to CP1251. Int parses
 * and checks a stored text on each call, so properties are held only as strings.
 */
#include "karvel/engine/layoutstore.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/text/cp1251.h"
#include "platform/text/numtext.h"

namespace karvel {

namespace {

std::string Trim(const std::string& s) {
    // Only spaces, tabs and CR are stripped; the CR matters because getline leaves it on CR LF
    // lines.
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
    return s.substr(a, b - a);
}

constexpr int kSetEntries = 300;
constexpr size_t kSetTextLimit = 499;

}  // namespace

plat::FileLoadStatus TIniPropertyStorage::Load(const std::string& path, int* error) {
    // Cleared before reading, so a failed read returns with no properties left from an earlier
    // load.
    props_.clear();
    std::string bytes;
    const plat::FileLoadStatus status = plat::ReadFileContents(path, kMaxLayoutFile, &bytes, error);
    if (status != plat::FileLoadStatus::Ok) return status;
    std::istringstream lines(plat::Cp1251ToUtf8(bytes));
    std::string line;
    bool mine = false;
    while (std::getline(lines, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';') continue;
        if (line.front() == '[') {
            // The trimmed line must equal the header exactly, so "[ ECU ]" is a different section;
            // a section header repeated later turns reading back on, and its keys overwrite
            // earlier ones.
            mine = line == "[" + section_ + "]";
            continue;
        }
        if (!mine) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Only the key is trimmed here: "a = 5" stores key "a" with value " 5", and Int trims
        // again before parsing.
        props_[Trim(line.substr(0, eq))] = line.substr(eq + 1);
    }
    return status;
}

plat::FileSaveStatus TIniPropertyStorage::Save(const std::string& path, int* error) const {
    std::string text = "[" + section_ + "]\r\n";
    // props_ is a std::map, so names are written in sorted order, not in the order they were set.
    for (const auto& [k, v] : props_) text += k + "=" + v + "\r\n";
    return plat::ReplaceFileContents(path, plat::Utf8ToCp1251(text), error);
}

std::optional<std::string> TIniPropertyStorage::Text(const std::string& name) const {
    const auto it = props_.find(name);
    if (it == props_.end()) return std::nullopt;
    return it->second;
}

std::optional<int> TIniPropertyStorage::Int(const std::string& name, int min, int max) const {
    const auto t = Text(name);
    if (!t) return std::nullopt;
    const std::string s = Trim(*t);
    // At most 11 characters ("-2147483648" is 11) keeps stoll far from overflow; a leading '+' or
    // inner space fails the digit check below.
    if (s.empty() || s.size() > 11) return std::nullopt;
    size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    for (size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9') return std::nullopt;
    const long long v = std::stoll(s);
    if (v < min || v > max) return std::nullopt;
    return int(v);
}

void TIniPropertyStorage::SetText(const std::string& name, const std::string& value) {
    // One line per property: line breaks never reach the file.
    std::string v = value;
    std::replace(v.begin(), v.end(), '\n', ' ');
    std::replace(v.begin(), v.end(), '\r', ' ');
    props_[name] = v;
}

void TIniPropertyStorage::SetInt(const std::string& name, int value) {
    SetText(name, plat::IntToStr(value));
}

std::string UserSetText(const int32_t* set) {
    // The count is clamped to 0..299, so at most kSetEntries entries are read: set[0]=3 writes
    // "3,a,b,c,".
    const int n = std::clamp(set[0], 0, kSetEntries - 1);
    std::string out;
    for (int i = 0; i <= n; ++i) out += plat::IntToStr(set[i]) + ",";
    return out;
}

bool ParseUserSet(const std::string& text, int maxCount, int itemCount, int32_t* set) {
    // Zeroed first, so every false return leaves the empty set.
    std::fill(set, set + kSetEntries, 0);
    // A text cut at 499 characters usually no longer matches its count and is rejected below.
    const std::string t = text.substr(0, kSetTextLimit);
    if (t.empty()) return true;
    std::vector<int> numbers;
    size_t pos = 0;
    while (pos < t.size()) {
        size_t comma = t.find(',', pos);
        if (comma == std::string::npos) comma = t.size();
        const std::string tok = t.substr(pos, comma - pos);
        // An empty token (",," or a leading comma) fails; at most four digits keeps stoi from
        // overflowing, and '-' is not a digit. A trailing comma ends the loop without an empty
        // token.
        if (tok.empty() || tok.size() > 4) return false;
        for (char ch : tok)
            if (ch < '0' || ch > '9') return false;
        numbers.push_back(std::stoi(tok));
        pos = comma + 1;
    }
    if (numbers.empty()) return false;
    const int n = numbers[0];
    // "3,5,7,2," gives numbers {3,5,7,2}: n=3 and four numbers, so it passes; "0," is a valid
    // empty set.
    if (n > maxCount || n >= kSetEntries || int(numbers.size()) != n + 1) return false;
    for (int i = 1; i <= n; ++i) {
        if (numbers[size_t(i)] >= itemCount) return false;
        // Each index is compared with all earlier ones, so a repeat anywhere fails the whole set.
        for (int k = 1; k < i; ++k)
            if (numbers[size_t(k)] == numbers[size_t(i)]) return false;
    }
    for (int i = 0; i <= n; ++i) set[i] = numbers[size_t(i)];
    return true;
}

}  // namespace karvel
