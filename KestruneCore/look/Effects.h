#pragma once

#include <optional>
#include <utility>

#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/image/Image.h"

namespace kestrune {

class ShapeMasks;

/// The timed effects of an edit document: short looks (a flash, a shake, a blur pulse, a strobe, letterbox
/// bars, a VHS look, a frosted glass panel, …) each active over a window of the output timeline, from ≤ t
/// < to. Frame composition applies them twice a frame: the effects marked `under` before the windowed
/// cards, the others on the finished frame.
///
/// The kinds: "flash", "leak", "shake", "blur", "glow", "rgb", "zoomBlur", "strobe", "bw", "tint", "grain",
/// "vhs", "letterbox" (also "bars"), "frame", "prism", "ribbed", "halftone", "kaleido", "iridescent" and
/// "glass"; any other kind is skipped. Everything time-dependent follows from the output time, so the same
/// frame always draws the same picture.
namespace Effects {

/// Where an effect stands at output time t: its progress p = (t − from) ÷ max(to − from, 0.001) and its
/// envelope sin(π·min(p, 1)), 0 at both ends of the window and 1 in the middle.
struct Timing {
    double progress = 0;
    double envelope = 0;
};

/// The effect's timing at t, or nothing when it is not active then (t outside from ≤ t < to, a window that
/// is empty or reversed, or a time that is not a number).
std::optional<Timing> timing(const EditDocument::Effect& effect, double t);

/// The camera-shake offset numbers of time t: r1 and r2, each in −1 … 1 and new with every 1/30 s.
std::pair<double, double> shakeNumbers(double t);

/// One effect applied to `image` (its extent is the canvas) at output time t and render scale `scale`, with
/// `formatWidth` the document's width in document pixels (for the glass panel's default width). `masks`
/// caches the glass panel's masks; without it they are drawn on every call. An inactive effect, an unknown
/// kind or an image without a finite, non-empty extent gives `image`.
Image apply(const EditDocument::Effect& effect, const Image& image, double t, double scale, double formatWidth,
            ShapeMasks* masks = nullptr);

}  // namespace Effects

/// The effects of `doc` active at t whose `under` (absent: false) equals `under`, applied one after another
/// in document order, each to the result of the ones before. Without effects the image comes back as it is.
Image applyEffects(const EditDocument& doc, const Image& image, double t, double scale, bool under,
                   ShapeMasks* masks = nullptr);

}  // namespace kestrune
