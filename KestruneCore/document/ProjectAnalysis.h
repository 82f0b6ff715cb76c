#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KestruneCore/document/JSONPath.h"
#include "KestruneCore/document/MediaKind.h"
#include "KestruneCore/document/Moment.h"

namespace kestrune {

class JSONWriter;

// What the clip analysis learned about the clips of one project, stored as analysis.json. Every record is
// read strictly: a required key must be present, not null and of its type; an optional key may be missing
// or null (both absent) but must have its type when present; a failure anywhere fails the whole read.
// Undeclared keys are dropped. Writing emits keys in ascending byte order, optional keys only when set
// (never null), and refuses a number that is not finite (DocumentError).
// Times are seconds from the start of the clip, levels decibels, sizes and boxes pixels.

/// Technical facts of a media file.
struct MediaInfo {
    std::int64_t width = 0;            // as shown (turned by the track's transform); 0 without video
    std::int64_t height = 0;
    double fps = 0;                    // nominal frame rate; 0 for a picture or without video
    bool hdr = false;
    std::int64_t rotationDegrees = 0;  // 0..359
    std::string codec;                 // four-character code, "none", or a picture's extension
    std::int64_t audioChannels = 0;

    static MediaInfo read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const MediaInfo&) const = default;
};

/// Whether the faces in a video suggest that it is turned.
struct OrientationCheck {
    std::int64_t taggedDegrees = 0;         // the rotation the video track declares
    std::vector<double> faceRollsDegrees;   // roll of every confident face in the sampled frames
    std::int64_t suggestedExtraRotation = 0;  // 0, 90, 180 or 270

    static OrientationCheck read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const OrientationCheck&) const = default;
};

/// One thumbnail picture.
struct Thumbnail {
    double t = 0;
    std::string file;  // relative to the project folder: "thumbs/<id>_<tt.tt>.jpg"

    static Thumbnail read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const Thumbnail&) const = default;
};

/// Loudness of the clip's audio over time: one level per 10 ms window.
struct Envelope {
    double hop = 0.01;
    std::vector<float> db;

    static Envelope read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const Envelope&) const = default;
};

/// One stretch of speech.
struct SpeechChunk {
    double a = 0;
    double b = 0;
    std::optional<std::string> text;  // the transcript's words inside the chunk

    static SpeechChunk read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const SpeechChunk&) const = default;
};

/// A low point of the level inside a speech chunk, where a cut can fall between words.
struct Dip {
    double t = 0;
    float db = 0;

    static Dip read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const Dip&) const = default;
};

/// Where speech is and where it pauses.
struct PauseMap {
    float floorDb = 0;
    float thresholdDb = 0;
    double minPause = 0.18;
    std::vector<SpeechChunk> chunks;
    std::vector<Dip> dips;

    static PauseMap read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const PauseMap&) const = default;
};

/// One recognised word.
struct Word {
    std::string w;
    double a = 0;
    double b = 0;
    std::optional<float> conf;

    static Word read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& out) const;
    bool operator==(const Word&) const = default;
};

/// The words spoken in a clip, in ascending start time.
struct Transcript {
    std::string engine;
    std::string locale;
    std::vector<Word> words;

    /// The words joined with single spaces; empty without words.
    std::string text() const;

    static Transcript read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const Transcript&) const = default;
};

/// One sampled frame of a face track: the largest face's box, or `t` alone when no face was found.
struct FaceSample {
    double t = 0;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<double> w;
    std::optional<double> h;

    static FaceSample read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& out) const;
    bool operator==(const FaceSample&) const = default;
};

/// The largest face over the length of a video.
struct FaceTrack {
    double step = 0;
    std::int64_t frameWidth = 0;
    std::int64_t frameHeight = 0;
    std::vector<FaceSample> samples;

    static FaceTrack read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const FaceTrack&) const = default;
};

/// One word of on-screen text, with the corners of its box as [x, y].
struct OCRWord {
    std::string w;
    std::int64_t line = 0;
    float conf = 0;
    std::vector<double> tl;
    std::vector<double> tr;
    std::vector<double> bl;
    std::vector<double> br;

    static OCRWord read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& out) const;
    bool operator==(const OCRWord&) const = default;
};

/// The on-screen text of one frame.
struct LabelFrame {
    double t = 0;
    double sharpness = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<OCRWord> words;

    static LabelFrame read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const LabelFrame&) const = default;
};

/// One clip of the project: a video file, a picture or an audio file.
struct ClipAnalysis {
    std::string id;                       // the clip id
    std::string source;                   // the media file's name with its extension
    std::optional<MediaKind> kind;        // absent for a video
    double duration = 0;
    MediaInfo media;
    std::optional<OrientationCheck> orientation;
    std::optional<std::string> proxy;     // "proxies/<id>.mp4"
    std::vector<Thumbnail> thumbnails;
    std::optional<Envelope> envelope;
    std::optional<PauseMap> pauses;
    std::optional<Transcript> transcript;
    std::optional<FaceTrack> faces;
    std::vector<LabelFrame> labels;
    std::optional<std::vector<Moment>> moments;
    std::map<std::string, double> timings;  // seconds per analysis stage

    static ClipAnalysis read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const ClipAnalysis&) const = default;
};

/// The whole content of analysis.json.
struct ProjectAnalysis {
    using Clock = std::chrono::system_clock;

    std::int64_t version = 1;  // written back as read
    Clock::time_point createdAt;
    std::vector<ClipAnalysis> clips;

    /// The empty analysis: version 1, made now, no clips.
    ProjectAnalysis();
    ProjectAnalysis(std::int64_t version, Clock::time_point createdAt, std::vector<ClipAnalysis> clips);
    static ProjectAnalysis empty() { return ProjectAnalysis(); }

    /// Reads the text of analysis.json; DocumentError when any part of it does not read.
    static ProjectAnalysis parse(std::string_view text);
    /// The compact text with sorted keys; DocumentError for a number that is not finite.
    std::string text() const;

    static ProjectAnalysis read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const ProjectAnalysis&) const = default;
};

}  // namespace kestrune
