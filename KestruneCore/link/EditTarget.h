#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrune {

/// The project an incoming "edit" message is written to: the open project when the message names none or
/// names it; another project only when its name is exactly one of the existing project folders (never a
/// path); nothing for any other name, so an edit meant for a deleted or renamed project is dropped.
std::optional<std::string> editTarget(const std::optional<std::string>& named,
                                      const std::optional<std::string>& open,
                                      const std::vector<std::string>& projects);

}  // namespace kestrune
