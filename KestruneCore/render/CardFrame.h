#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageRect.h"
#include "KestruneCore/look/CpuEffects.h"
#include "KestruneCore/look/CpuGrade.h"
#include "KestruneCore/media/Bitmap.h"
#include "KestruneCore/media/YuvFrame.h"
#include "KestruneCore/render/CardFrameGrade.h"
#include "KestruneCore/render/PlainFrame.h"
#include "KestruneCore/render/TimelineLookups.h"

namespace kestrune {

class LookSteps;
class Renderer;

/// Frames with windowed b-roll cards drawn on the processor, as the image engine composes them: the main
/// picture graded, each card's decoded picture graded with its grade over the document's, fitted to cover
/// its rect (zoomed by its keyframes) and sampled bilinearly in linear light, cut to its rect's edges and
/// its shape, over its border, backing cards and shadow, faded by its entrance and exit, laid over the main
/// picture; then the document grade's finish, the effects over the finished frame, the text cards and
/// graphics as on plain frames, and the conversion to 4:2:0, band by band on several threads.
///
/// What a card is cut to and what lies under it do not change from frame to frame: the engine renders them
/// once (through the look's own masks and card drawing) and they are kept. Cards that are turned, moved or
/// scaled by their tilt or motions, stickers, glass panels, trails and a dim or blur under a card are left
/// to the engine, as are effects with a glow.
namespace CardFrame {

/// What of a card stays the same from frame to frame, over the output pixels [left, left + width) ×
/// [top, top + height) (rows top down).
struct Decoration {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<float> cover;  // what the card's picture is cut to by its shape, per pixel
    std::vector<float> under;  // the border, backing cards and shadow: linear premultiplied RGBA per pixel
    bool underPlain = false;   // every value of under a finite number at or above +0 (see layRow)
};

/// One card on one frame.
struct Card {
    Image source;  // the card's decoded picture: 8-bit BT.709 RGBA, straight alpha, rows top down
    // Output point p (image space, y up) reads the source at (scale·p.x + tx, scale·p.y + ty).
    double scale = 1, tx = 0, ty = 0;
    // Where the placed picture reaches beyond its rect, it is cut to the rect (image space), its edges
    // covering pixels in part.
    std::optional<ImageRect> cut;
    // Where the picture is graded or cut to a shape, it shows only at pixel centres inside this rect.
    std::optional<ImageRect> shown;
    PictureGrade grade;  // the card's grade over the document's
    std::shared_ptr<const Decoration> decoration;
    float opacity = 1;
};

/// Everything such a frame is drawn with.
struct Scene {
    CpuGrade grade;   // the main picture's grade, without a finish
    CpuGrade whole;   // the grade with its finish: for rows without a card, and its finish() alone over cards
    CpuEffects effects;
    std::vector<Card> cards;  // laid over the main picture in turn

    /// The scene of a frame graded with `grade` of document `doc` at output time t and render scale
    /// `scale`, without cards yet; none when the processor does not draw the grade or the effects at t.
    static std::optional<Scene> of(const edit::Grade& grade, const EditDocument& doc, double t, double scale);
};

/// Whether the card of `broll` at output time t is one this code draws (see above); the picture it shows
/// and the grade are not asked about.
bool covers(const EditDocument::BRoll& broll, double t);

/// The card of `active` at output time t showing `source` (its decoded picture), on the canvas `canvas`
/// (image space, (0, 0, W, H)) at render scale `scale`, of document `doc`, with the look `look` that draws
/// its decoration; none when this code does not draw it. Renders the decoration on the calling thread's
/// image context the first time it is needed.
std::optional<Card> card(const EditDocument& doc, const LookSteps& look, const TimelineLookups::ActiveBRoll& active,
                         const Image& source, double t, const ImageRect& canvas, double scale);

/// The scene of the frame at t of `renderer` at render scale `scale`, with the cards' decoded pictures in
/// `layers` (keyed by the cards' indexes); none when it is not drawn here. A card without its picture is
/// not drawn, as the engine draws none.
std::optional<Scene> scene(const Renderer& renderer, double t, double scale, const std::map<int, Image>& layers);

/// `scene` drawn over the opaque BT.709 RGBA picture `main` (of the target's size, rows `stride` bytes
/// apart) into `target` (a picture nobody else holds), `layers` laid over it as PlainFrame::layOver lays
/// them.
void draw(const Scene& scene, const std::uint8_t* main, std::size_t stride, YuvFrame& target,
          const std::vector<PlainFrame::Layer>& layers);

/// The same in place on opaque RGBA pixels of `width` × `height`, without layers.
void draw(const Scene& scene, std::uint8_t* rgba, int width, int height, std::size_t stride);

}  // namespace CardFrame

}  // namespace kestrune
