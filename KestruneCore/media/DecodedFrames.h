#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "KestruneCore/media/Bitmap.h"
#include "KestruneCore/media/MediaProbe.h"
#include "KestruneCore/media/SequentialReader.h"

namespace kestrune {

/// Pictures already read from media files, kept for renders that ask for the same one again: a preview
/// that draws one moment over and over with another background, or the two renderers of a before-and-after
/// still. A picture is found again by its file, the file's size and modification time (a file written since
/// is read anew), its composition and its exact time. The kept pictures take at most `maxBytes`; the least
/// recently used goes first, and a picture bigger than that is handed out but not kept. Safe to share
/// between threads; a read runs outside the lock, and a thread asking for a picture that another is
/// reading waits for that read instead of reading it too (a read made ahead, while the preview waits for
/// its last change, is thus picked up by the render that follows).
class DecodedFrames {
public:
    using Reader = std::function<Bitmap(const std::filesystem::path& file, const SDRComposition& composition,
                                        double time)>;

    /// The decoder threads of a picture read for a still someone waits for. One picture from its key frame
    /// on gains nothing from more (the decoder's frame threads run ahead of the picture asked for), and
    /// every decoding thread holds pictures and memory of its own: on 8 processors, two threads read a
    /// 1080x1920 picture half a second past its key frame as fast as eight and with about 100 MB less.
    static constexpr int stillDecoderThreads = 2;

    /// `read` reads a picture that is not kept (none: `oneFrame` decoding on `stillDecoderThreads`).
    explicit DecodedFrames(std::size_t maxBytes = 32u << 20, Reader read = nullptr);
    ~DecodedFrames();

    /// The picture of `file` at `time` as `composition` makes it: the kept one, else read and kept. What the
    /// read throws comes through, and nothing is kept for it.
    Bitmap frame(const std::filesystem::path& file, const SDRComposition& composition, double time);

    /// The facts of `file` (MediaProbe::probe), kept while the file stays as it was: the renderers of one
    /// preview need its picture size, and each would otherwise open the file to learn it. What the probe
    /// throws comes through, and nothing is kept for it.
    MediaProbe::Result probe(const std::filesystem::path& file);

    /// How many pictures are kept, and their bytes.
    std::size_t size() const;
    std::size_t bytes() const;

private:
    struct Entry;
    struct Reading;
    struct Probed;
    const std::size_t maxBytes_;
    Reader read_;
    mutable std::mutex mutex_;
    std::list<Entry> entries_;  // most recently used first
    std::list<std::shared_ptr<Reading>> readings_;  // reads under way
    std::list<Probed> probed_;                      // most recently probed first
    std::size_t bytes_ = 0;
};

}  // namespace kestrune
