#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/media/Bitmap.h"
#include "KestruneCore/render/RenderOptions.h"
#include "KestruneCore/render/RenderReport.h"

namespace kestrune {

/// What turns an edit document into a movie, one output frame at a time: the renderer that the chunked
/// render drives for every chunk it has to make. One renderer serves one render at a time; a chunked render
/// makes one renderer per lane, so different renderers of the same document render at once on different
/// threads.
class FrameRenderer {
public:
    /// Captured graphics for a document time, drawn over the frame (`overlay`) or behind the person
    /// (`overlayBehind`); none when nothing is drawn at that time. May throw; the render then fails with
    /// that error. Called on the rendering thread, once per output frame.
    using Overlay = std::function<std::optional<Bitmap>(double t)>;
    /// Called with the fraction 0..1 of a render done.
    using Progress = std::function<void(double fraction)>;
    /// Asked on the rendering thread before each output frame.
    using Abandoned = std::function<bool()>;

    virtual ~FrameRenderer() = default;

    /// Set by the caller before a render when the edit has captured graphics; the render only reads them.
    Overlay overlay;
    Overlay overlayBehind;
    /// Set by the caller to end a render part way (the program is quitting): once it gives true, the render
    /// writes no more and throws RenderError "the render was stopped", leaving its output unfinished. None:
    /// the render runs to its end.
    Abandoned abandoned;

    /// Names the encoder and the settings that decide the bytes of the movies this renderer writes (for
    /// example the codec library, its version and its options). A chunk made by a renderer whose tag differs
    /// is never reused, so that chunks of different encoders are never joined into one movie.
    virtual std::string encoder() const = 0;

    /// The picture file that a freeze's `still.file` names, as this renderer reads it; none when it reads
    /// no file for that name (this one reads none at all). Its stamp enters the keys of the chunks that show
    /// it.
    virtual std::optional<std::filesystem::path> stillFile(const std::string& file) const {
        (void)file;
        return std::nullopt;
    }

    /// Begins reading, on a thread of its own, the sources of the first frame of `options`' span, so that a
    /// render of that span called next starts drawing sooner; what it draws stays the same. Errors wait for
    /// the render, which meets them again. This one reads nothing ahead.
    virtual void readAhead(const RenderOptions& options) { (void)options; }

    /// Writes the movie of `options`' span of the document to `output` (MPEG-4; an earlier file there is
    /// replaced): exactly round((end - start) x fps) frames, frame i showing document time start + i / fps
    /// and presented at i / fps, and the mixed sound when `options.audio` is on. Returns what it did, with
    /// the seconds per stage in `stageSeconds`. Throws RenderError or the error of what failed.
    virtual RenderReport render(const std::filesystem::path& output, const RenderOptions& options,
                                const Progress& progress = {}) = 0;
};

/// Makes a frame renderer for a document (normalised with its photo freezes) and the media files of its
/// clips (clip id -> file). The chunked render calls it from several threads at once.
using FrameRendererFactory = std::function<std::unique_ptr<FrameRenderer>(
    const EditDocument& doc, const std::map<std::string, std::filesystem::path>& media)>;

}  // namespace kestrune
