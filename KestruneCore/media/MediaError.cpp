/*
 * Builds the text of the media library's error from a description and, when given, the file's last
 * path component.
 */
#include "KestruneCore/media/MediaError.h"

namespace kestrune {

namespace {

std::string message(const std::filesystem::path& file, const std::string& description) {
    if (file.empty()) return description;
    return description + ": " + file.filename().string();
}

}  // namespace

// The base is initialised first, so message reads both parameters before they are moved.
MediaError::MediaError(std::filesystem::path file, std::string description)
    : std::runtime_error(message(file, description)), file_(std::move(file)), description_(std::move(description)) {}

}  // namespace kestrune
