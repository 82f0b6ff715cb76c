#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "KestruneCore/media/Bitmap.h"
#include "KestruneCore/media/MediaShelf.h"

namespace kestrune::PhotoLoader {

/// A picture's size in pixels.
struct PixelSize {
    double width = 0;
    double height = 0;

    bool operator==(const PixelSize&) const = default;
};

/// The shelf of a file from its first bytes (at most 16 are read): JPEG, PNG, GIF, TIFF, WebP, HEIC
/// and AVIF are photo; WAV, AIFF, CAF, FLAC, MP3 with an ID3 tag and MP4 audio brands are audio; AVI
/// and other MP4 or QuickTime brands are video; PDF and ZIP are other. When the bytes do not decide
/// (a missing, short or unknown file), the file name's extension does: picture extensions give
/// photo, sound extensions audio, movie extensions video, and anything else other. Never fails.
MediaShelf kind(const std::filesystem::path& file);

/// The picture of a photo file (JPEG, PNG, HEIC/HEIF, AVIF, GIF, TIFF, WebP, and DNG whose main image
/// is a plain picture), turned upright by its orientation tag, scaled down so that its longer side is
/// at most `maxPixels` (never scaled up), in sRGB with straight alpha (opaque when the file has none).
/// Formats that can decode at a reduced size do so. None when the file cannot be read as such a
/// picture, is broken or cut short, is larger than MediaLimits allows, or `maxPixels` is below 1.
std::optional<Bitmap> thumbnail(const std::filesystem::path& file, int maxPixels);

/// The width and height of a photo file's picture as seen upright (the stored sides swapped when its
/// orientation turns it a quarter), read from its header alone. None as for thumbnail(), except that a
/// broken picture whose header reads still has a size.
std::optional<PixelSize> pixelSize(const std::filesystem::path& file);

/// The bitmap scaled so that its longer side is at most `maxPixels`: each side times maxPixels / the
/// longer side, cut to whole pixels (at least 1), resampled at high quality, with any transparency laid
/// over black and the result opaque. The same bitmap when it already fits, or when it or `maxPixels`
/// cannot be used (an empty or inconsistent bitmap, a maximum below 1).
Bitmap downscaled(const Bitmap& image, int maxPixels);

/// The JPEG bytes of thumbnail(file, maxPixels) at `quality` from 0 to 1 (clamped); none when there is
/// no thumbnail or the quality is not a number.
std::optional<std::vector<std::uint8_t>> jpegData(const std::filesystem::path& file, int maxPixels, double quality);

}  // namespace kestrune::PhotoLoader
