#pragma once

#include <filesystem>
#include <memory>

#include "KestruneCore/media/Bitmap.h"

namespace kestrune {

/// Writes an animated GIF that repeats for ever: each picture gets a palette of its own (FFmpeg's
/// palettegen and paletteuse), pixels below half opacity become the transparent colour, and every frame is
/// shown for 100 ÷ fps hundredths of a second. Pictures are straight-alpha RGBA. Synchronous; one writer is
/// used from one thread.
class GifWriter {
public:
    /// Starts the GIF at `file` (created or replaced). RenderError "Couldn't write the GIF. (<reason>)" for
    /// sides outside 1 to 8192, a rate outside 1 to 100, or a file that cannot be written.
    GifWriter(const std::filesystem::path& file, int width, int height, int fps);
    ~GifWriter();
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;

    /// Adds the next picture. RenderError "Couldn't write frame <n>. (<reason>)".
    void appendFrame(const Bitmap& picture);
    /// Completes the file. RenderError "Couldn't finish the GIF. (<reason>)".
    void finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune
