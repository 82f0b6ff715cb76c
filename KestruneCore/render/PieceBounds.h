#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "KestruneCore/document/EditDocument.h"

namespace kestrune::PieceBounds {

/// The longest a piece of a photo is shown, in seconds: a photo has no end of its own.
inline constexpr double longestPhotoPiece = 600;

/// The document with every piece kept inside its clip, as a render needs it: `in` below 0 is raised to 0
/// and `out` past the clip's end lowered to it, by the clips' lengths in seconds in `durations`; a piece
/// of a clip in `photos` ends at most `longestPhotoPiece` after its `in`; any other clip missing from
/// `durations` keeps its times. RenderError naming the piece (by its place from 1 and its clip) when it
/// ends before it starts, or when it starts at or past its clip's end.
EditDocument fitted(const EditDocument& doc, const std::map<std::string, double>& durations,
                    const std::set<std::string>& photos = {});

/// `fitted` by the lengths of the pieces' media files (files that cannot be read keep their pieces' times;
/// the render reports those itself).
EditDocument fittedToMedia(const EditDocument& doc, const std::map<std::string, std::filesystem::path>& media);

}  // namespace kestrune::PieceBounds
