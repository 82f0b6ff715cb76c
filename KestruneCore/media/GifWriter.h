#pragma once

#include <filesystem>
#include <memory>

#include "KestruneCore/media/PictureFileWriter.h"

namespace kestrune {

/// Writes an animated GIF that repeats for ever: each picture gets a palette of its own (FFmpeg's
/// palettegen and paletteuse), pixels below half opacity become the transparent colour, and every frame is
/// shown for 100 ÷ fps hundredths of a second.
class GifWriter : public PictureFileWriter {
public:
    /// Starts the GIF at `file` (created or replaced). RenderError "Couldn't write the GIF. (<reason>)" for
    /// sides outside 1 to 8192, a rate outside 1 to 100, or a file that cannot be written.
    GifWriter(const std::filesystem::path& file, int width, int height, int fps);
    ~GifWriter() override;

    /// Adds the next picture. RenderError "Couldn't write frame <n>. (<reason>)".
    void appendFrame(const Bitmap& picture) override;
    /// Completes the file. RenderError "Couldn't finish the GIF. (<reason>)".
    void finish() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune
