#pragma once

#include <atomic>
#include <memory>

#include "KestruneCore/media/Bitmap.h"
#include "KestruneCore/media/WorkerThread.h"
#include "KestruneCore/render/BeforeAfterStill.h"

namespace kestrune {

class DecodedFrames;

/// Renders the two frames of a before-and-after still of one moment: the unchanged frame on a helper
/// thread while the calling thread renders the changed one, so that the pair takes about as long as the
/// slower of the two. The helper is one long-lived thread, so its image context is made once; while it
/// renders another pair's frame, the calling thread renders both frames itself, one after the other (at
/// most two frames of one pair are under way at once). The two renderers share the pictures read of the
/// footage. Safe to use from several threads.
class BeforeAfterRender {
public:
    struct Pair {
        std::shared_ptr<const Bitmap> before;
        Bitmap after;
    };
    /// The still, the pictures read of its footage that both renderers share, and `known`: the unchanged
    /// frame already made of the same edit, moment and scale (only the changed one is rendered then).
    struct Request {
        BeforeAfterStill still;
        std::shared_ptr<DecodedFrames> decoded;
        std::shared_ptr<const Bitmap> known;
    };

    BeforeAfterRender();
    ~BeforeAfterRender();

    /// Both frames. What a render throws comes through, the unchanged frame's error first (as if it had
    /// been rendered first), once both have ended.
    Pair render(const Request& request);

private:
    std::atomic<bool> helperBusy_{false};
    WorkerThread helper_;
};

}  // namespace kestrune
