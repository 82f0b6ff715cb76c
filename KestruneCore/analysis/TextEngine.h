#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "KestruneCore/media/Bitmap.h"

namespace kestrune {

/// A text recogniser that the label reader drives: it finds the lines of text on an upright picture and
/// gives, for each line, its best reading as a run of characters with their boxes. The label reader does
/// the rest (word splitting, corners, the turn of the picture, rounding), so another recogniser can take
/// this one's place.
class TextEngine {
public:
    /// A box in pixels of the picture read: origin top left, y downwards, right and bottom exclusive.
    struct Box {
        int left = 0;
        int top = 0;
        int right = 0;
        int bottom = 0;

        bool operator==(const Box&) const = default;
    };

    /// One character of a line's reading (UTF-8; one code point or a short cluster) and its box; none for
    /// a character that has no place of its own, such as the space between two words.
    struct Glyph {
        std::string text;
        std::optional<Box> box;

        bool operator==(const Glyph&) const = default;
    };

    /// The best reading of one line: its characters in reading order and its confidence from 0 to 1.
    struct Reading {
        std::vector<Glyph> glyphs;
        float confidence = 0;

        bool operator==(const Reading&) const = default;
    };

    /// One line found on the picture; no reading when the recogniser found the line but could not read it.
    struct Line {
        std::optional<Reading> reading;

        bool operator==(const Line&) const = default;
    };

    virtual ~TextEngine() = default;

    /// The lines of text on `upright`, in the recogniser's order (top to bottom, then left to right for
    /// separate blocks). A picture without text gives no lines. Throws TextEngineError when recognition
    /// fails.
    virtual std::vector<Line> lines(const Bitmap& upright) = 0;
};

/// A text recogniser that cannot be loaded (its language data is missing or broken) or that fails.
class TextEngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace kestrune
