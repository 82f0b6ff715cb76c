#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace kestrune {

/// The one error type of the media library: a media file that cannot be opened, read or decoded, a file
/// outside the accepted limits (MediaLimits), or a request the library cannot serve. `what()` reads
/// "<description>: <file name>"; `description()` is the sentence alone and `file()` the file concerned
/// (empty when no file is concerned).
class MediaError : public std::runtime_error {
public:
    MediaError(std::filesystem::path file, std::string description);

    const std::filesystem::path& file() const noexcept { return file_; }
    const std::string& description() const noexcept { return description_; }

private:
    std::filesystem::path file_;
    std::string description_;
};

}  // namespace kestrune
