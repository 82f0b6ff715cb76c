#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "KestruneCore/document/ProjectAnalysis.h"

namespace kestrune::PhraseBoxes {

/// Where a phrase stands among the words read on a picture, tolerating what text recognition gets wrong:
/// the phrase is split on spaces and every piece and word is compared upper-cased with only its letters,
/// digits and percent signs; a word matches a piece it equals, or one of four or more characters that it
/// begins with. Runs of consecutive matching words are found from the first word on without overlapping;
/// when there is none, a single piece of four or more characters matches every word containing it. Only
/// the longest runs count, and only when they cover at least 0.6 of the pieces. Each run gives its box
/// [x0, y0, x1, y1] over all corners of its words, in the words' pixels, in the order found. Never fails.
std::vector<std::vector<double>> find(std::string_view phrase, const std::vector<OCRWord>& words);

/// The text upper-cased (ASCII letters and the Latin-1 and Latin Extended-A letters with a simple
/// upper-case form) with everything but letters, digits and '%' left out. UTF-8 in and out.
std::string normalised(std::string_view text);

}  // namespace kestrune::PhraseBoxes
