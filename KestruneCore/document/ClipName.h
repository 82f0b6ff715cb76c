#pragma once

#include <filesystem>
#include <string>

namespace kestrune::ClipAnalyzer {

/// The id of a clip: the file's last path component without its extension, with a leading "IMG_"
/// removed (IMG_0042.MOV gives 0042). Never fails.
std::string clipName(const std::filesystem::path& file);

}  // namespace kestrune::ClipAnalyzer
