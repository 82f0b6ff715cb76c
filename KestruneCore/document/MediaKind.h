#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kestrune {

/// The kind of a media file, in this order. Its raw strings ("video", "photo", "audio") are also its
/// JSON form.
enum class MediaKind { video, photo, audio };

/// The raw string of a kind: "video", "photo" or "audio".
std::string_view rawValue(MediaKind kind);

/// The kind named by exactly one of the raw strings; no value for any other string.
std::optional<MediaKind> mediaKindFromRaw(std::string_view raw);

/// The kind of a file by its extension alone, compared lower-cased: picture extensions give photo, sound
/// extensions give audio, anything else (or no extension) gives video. Opens no file.
MediaKind mediaKind(const std::filesystem::path& file);

}  // namespace kestrune
