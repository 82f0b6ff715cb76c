#pragma once

#include <cstdint>
#include <vector>

#include "KestruneCore/analysis/ImageOrientation.h"
#include "KestruneCore/analysis/TextEngine.h"
#include "KestruneCore/document/ProjectAnalysis.h"
#include "KestruneCore/media/Bitmap.h"

namespace kestrune {

/// Reading the text visible in a frame: every word with the index of its line, the line's confidence and
/// the four corners of its box in pixels of the frame as read (turned upright by the rotation).
namespace LabelReader {

/// The frame's text. The picture is turned upright by `rotation` (whole degrees clockwise, see
/// ImageOrientation.h) and read by `engine`; `width` and `height` are those of the upright picture, `t` is
/// rounded to 1 ms and `sharpness` to a whole number (both half away from zero). Never fails: a
/// recognition that fails gives no words.
LabelFrame recognize(TextEngine& engine, const Bitmap& image, std::int64_t rotation, double t, double sharpness);

/// The same operation under the name that outside callers use.
LabelFrame read(TextEngine& engine, const Bitmap& image, std::int64_t rotation, double t, double sharpness);

/// The orientation in which a picture turned by `rotation` is read: 90 right, 180 down, 270 left, else up.
ImageOrientation orientation(std::int64_t rotation);

/// The words of the engine's lines, line by line and in reading order within a line. A line's text is
/// split into words as Unicode word boundaries split it, without surrounding punctuation or spaces; each
/// word gets `line` = the index of its line among all lines (lines without a reading or without words
/// count too), the line's confidence, and the corners of the smallest box around its characters' boxes,
/// kept inside `width` × `height`. A word none of whose characters has a box is dropped.
std::vector<OCRWord> words(const std::vector<TextEngine::Line>& lines, std::int64_t width, std::int64_t height);

}  // namespace LabelReader

}  // namespace kestrune
