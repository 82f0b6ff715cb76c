/*
 * Maps media kinds to and from their raw strings, and guesses a file's kind from its name. The two
 * directions of the raw strings must be kept in step, since a kind written by rawValue is only
 * recognised again if mediaKindFromRaw knows the same spelling.
 */
#include "KestruneCore/document/MediaKind.h"

#include <algorithm>
#include <array>
#include <string>

namespace kestrune {

namespace {

// Entries here and in the audio list must be lower case and without a dot, because mediaKind
// compares them in that form.
constexpr std::array<std::string_view, 10> photoExtensions = {"jpg", "jpeg", "png", "heic", "heif",
                                                              "gif", "tif",  "tiff", "webp", "dng"};
constexpr std::array<std::string_view, 8> audioExtensions = {"m4a", "mp3", "wav", "aac",
                                                             "caf", "aif", "aiff", "flac"};

bool contains(const auto& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::string_view rawValue(MediaKind kind) {
    switch (kind) {
        case MediaKind::video: return "video";
        case MediaKind::photo: return "photo";
        case MediaKind::audio: return "audio";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "video";
}

// The match is case-sensitive: "Video" gives no value.
std::optional<MediaKind> mediaKindFromRaw(std::string_view raw) {
    if (raw == "video") return MediaKind::video;
    if (raw == "photo") return MediaKind::photo;
    if (raw == "audio") return MediaKind::audio;
    return std::nullopt;
}

MediaKind mediaKind(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    // A name such as ".jpg" also lands here, since std::filesystem treats a leading dot as part of
    // the stem.
    if (extension.empty()) return MediaKind::video;
    extension.erase(0, 1);  // the leading dot
    // ASCII lower-casing only: every listed extension is ASCII, and bytes of other scripts must stay as
    // they are so that they never match by accident.
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    if (contains(photoExtensions, extension)) return MediaKind::photo;
    if (contains(audioExtensions, extension)) return MediaKind::audio;
    return MediaKind::video;
}

}  // namespace kestrune
