#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "KestruneCore/document/EditDocument.h"

namespace kestrune::PieceBounds {

/// The document with every piece kept inside its clip, as a render needs it: `in` below 0 is raised to 0
/// and `out` past the clip's end lowered to it, by the clips' lengths in seconds in `durations` (a clip
/// missing there, a photo, keeps its times). RenderError naming the piece (by its place from 1 and its
/// clip) when it ends before it starts, or when it starts at or past its clip's end.
EditDocument fitted(const EditDocument& doc, const std::map<std::string, double>& durations);

/// `fitted` by the lengths of the pieces' media files (photos and files that cannot be read keep their
/// pieces' times; the render reports those itself).
EditDocument fittedToMedia(const EditDocument& doc, const std::map<std::string, std::filesystem::path>& media);

}  // namespace kestrune::PieceBounds
