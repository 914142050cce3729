// Adapter names ("prgadapt.lst"): one line per adapter code, names ended by ';'.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brenn {

constexpr int kMaxAdapterLines = 31;
constexpr std::size_t kAdapterLineChars = 45;

// Splits one adapter line (only its first 45 characters count) into names, in line order.
std::vector<std::string> SplitAdapterLine(std::string_view line);

class AdapterTable {
public:
    // Reads the file; a missing file leaves every list empty. Lines beyond the 31 codes are
    // reported through `report` (file and line number) and skipped.
    bool Read(const std::string& path, const std::function<void(const std::string&)>& report = {});
    void SetLines(std::vector<std::string> lines) { lines_ = std::move(lines); }
    // Names of an adapter code (AdapterSet); empty for a code the table does not hold.
    std::vector<std::string> Names(int code) const;
    // The first three names for the selection dialog's labels (AdapterSetV).
    std::vector<std::string> FirstThree(int code) const;
    int LineCount() const { return static_cast<int>(lines_.size()); }

private:
    std::vector<std::string> lines_;
};

}  // namespace brenn
