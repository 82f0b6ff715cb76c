#include "KestruneCore/document/ClipName.h"

#include <string_view>

namespace kestrune::ClipAnalyzer {

std::string clipName(const std::filesystem::path& file) {
    // A folder path written with a trailing separator still names its last component.
    std::filesystem::path last = file.filename();
    if (last.empty() && file.has_parent_path()) last = file.parent_path().filename();
    std::string name = last.stem().string();
    constexpr std::string_view prefix = "IMG_";
    if (std::string_view(name).starts_with(prefix)) name.erase(0, prefix.size());
    return name;
}

}  // namespace kestrune::ClipAnalyzer
