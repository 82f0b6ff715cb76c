#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::ExploreSearch {

/// One user-perceived character (an extended grapheme cluster) in NFC, as UTF-8.
using Character = std::string;
using Characters = std::vector<Character>;

/// Whether an item described by `itemTexts` (its name, tagline, categories, ...) answers what the user
/// typed. Every query word must begin an item word, or, for query words of five characters or more, be
/// one typing error away from an item word of four or more (or from its start); else a small table of
/// related words may stand in for it ("chart" finds "bar chart"). Case is ignored with the full lower-case
/// mapping; characters are grapheme clusters compared under canonical equivalence; accents are not folded.
/// An empty query, or one of white space alone, matches everything. All texts are UTF-8; any thread.
bool exploreMatches(std::string_view query, const std::vector<std::string>& itemTexts);

/// The Levenshtein distance between two character sequences (no transposition step).
std::size_t editDistance(const Characters& a, const Characters& b);

/// The characters of UTF-8 text.
Characters characters(std::string_view text);

}  // namespace kestrune::ExploreSearch
