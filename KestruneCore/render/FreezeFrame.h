#pragma once

#include <optional>
#include <vector>

#include "KestruneCore/image/Graphics.h"
#include "KestruneCore/image/Image.h"
#include "KestruneCore/media/YuvFrame.h"
#include "KestruneCore/render/PlainFrame.h"

namespace kestrune {

namespace GradedFrame {
struct Look;
}

/// Freeze frames drawn on the processor, as the image engine composes them: the still, scaled and moved by
/// its camera, sampled bilinearly in linear light (premultiplied, clear beyond its edges) over its blurred
/// backdrop, the marker highlights multiplied over it, the oval rings laid over it (resampled to their
/// place the same way), all of it over the canvas colour; then encoded as 8-bit BT.709, the text cards and
/// graphics laid over as on plain frames, and converted to 4:2:0, band by band on several threads.
namespace FreezeFrame {

/// One highlight of a freeze as it shows at one time: a marker's rectangle (image space, y up, edges off
/// whole pixels covered in part), multiplied over the picture, or an oval ring's picture (sRGB, straight
/// alpha) moved to its place, laid over it.
struct Mark {
    bool oval = false;
    ImageRect area;
    Image ring;
};

/// The marker's yellow (255, 224, 75) at 0.6, as an sRGB colour of alpha 0.6.
const ImageColour& markerColour();

/// Everything a freeze frame is drawn from, as the engine composes it: `still` over `backdrop`, the marks
/// in turn, and (on the processor) all of it over `background`.
struct Scene {
    Image still;     // the still's 8-bit pixels scaled and moved by the camera; empty: the backdrop alone
    Image backdrop;  // the blurred backdrop over the canvas, rendered once
    std::vector<Mark> marks;
    ImageColour background = ImageColour::black();

    /// The still, its backdrop and the marks composed by the image engine (without the background).
    Image composed() const;
};

/// Whether `scene` can be drawn here at `width` × `height` output pixels: a still and rings of 8-bit RGBA
/// pixels with straight alpha, scaled without turning, and a backdrop of linear pixels covering exactly
/// the canvas.
bool drawable(const Scene& scene, int width, int height);

/// `scene` drawn into `target` (a picture of the canvas's size that nobody else holds), `layers` laid over
/// it in turn as PlainFrame::layOver lays them. `scene` must be drawable at the target's size.
void draw(const Scene& scene, YuvFrame& target, const std::vector<PlainFrame::Layer>& layers);

/// The same into opaque RGBA pixels, rows top down `stride` bytes apart, without layers (for tests).
void draw(const Scene& scene, std::uint8_t* rgba, int width, int height, std::size_t stride);

/// `scene` drawn under a look into `target`: the freeze as draw() draws it, graded and finished by `look`
/// (see GradedFrame::freezeLook) before `layers` are laid over it.
void draw(const Scene& scene, YuvFrame& target, const GradedFrame::Look& look,
          const std::vector<PlainFrame::Layer>& layers);
void draw(const Scene& scene, std::uint8_t* rgba, int width, int height, std::size_t stride,
          const GradedFrame::Look& look);

}  // namespace FreezeFrame

}  // namespace kestrune
