/*
 * Works out where the data folder lies, trying the environment variable first, then the place
 * relative to the running executable, then a fixed system folder. File names are checked before
 * being joined to that folder, and nothing here tests whether the result exists.
 */
#include "KestruneCore/platform/DataFolder.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kestrune {

namespace {

constexpr const char* systemFolder = "/usr/share/kestrune";

}  // namespace

std::filesystem::path DataFolder::executableFolder() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    // An empty path is the signal on which path() falls back to the system folder.
    if (error || self.empty() || !self.is_absolute()) return {};
    return self.parent_path();
}

std::filesystem::path DataFolder::path() {
    if (const char* chosen = std::getenv(environmentVariable); chosen && *chosen) {
        std::error_code error;
        std::filesystem::path folder = std::filesystem::absolute(chosen, error);
        // Without a usable current directory the chosen folder is kept as it was given.
        if (error) folder = chosen;
        return folder.lexically_normal();
    }
    const std::filesystem::path executable = executableFolder();
    if (executable.empty()) {
        static std::once_flag said;
        std::call_once(said, [] {
            std::fprintf(
                stderr, "data folder: cannot tell where the program is (/proc/self/exe); using %s (set %s)\n",
                systemFolder, environmentVariable);
        });
        return systemFolder;
    }
    // Purely textual: /opt/k/bin/../share/kestrune becomes /opt/k/share/kestrune, without touching
    // the disk.
    return (executable / fromExecutable).lexically_normal();
}

std::filesystem::path DataFolder::file(std::string_view relativeName) {
    const std::filesystem::path name(relativeName);
    // Joining an absolute name with / would discard the folder altogether.
    if (name.empty() || name.is_absolute() || name.has_root_name())
        throw std::invalid_argument("data folder: not a relative name: \"" + std::string(relativeName) +
                                    "\"");
    // Whole parts are compared, so "a..b" passes while "models/../x" is refused.
    for (const auto& part : name)
        if (part == "..")
            throw std::invalid_argument("data folder: a name with \"..\": \"" + std::string(relativeName) +
                                        "\"");
    return path() / name;
}

}  // namespace kestrune
