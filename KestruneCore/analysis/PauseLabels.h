#pragma once

#include "KestruneCore/document/ProjectAnalysis.h"

namespace kestrune {

/// Writes the transcript's words into the speech chunks of `map`: each chunk's `text` becomes the words,
/// in transcript order, whose midpoint lies within the chunk widened by 0.05 s on both sides (ends
/// included), joined with single spaces; absent when no word lies there. A word may label two
/// neighbouring chunks. A map without chunks is left as it is.
void labelChunks(PauseMap& map, const Transcript& transcript);

}  // namespace kestrune
