#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/render/ChunkPlan.h"
#include "KestruneCore/render/TimelineLookups.h"

namespace kestrune {

namespace ChunkedRender {

/// What identifies the contents of a media file without reading it: its size in bytes and its
/// modification time (in whatever fixed unit the caller keeps, e.g. nanoseconds since the epoch).
struct MediaStamp {
    std::uint64_t size = 0;
    std::int64_t modified = 0;

    bool operator==(const MediaStamp&) const = default;
};

/// The render settings and outside facts that a chunk's content depends on besides the document.
struct KeySettings {
    double scale = 1.0;
    std::int64_t bitrate = 0;
    std::string encoder;                       // names the encoder and its settings; another encoder misses
    std::map<std::string, MediaStamp> media;   // clip id -> stamp of its media file
    /// A freeze's `still.file` -> the stamp of the picture file the renderer reads for it; absent when it
    /// reads none (no such file, or one outside the project).
    std::map<std::string, MediaStamp> stillFiles;
};

/// The record as compact JSON with its keys sorted; empty when it cannot be written (a number that is not
/// finite).
std::string json(const EditDocument::Grade& record);
std::string json(const EditDocument::Move& record);
std::string json(const EditDocument::Transition& record);
std::string json(const EditDocument::Effect& record);
std::string json(const EditDocument::Frame& record);
std::string json(const EditDocument::BRoll& record);
std::string json(const EditDocument::Freeze& record);
std::string json(const EditDocument::TextBlock& record);

/// The settings line that starts every key text: canvas, frame rate, scale, bitrate, the key version with
/// the encoder, and the document's background, e.g. `1080x1920@30|k1.0|b16000000|v3|e"x264"|bg-`.
std::string settingsPrefix(const EditDocument& doc, const KeySettings& settings);

/// What the look draws at time t: the time, the document grade, the moves, transitions (with the picture a
/// cut transition blends from), effects and layer frames in force, the boxed b-rolls with their source
/// times, and the grade in force.
std::string lookKey(const TimelineLookups& lookups, double t);

/// Everything that frame `frame` shows: every picture it reads (TimelineLookups::reads: the freeze or the
/// main source, b-roll cards, the piece inside a layer frame, layer-frame grounds), the text blocks with
/// their animation state, the look (when the document has one or a cut-out is active) and the graphics key.
std::string frameKey(const TimelineLookups& lookups, std::int64_t frame, std::string_view graphics);

/// The settings prefix, the stamps of the media files and freeze picture files the chunk shows, then the
/// frame keys joined by line feeds. `graphicsKey` is called once per frame, in frame order.
std::string keyText(const TimelineLookups& lookups, const Chunk& chunk, const KeySettings& settings,
                    const std::function<std::string(std::int64_t)>& graphicsKey);

/// 24 lowercase hexadecimal digits: the first 12 bytes of the SHA-256 of the text.
std::string hashKey(std::string_view text);

/// hashKey(keyText(...)); also the chunk's file name without ".mp4".
std::string chunkKey(const TimelineLookups& lookups, const Chunk& chunk, const KeySettings& settings,
                     const std::function<std::string(std::int64_t)>& graphicsKey);

/// Everything that reaches the audio mix of `doc` (normalised with its photo freezes): the format's
/// duration, each piece's clip, times and gain, the whole audio plan (loudness settings, tracks, sounds),
/// the version of the mix and of the audio file, and for every clip of a piece or a track its media file's
/// name and stamp ("?" without one). A caption, a look or a crop leaves it unchanged.
std::string voiceKeyText(const EditDocument& doc, const std::map<std::string, std::filesystem::path>& media,
                         const std::map<std::string, MediaStamp>& stamps);

/// hashKey(voiceKeyText(...)); also the voice track's file name without ".m4a".
std::string voiceKey(const EditDocument& doc, const std::map<std::string, std::filesystem::path>& media,
                     const std::map<std::string, MediaStamp>& stamps);

}  // namespace ChunkedRender

}  // namespace kestrune
