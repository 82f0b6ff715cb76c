#pragma once

#include <filesystem>
#include <memory>

#include "KestruneCore/media/PictureFileWriter.h"

namespace kestrune {

/// Writes a QuickTime movie that keeps the pictures' transparency: ProRes 4444 with a 16-bit alpha
/// channel (10-bit 4:4:4 colour with alpha), BT.709 tags, no sound.
class AlphaMovieWriter : public PictureFileWriter {
public:
    /// Starts the movie at `file` (created or replaced). RenderError "Couldn't start the video. (<reason>)"
    /// for sides outside 2 to 8192 (or odd), a rate outside 1 to 240, or a file that cannot be written.
    AlphaMovieWriter(const std::filesystem::path& file, int width, int height, int fps);
    ~AlphaMovieWriter() override;

    /// Encodes the next picture, shown for 1 ÷ fps. RenderError "Couldn't write frame <n>. (<reason>)" for a
    /// picture of another size or an encoder failure.
    void appendFrame(const Bitmap& picture) override;
    /// Completes the file. RenderError "Couldn't finish the video. (<reason>)".
    void finish() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune
