#pragma once

// Inside the picture cut-outs only: what the crop and the cut share.

#include "Kestrune/link/CollagePieces.h"
#include "KestruneCore/media/Bitmap.h"

#include <filesystem>
#include <string>

namespace kestrune::CollagePieces {

/// Boxes narrower or lower than this (after clipping) are refused.
constexpr int smallestBox = 8;

/// The upright picture (its orientation tag applied); CollageError "couldn't open the picture" when it
/// can't be decoded or is over 16384 px on a side.
Bitmap openPicture(const std::filesystem::path& file, int maxSide = 16384);
/// "W×H".
std::string sizeText(int width, int height);
/// The pixels of `r`, which lies inside the picture.
Bitmap cropped(const Bitmap& picture, const PixelRect& r);

}  // namespace kestrune::CollagePieces
