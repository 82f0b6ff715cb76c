#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kestrune {

/// The shelf of the project screen a media file sorts onto, decided from the file's content
/// (PhotoLoader::kind). Its raw strings are "video", "photo", "audio" and "other".
enum class MediaShelf { video, photo, audio, other };

/// Every shelf, in the order above.
const std::array<MediaShelf, 4>& allMediaShelves();

/// The raw string of a shelf.
std::string_view rawValue(MediaShelf shelf);

/// The shelf named by exactly one of the raw strings (case-sensitive); no value for any other string.
std::optional<MediaShelf> mediaShelfFromRaw(std::string_view raw);

}  // namespace kestrune
