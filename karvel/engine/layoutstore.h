// Layout storage of a window in an INI file: a flat set of "name=value"
// properties under one section, read when the window is shown and written
// when it closes. The file is CP1251 text with CR LF line ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/text/safefile.h"

namespace karvel {

// No real layout file comes near this size: a larger file is no layout.
constexpr size_t kMaxLayoutFile = 1 << 20;

class TIniPropertyStorage {
public:
    explicit TIniPropertyStorage(std::string section = "ECU") : section_(std::move(section)) {}

    // Reads the file; anything but Ok leaves the properties empty. Only a
    // regular file (or a character device) of at most kMaxLayoutFile bytes is
    // read, and the read never waits; *error (when given) says why it was not.
    // Lines of other sections are ignored.
    plat::FileLoadStatus Load(const std::string& path, int* error = nullptr);
    // Writes the properties as the file's only section; on failure the file
    // keeps what it held, and *error (when given) says why.
    plat::FileSaveStatus Save(const std::string& path, int* error = nullptr) const;

    std::optional<std::string> Text(const std::string& name) const;
    // A whole number within [min, max]; anything else is treated as absent.
    std::optional<int> Int(const std::string& name, int min, int max) const;
    void SetText(const std::string& name, const std::string& value);
    void SetInt(const std::string& name, int value);
    void Clear() { props_.clear(); }
    bool Empty() const { return props_.empty(); }

private:
    std::string section_;
    std::map<std::string, std::string> props_;
};

// ---- user parameter sets as texts ---------------------------------------------
// A set is an array of 300 integers: entry 0 the count n, entries 1..n the
// parameter indices. Its text is every number followed by ",": "3,5,7,2,".

std::string UserSetText(const int32_t* set);
// Parses a set text into set (300 entries, all written). The text must be a
// count n <= maxCount followed by n distinct indices below itemCount, each
// followed by "," (the last comma may be missing); at most 499 characters are
// read. A text that is not such a set yields the empty set (false); the empty
// text yields the empty set (true).
bool ParseUserSet(const std::string& text, int maxCount, int itemCount, int32_t* set);

}  // namespace karvel
