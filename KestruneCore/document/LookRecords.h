#pragma once

// The small look records of the edit document: rectangles, camera moves, transitions, timed effects,
// layer frames and the parts of layers (enter and exit motion, border, backing cards). They only carry
// values; defaults named in the comments are applied by their readers at the moment of use, never when
// the records are read. Names that no reader knows stay as they are and are written back unchanged.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "KestruneCore/document/JSONPath.h"

namespace kestrune {

class JSONWriter;

namespace edit {

/// A rectangle: source pixels for a `crop`, output pixels for a `box`.
struct Rect {
    double x = 0, y = 0, w = 0, h = 0;

    static Rect read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const Rect&) const = default;
};

/// A camera move over the main picture, active from `from` to `to` (exclusive).
struct Move {
    double from = 0;
    double to = 0;
    std::optional<std::vector<double>> zoom;    // keyframes of the scale; absent or empty: 1
    std::optional<std::vector<double>> x;       // keyframes of the shift, fraction of the width; absent: 0
    std::optional<std::vector<double>> y;       // keyframes of the shift, fraction of the height; absent: 0
    std::optional<std::vector<double>> rot;     // keyframes of the rotation, degrees clockwise; absent: 0
    std::optional<std::string> ease;            // easing name; absent: "inOut"
    std::optional<std::vector<double>> focus;   // [x, y] fractions; one value: y = 0.4; absent: [0.5, 0.4]

    static Move read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const Move&) const = default;
};

/// A transition that dresses the cut at `at`.
struct Transition {
    double at = 0;
    std::string kind;
    std::optional<double> dur;          // seconds; absent: 0.3; never below 0.04
    std::optional<std::string> dir;     // "left", "right", "up", "down"
    std::optional<std::string> color;   // colour string
    std::optional<bool> over;           // true: second pass, over the composed frame

    static Transition read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const Transition&) const = default;
};

/// A timed effect, active from `from` to `to` (exclusive).
struct Effect {
    std::string kind;
    double from = 0;
    double to = 0;
    std::optional<double> amount;        // strength; absent: 1
    std::optional<std::string> color;    // colour string
    std::optional<std::string> style;    // variant of the kind
    std::optional<bool> under;           // true: applied before the b-roll layers
    std::optional<std::int64_t> count;   // whole-number parameter of some kinds
    std::optional<Rect> box;             // area in output pixels
    std::optional<double> radius;        // corner radius of the area, pixels

    static Effect read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const Effect&) const = default;
};

/// How a layer (a frame or a b-roll) comes in or goes out.
struct LayerMotion {
    std::string kind;
    std::optional<std::string> dir;     // "left", "right", "up", "down"
    std::optional<double> dur;          // seconds; absent: 0.35 for a frame, 0.3 for a b-roll
    std::optional<double> delay;        // enter only: seconds after the layer's start; absent: 0

    static LayerMotion read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const LayerMotion&) const = default;
};

/// An outline around a layer.
struct Border {
    double width = 0;                   // pixels; 0 or less draws none
    std::optional<std::string> color;   // colour string; absent or not a colour: white

    static Border read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const Border&) const = default;
};

/// A coloured card drawn behind a b-roll.
struct Backing {
    std::string color;                           // colour string; not a colour: white
    std::optional<std::vector<double>> offset;   // [dx, dy] pixels; one value for both; absent: [18, 18]
    std::optional<double> tilt;                  // degrees about the b-roll's centre

    static Backing read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const Backing&) const = default;
};

/// A layer frame: the video picture shown inside a shaped, decorated box, active from `from` to `to`.
struct Frame {
    double from = 0;
    double to = 0;
    Rect box;                                    // output pixels
    std::optional<std::string> shape;            // outline name; absent: a rectangle
    std::optional<double> radius;                // corner radius; absent: 70 for a "phone" device, else 0
    std::optional<Border> border;
    std::optional<bool> shadow;
    std::optional<double> tilt;                  // degrees about the centre
    std::optional<std::string> background;       // fill behind the picture
    std::optional<std::string> image;            // clip id of a picture that fills the background
    std::optional<std::string> pattern;          // pattern over the background
    std::optional<std::string> patternColor;     // colour string; absent: black at alpha 0.12
    std::optional<std::vector<double>> zoom;     // keyframes (linear) of an extra scale; absent or empty: 1
    std::optional<LayerMotion> enter;
    std::optional<LayerMotion> exit;
    std::optional<bool> cutout;                  // true: the person is cut out over the background
    std::optional<bool> overBroll;               // false: hidden while a full-screen b-roll shows
    std::optional<double> opacity;               // 0…1; absent: 1
    std::optional<std::string> device;           // "phone" or "window" chrome
    std::optional<std::vector<double>> focus;    // [x, y] fractions placed at the box centre

    static Frame read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const Frame&) const = default;
};

}  // namespace edit

}  // namespace kestrune
