#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KestruneCore/document/Grade.h"
#include "KestruneCore/document/JSONPath.h"
#include "KestruneCore/document/LookRecords.h"

namespace kestrune {

class JSONWriter;

namespace edit {

// The timeline records of the edit document. Each is a JSON object read strictly: a required key must be
// present, not null and of its type; an optional key may be missing or null (both absent) but must have its
// type when present. Undeclared keys are dropped. Writing emits keys in ascending byte order, optional keys
// only when set. Times: `in`/`out`/`srcIn`/`t` are seconds in the source clip, everything else seconds on the
// output timeline; a window `from`..`to` is active for from <= t < to.

/// A stretch of a source clip in the cut, in play order; it lasts `out` - `in` on the output timeline.
struct Piece {
    std::string clip;
    double in = 0;                      // seconds in the clip
    double out = 0;
    std::optional<Rect> crop;           // source pixels that fill the frame; absent: centred, output aspect
    std::optional<double> gainDb;       // added to the clip's levelling gain; absent: 0
    std::optional<Grade> grade;         // laid knob by knob over the document's grade

    static Piece read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const Piece&) const = default;
};

/// A clip or photo laid over the cut from `from` to `to`. Without a `box` and with `layout` absent or
/// "full" it is full-screen and replaces the main picture; otherwise it is boxed.
struct BRoll {
    std::string clip;
    double srcIn = 0;                   // seconds in the clip at `from`
    double from = 0;
    double to = 0;
    std::optional<Rect> crop;
    std::optional<std::string> layout;  // named placement; absent: "full" unless `box` is set
    std::optional<Rect> box;            // placement in output pixels; wins over `layout`
    std::optional<double> radius;
    std::optional<Border> border;
    std::optional<bool> shadow;
    std::optional<double> tilt;
    std::optional<std::vector<double>> zoom;
    std::optional<Grade> grade;
    std::optional<LayerMotion> enter;
    std::optional<LayerMotion> exit;
    std::optional<std::string> shape;
    std::optional<std::vector<Backing>> backing;
    std::optional<std::string> under;
    std::optional<bool> glass;
    std::optional<bool> sticker;
    std::optional<std::int64_t> trail;

    static BRoll read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const BRoll&) const = default;
};

/// The picture a freeze holds: the photo named by `clip`, else the picture file `file`, else the frame of
/// `clip` at `t` (0 when absent). Every key is optional.
struct Still {
    std::optional<std::string> clip;
    std::optional<double> t;
    std::optional<std::string> file;

    static Still read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const Still&) const = default;
};

/// Where a still sits in the output frame: its top-left corner in output pixels, and output pixels per
/// still pixel.
struct Camera {
    double x = 0;
    double y = 0;
    double scale = 0;

    static Camera read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const Camera&) const = default;
};

/// A mark drawn on a freeze's still. Every key is optional; `kind` reads as marker when missing and is
/// always written. `words` is lenient: a string, or an array of strings joined with single spaces; any
/// other value reads as no words.
struct Highlight {
    enum class Kind { oval, marker };

    /// The kind named by its raw string ("oval", "marker"); no value for any other string.
    static std::optional<Kind> kindFromRaw(std::string_view raw);
    static std::string_view rawValue(Kind kind);

    Kind kind = Kind::marker;
    std::optional<double> at;                  // output time the mark starts; absent: the freeze's from + 0.3
    std::optional<std::vector<double>> box;    // [x0, y0, x1, y1] in still pixels
    std::optional<std::string> words;          // printed words to find when there is no box
    std::optional<std::vector<double>> near;   // [x, y] in still pixels: which of several places to mark

    static Highlight read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const Highlight&) const = default;
};

/// A still picture held on screen over `from`..`to`, with marks and a slow camera.
struct Freeze {
    Still still;
    double from = 0;
    double to = 0;
    std::vector<Highlight> highlights;   // always written, also when empty
    std::optional<Camera> cameraFrom;    // the two cameras are used only when both are set
    std::optional<Camera> cameraTo;
    std::optional<double> focusY;        // absent: 760/1920 of the output height
    std::optional<double> pushIn;        // absent: 0.07
    std::optional<bool> photo;           // true: the freeze shows a photo

    static Freeze read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const Freeze&) const = default;
};

/// Lines of text shown centred over the video, one light box per line.
struct TextBlock {
    std::vector<std::string> lines;
    double size = 0;                  // font size, output pixels
    double top = 0;                   // top of the first line's box, output pixels from the top
    double from = 0;
    double to = 0;
    std::optional<double> delay;      // seconds after `from` before the block shows; absent: 0

    static TextBlock read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const TextBlock&) const = default;
};

/// A window of the person cut-out.
struct Span {
    double from = 0;
    double to = 0;
    std::optional<bool> person;       // absent: true

    static Span read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const Span&) const = default;
};

}  // namespace edit

}  // namespace kestrune
