/*
 * Picks the project an edit is written to, refusing names that could act as a path before it looks
 * for an exact match among the existing projects.
 */
#include "KestruneCore/link/EditTarget.h"

#include <algorithm>

namespace kestrune {

std::optional<std::string> editTarget(const std::optional<std::string>& named,
                                      const std::optional<std::string>& open,
                                      const std::vector<std::string>& projects) {
    // With no name given and no project open, this too returns nothing.
    if (!named || (open && *named == *open)) return open;
    const std::string& name = *named;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return std::nullopt;
    if (std::find(projects.begin(), projects.end(), name) == projects.end()) return std::nullopt;
    return name;
}

}  // namespace kestrune
