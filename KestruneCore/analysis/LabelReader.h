#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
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
/// ImageOrientation.h) and read by `engine`, as it stands and prepared for text over pictures, small type
/// scaled up first (PreparedTextReading.h, SmallTextReading.h), with boxes in
/// pixels of the frame; `width` and `height` are those of the upright picture, `t` is rounded to 1 ms and
/// `sharpness` to a whole number (both half away from zero). Never fails: a recognition that fails gives no
/// words.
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
std::vector<OCRWord> words(const std::vector<TextEngine::Line>& lines, std::int64_t width,
                           std::int64_t height);

/// A scanned frame: its time and its sharpness score.
struct Scan {
    double t = 0;
    double sharpness = 0;
    bool operator==(const Scan&) const = default;
};

/// The scan times of a clip of `duration` seconds: 0.2 + i × max(step, (duration − 0.3) ÷ 400) while below
/// duration − 0.1; none when duration − 0.1 is not above 0.2.
std::vector<double> scanTimes(double duration, double step);

/// The times to read, ascending: the scans ranked by sharpness (sharpest first, equal scores in scan
/// order), each taken while fewer than `count` are taken and none taken lies less than `spacing` seconds
/// from it.
std::vector<double> choose(const std::vector<Scan>& scans, int count, double spacing);

/// The text of the clip in `file`: the frames of scanTimes() are decoded within 0.1 s at no more than
/// 640 × 640 pixels and scored by Frames::sharpness; the choose() times are decoded again at full size
/// within 1/60 s and read by recognize() with `rotation`, each with the sharpness of the first chosen
/// scan within 0.01 s of it (0 if none). Frames in ascending time; frames that cannot be decoded are left
/// out, and a file that cannot be opened as a video gives none. When `stop` is requested the walk ends
/// early with what was read so far; the caller that stops discards it.
std::vector<LabelFrame> labels(TextEngine& engine, const std::filesystem::path& file, double duration,
                               double step, int count, double spacing, std::int64_t rotation,
                               std::stop_token stop = {});

/// The same, with the frames scored and read by `workers` workers at once, each reading with its own
/// engine from `engines` (see ParallelFrames.h); the result is the one-engine result.
std::vector<LabelFrame> labels(std::size_t workers,
                               const std::function<TextEngine&(std::size_t worker)>& engines,
                               const std::filesystem::path& file, double duration, double step, int count,
                               double spacing, std::int64_t rotation, std::stop_token stop = {});

/// The same with a fresh TesseractTextEngine (TextEngineError when it cannot be loaded).
std::vector<LabelFrame> labels(const std::filesystem::path& file, double duration, double step, int count,
                               double spacing, std::int64_t rotation);

/// Where `phrase` stands among the words read on a picture, tolerating what text recognition gets wrong.
/// The phrase is split into pieces at Unicode word boundaries (as words() splits a line; a percent sign
/// stays with the piece before it), and every piece and word is compared in its matchingForm(). A word
/// matches a piece it equals, or one of four or more characters that it begins with. Runs of consecutive
/// matching words are found from the first word on without overlapping; when there is none, a single piece
/// of four or more characters matches every word containing it. Only the longest runs count, and only when
/// they cover at least 0.6 of the pieces. Each run gives its box [x0, y0, x1, y1] over all corners of its
/// words, in the words' pixels, in the order found. Never fails; safe on any thread.
std::vector<std::vector<double>> findPhrase(std::string_view phrase, const std::vector<OCRWord>& words);

/// findPhrase() over the words of `frame`: every box.
std::vector<std::vector<double>> findPhrase(std::string_view phrase, const LabelFrame& frame);

/// findPhrase() over the words of `frame`: the first box, or none.
std::optional<std::vector<double>> findFirstPhrase(std::string_view phrase, const LabelFrame& frame);

/// The form in which phrases and words are compared (UTF-8): Unicode case folding with compatibility
/// forms unified ("ΟΔΟΣ" and "οδός" both give "οδοσ", "Straße" and "STRASSE" both "strasse", "ﬁ" gives
/// "fi"), accents and other diacritics left out, and only letters, digits, the marks that letters need
/// and '%' kept.
std::string matchingForm(std::string_view text);

}  // namespace LabelReader

}  // namespace kestrune
