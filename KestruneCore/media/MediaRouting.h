#pragma once

#include <filesystem>

#include "KestruneCore/document/MediaKind.h"

namespace kestrune {

/// The kind of media the analysis and the renderer treat a file as. Picture and sound extensions give
/// photo and audio as mediaKind() does, without opening the file. Any other file is opened as media:
/// one with a sound track and no moving picture (a cover picture does not count) is audio, whatever
/// its extension says (.ogg, .opus, .mka, an audio-only .webm or .mp4); everything else is video,
/// including a file that cannot be opened, so that the video path reports why it cannot be read.
/// Never throws.
MediaKind probedKind(const std::filesystem::path& file);

}  // namespace kestrune
