#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "KestruneCore/document/AudioPlan.h"
#include "KestruneCore/document/Grade.h"
#include "KestruneCore/document/JSONPath.h"
#include "KestruneCore/document/LookRecords.h"
#include "KestruneCore/document/TimelineRecords.h"

namespace kestrune {

class JSONWriter;

/// The whole edit of one video: the cut, what lies over it, the audio plan and the look. Read leniently at
/// the top level (every key optional; missing or null takes its default; a present value must have its
/// type), strictly inside the nested records; a `motion` that does not read is dropped. Written with its
/// 13 lists and members always and the 7 optional members only when set, keys sorted.
/// A default-constructed document is the default document: what reading `{}` gives.
struct EditDocument {
    using Piece = edit::Piece;
    using BRoll = edit::BRoll;
    using Still = edit::Still;
    using Camera = edit::Camera;
    using Highlight = edit::Highlight;
    using Freeze = edit::Freeze;
    using TextBlock = edit::TextBlock;
    using Span = edit::Span;
    using AudioPlan = edit::AudioPlan;
    using AudioTrack = edit::AudioTrack;
    using Sound = edit::Sound;
    using Rect = edit::Rect;
    using Move = edit::Move;
    using Transition = edit::Transition;
    using Effect = edit::Effect;
    using LayerMotion = edit::LayerMotion;
    using Border = edit::Border;
    using Backing = edit::Backing;
    using Frame = edit::Frame;
    using Grade = edit::Grade;

    /// Size and frame rate of the output. `w` and `h` are read as stand-ins for a missing `width` and
    /// `height`; only the long names are written.
    struct Format {
        std::int64_t width = 1080;
        std::int64_t height = 1920;
        std::int64_t fps = 30;

        static Format read(const nlohmann::json& value, const JSONPath& path);
        void write(JSONWriter& w) const;
        bool operator==(const Format&) const = default;
    };

    /// Per-clip options, keyed by clip id in `clips`.
    struct ClipOptions {
        std::optional<std::int64_t> rotate;  // extra rotation of the clip's pictures, degrees

        static ClipOptions read(const nlohmann::json& value, const JSONPath& path);
        void write(JSONWriter& w) const;
        bool operator==(const ClipOptions&) const = default;
    };

    /// The HTML page of animated graphics drawn with the video.
    struct GraphicsPage {
        std::string html;

        static GraphicsPage read(const nlohmann::json& value, const JSONPath& path);
        void write(JSONWriter& w) const;
        bool operator==(const GraphicsPage&) const = default;
    };

    /// The free-form motion document, kept as compact JSON text (every "/" escaped, so that the text can
    /// sit inside a script element) with the few figures the program itself needs.
    struct MotionDoc {
        std::string json = "{}";
        std::int64_t core = 1;            // the object's `core`, cut to an integer; 1 when missing or not a number
        std::set<std::string> behind;     // ids of the items drawn behind the person
        std::int64_t itemCount = 0;       // entries of `items`; 0 unless it is an array of objects

        /// Motion text to a motion document. Fails with DocumentError on bad JSON, and with an empty
        /// coding path and "motion isn't an object" when the top value is not an object.
        static MotionDoc parse(std::string_view text);
        /// A member value: any JSON, turned into the writer's compact text and parsed as above.
        static MotionDoc read(const nlohmann::json& value, const JSONPath& path);
        /// Writes the object itself (not a string); fails when `json` is not valid JSON.
        void write(JSONWriter& w) const;
        bool operator==(const MotionDoc&) const = default;
    };

    std::int64_t version = 1;
    Format format;
    std::map<std::string, ClipOptions> clips;
    std::vector<Piece> pieces;
    std::vector<BRoll> broll;
    std::vector<Freeze> freezes;
    std::vector<TextBlock> texts;
    AudioPlan audio;
    std::optional<double> length;            // length of a video without pieces
    std::optional<std::int64_t> motionBlur;  // sub-frame samples per output frame for captured graphics
    std::optional<GraphicsPage> graphics;
    std::optional<MotionDoc> motion;
    std::vector<Move> moves;
    std::vector<Transition> transitions;
    std::optional<Grade> grade;
    std::vector<Effect> effects;
    std::vector<Frame> frames;
    std::vector<Span> cutouts;
    std::optional<std::string> style;        // carried and written back unchanged
    std::optional<std::string> background;   // how the canvas behind an uncovering picture is filled

    /// Reads a document; DocumentError naming the first key that fails.
    static EditDocument read(const nlohmann::json& value);
    /// Parses JSON text and reads it.
    static EditDocument parse(std::string_view text);
    void write(JSONWriter& w) const;
    /// The compact text with sorted keys.
    std::string text() const;

    /// Length of the output in seconds: the sum of the pieces' lengths, or, with no pieces, `length` when
    /// it is set and not negative, otherwise 0.
    double duration() const;
    /// Start of each piece on the output timeline, in piece order.
    std::vector<double> pieceStarts() const;

    /// A copy whose `freezes` gain a photo freeze for every photo piece and every full-screen photo b-roll
    /// that is not already covered by one. `media` maps clip ids to their files; a clip is a photo by its
    /// file's extension. Applied to its own result it adds nothing.
    EditDocument withPhotoFreezes(const std::map<std::string, std::filesystem::path>& media) const;

    bool operator==(const EditDocument&) const = default;
};

}  // namespace kestrune
