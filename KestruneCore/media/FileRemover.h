#pragma once

#include <filesystem>
#include <string>

namespace kestrune {

/// Removes files on a thread of its own: the file system takes a while to free a large file that was
/// written moments ago, and nobody needs to wait for it. Files still queued when the program ends are
/// removed then. Usable from any thread.
class FileRemover {
public:
    /// Queues `file` for removal; a failure to remove it is ignored.
    static void removeLater(std::filesystem::path file);

    /// Moves the complete file `written` over `target`. An earlier file at `target` is first moved aside
    /// (to a new name beside it) and removed later; should `written` then not move, it is put back.
    /// MediaError "can't write <what> (...)" when `written` cannot take `target`'s name.
    static void replace(const std::filesystem::path& written, const std::filesystem::path& target,
                        const std::string& what);
};

}  // namespace kestrune
