#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "KestruneCore/media/Bitmap.h"

namespace kestrune {

/// A file written picture by picture (an animated GIF, a movie that keeps transparency): straight-alpha
/// RGBA pictures of the file's size, each shown for 1 ÷ fps, then `finish`. Synchronous; one writer is used
/// from one thread.
class PictureFileWriter {
public:
    virtual ~PictureFileWriter() = default;
    PictureFileWriter(const PictureFileWriter&) = delete;
    PictureFileWriter& operator=(const PictureFileWriter&) = delete;

    /// Adds the next picture. RenderError "Couldn't write frame <n>. (<reason>)".
    virtual void appendFrame(const Bitmap& picture) = 0;
    /// Completes the file. RenderError with the format's sentence.
    virtual void finish() = 0;

protected:
    PictureFileWriter() = default;

    /// Why `picture` can't be a frame of a `file` ("movie", "GIF") of width × height, or none when it can:
    /// "the picture is 4x4, the GIF 2x2".
    static std::optional<std::string> sizeMismatch(const Bitmap& picture, int width, int height,
                                                   const char* file) {
        if (picture.width == width && picture.height == height &&
            picture.rgba.size() == std::size_t(width) * std::size_t(height) * 4)
            return std::nullopt;
        return "the picture is " + std::to_string(picture.width) + "x" + std::to_string(picture.height) +
               ", the " + file + " " + std::to_string(width) + "x" + std::to_string(height);
    }
};

}  // namespace kestrune
