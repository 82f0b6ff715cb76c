#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "KestruneCore/media/Bitmap.h"

namespace kestrune::ImageFile {

/// A bitmap as a one-image PNG file's bytes: 8-bit RGBA, alpha kept.
std::vector<std::uint8_t> encodePNG(const Bitmap& bitmap);

/// A bitmap as a baseline JFIF file's bytes (4:2:0, full-range BT.601 YCbCr, as JPEG files are). Pixels
/// that are not opaque are laid over black, since JPEG has no alpha. `quality` from 0 (smallest) to 1
/// (best) scales the quantisers as libjpeg's quality 0 to 100 does; values outside are clamped.
std::vector<std::uint8_t> encodeJPEG(const Bitmap& bitmap, double quality);

/// Write those bytes to `file`, replacing any file there. The file appears whole or not at all: the
/// bytes go to a new file beside it that is then renamed. MediaError when the bitmap is empty or its
/// pixels do not match its size, when the quality is not a number, or when the file cannot be written
/// (a missing folder, no permission, a full disk).
void writePNG(const Bitmap& bitmap, const std::filesystem::path& file);
void writeJPEG(const Bitmap& bitmap, const std::filesystem::path& file, double quality);

}  // namespace kestrune::ImageFile
