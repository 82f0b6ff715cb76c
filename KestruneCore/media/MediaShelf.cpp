/*
 * Lists the shelves and maps them to and from their raw strings, parsing by comparing against
 * rawValue() so that both directions share one spelling.
 */
#include "KestruneCore/media/MediaShelf.h"

namespace kestrune {

const std::array<MediaShelf, 4>& allMediaShelves() {
    static constexpr std::array<MediaShelf, 4> shelves = {MediaShelf::video, MediaShelf::photo, MediaShelf::audio,
                                                          MediaShelf::other};
    return shelves;
}

std::string_view rawValue(MediaShelf shelf) {
    switch (shelf) {
        case MediaShelf::video: return "video";
        case MediaShelf::photo: return "photo";
        case MediaShelf::audio: return "audio";
        case MediaShelf::other: return "other";
    }
    // Reached only by a value outside the enumerators, which a cast can produce.
    return "other";
}

std::optional<MediaShelf> mediaShelfFromRaw(std::string_view raw) {
    for (const MediaShelf shelf : allMediaShelves())
        if (rawValue(shelf) == raw) return shelf;
    return std::nullopt;
}

}  // namespace kestrune
