#pragma once

#include <vector>

#include "KestruneCore/analysis/TextEngine.h"

namespace kestrune {

/// Reading text over pictures. Captions and titles sit over busy footage, where the recogniser's own
/// binarisation loses the letters among the picture around them; but such text is drawn to stand out from
/// what lies next to it, light on dark or dark on light, often inside an outline. The picture is read as it
/// stands and twice prepared: grey, with the strokes narrower than a sixtieth of its shorter side raised
/// above their surroundings (light strokes, then dark ones: a morphological top-hat), and cut where the
/// raised picture's levels split best twice over (Otsu's threshold parts the flat picture from all that
/// is raised, a second one, over the raised levels, parts the photo's thin details from the strokes
/// raised most), so that the strokes come out black on white. Each of the three readings goes through SmallTextReading. Where lines of different readings
/// overlap, the better-scoring one is kept; a line of a prepared reading also needs a confidence of at
/// least minimumConfidence and a run of three letters or digits. Boxes are in pixels of the picture given.
namespace PreparedTextReading {

constexpr float minimumConfidence = 0.6f;
constexpr int minimumSide = 16;  // pictures smaller than this on a side are read as they stand only

/// The two prepared pictures of `upright`, of its size: light strokes, then dark strokes, each black on
/// white. None for a picture smaller than minimumSide on a side.
std::vector<Bitmap> prepared(const Bitmap& upright);

/// The lines of `readings` (readings of one picture, the first of it as it stands) with those that overlap
/// a line worth more left out (boxes that share a third of the smaller), ordered by their tops, then their
/// lefts. A line's worth is its confidence times its words (SmallTextReading::worth); lines of the later
/// readings count only when trusted as above; on a tie the earlier reading wins. When no line of a later
/// reading is kept, the first reading is returned as it is.
std::vector<TextEngine::Line> merged(const std::vector<std::vector<TextEngine::Line>>& readings);

/// The lines of `upright`, read as above by `engine`. Throws TextEngineError when recognition fails.
std::vector<TextEngine::Line> lines(TextEngine& engine, const Bitmap& upright);

}  // namespace PreparedTextReading

}  // namespace kestrune
