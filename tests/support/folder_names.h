// The names of what a folder holds, to see that a save left nothing beside its file.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace testsupport {

// Every entry's name, hidden ones included (links are not followed).
inline std::set<std::string> FolderNames(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

}  // namespace testsupport
