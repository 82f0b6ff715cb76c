#pragma once

#include <optional>
#include <vector>

#include "KestruneCore/analysis/TextEngine.h"

namespace kestrune {

/// Reading small type. Tesseract's page segmentation loses words under about 20 pixels high (frames of
/// captions, labels and screens filmed from afar): a picture whose first reading has words of a median
/// height under 20 pixels is read again scaled up twice (bicubic; only while the scaled picture stays within
/// 4096 pixels a side), and the reading with the greater sum of line confidence × words in the line is
/// kept (the first on a tie). A first reading without words is kept as it is, so that frames without text
/// cost one reading. Boxes are always in pixels of the picture given.
namespace SmallTextReading {

constexpr double smallCharacterHeight = 13;
constexpr int factor = 2;
constexpr int maxScaledSide = 4096;

/// The lines of `upright`, read as above by `engine`. Throws TextEngineError when recognition fails.
std::vector<TextEngine::Line> lines(TextEngine& engine, const Bitmap& upright);

/// The median height in pixels of the boxes of a reading's characters (lines of small type that the
/// segmentation runs together make words of several lines, but their characters keep their size); none
/// without boxes.
std::optional<double> medianHeight(const std::vector<TextEngine::Line>& lines);

/// What a reading is worth: the sum over its lines of the line's confidence times its words.
double worth(const std::vector<TextEngine::Line>& lines);

}  // namespace SmallTextReading

}  // namespace kestrune
