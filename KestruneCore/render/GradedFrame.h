#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "KestruneCore/look/CpuCamera.h"
#include "KestruneCore/look/CpuEffects.h"
#include "KestruneCore/look/CpuGrade.h"
#include "KestruneCore/media/Bitmap.h"
#include "KestruneCore/media/YuvFrame.h"
#include "KestruneCore/render/PlainFrame.h"

namespace kestrune {

class Renderer;

/// Frames whose look is only the grade and its finish, with effects the processor draws over them, drawn
/// on the processor: the decoded picture graded band by band on several threads (CpuGrade, CpuEffects),
/// the still text cards and graphics laid over as on plain frames, without a pass of the image engine.
namespace GradedFrame {

/// Whether the frame at t is the main picture with nothing of the look on it but its grade and the
/// document grade's vignette and grain, all of them drawn by CpuGrade: no freeze, cut-out, layer frame,
/// transition, windowed b-roll, effect, camera move or full-screen b-roll zoom at t, and the renderer's
/// look is the document look. Text cards and graphics are not asked about. Safe to ask from any thread.
bool onlyGraded(const Renderer& renderer, double t);

/// The grade with its finish of such a frame at render scale `scale`; none when the frame is not one.
std::optional<CpuGrade> frameGrade(const Renderer& renderer, double t, double scale);

/// `source` graded with `grade` into `target` (a picture of the same size that nobody else holds), with
/// `layers` laid over it in turn as PlainFrame::layOver lays them.
void draw(const YuvFrame& source, YuvFrame& target, const CpuGrade& grade, const std::vector<PlainFrame::Layer>& layers);

/// The same for opaque BT.709 RGBA pixels of `width` × `height`, rows `stride` bytes apart, in place.
void draw(std::uint8_t* rgba, int width, int height, std::size_t stride, const CpuGrade& grade,
          const std::vector<PlainFrame::Layer>& layers);

/// A frame's look as the processor draws it: the grade with its finish, then the effects over the
/// finished frame; with `move`, the picture is graded under the camera move before the finish
/// (MovedFrame draws it).
struct Look {
    CpuGrade grade;
    CpuEffects effects;
    std::optional<CpuCamera> move;
    bool isIdentity() const { return grade.isIdentity() && effects.empty() && !move; }
};

/// Whether the frame at t is drawn on the processor at render scale `scale`: onlyGraded() but for effects
/// over the finished frame that CpuEffects draws and a camera move that MovedFrame draws (frameLook()
/// gives its look), or drawnWithCards().
bool drawnOnProcessor(const Renderer& renderer, double t, double scale);

/// Whether the frame at t is such a frame but for windowed b-roll cards that CardFrame draws, and has some
/// (CardFrame::scene() gives its scene).
bool drawnWithCards(const Renderer& renderer, double t, double scale);

/// The look of such a frame at render scale `scale`; none when the frame is not one.
std::optional<Look> frameLook(const Renderer& renderer, double t, double scale);

/// draw() with the effects of `look` after the grade, before the layers.
void draw(const YuvFrame& source, YuvFrame& target, const Look& look, const std::vector<PlainFrame::Layer>& layers);
void draw(std::uint8_t* rgba, int width, int height, std::size_t stride, const Look& look,
          const std::vector<PlainFrame::Layer>& layers);

/// The look of the freeze frame at t as the processor draws it over the freeze's drawing (see FreezeFrame)
/// at render scale `scale`: the document grade with its finish, then the effects over the finished frame;
/// none when something else of the look shows at t (a cut-out, transition, windowed b-roll or an effect
/// CpuEffects does not draw) or the document grade sets a knob CpuGrade does not draw.
std::optional<Look> freezeLook(const Renderer& renderer, double t, double scale);

/// Rows of a picture of `width` × `height` pixels made for the look: `read(top, bottom, rgba)` draws rows
/// [top, bottom) as opaque BT.709 RGBA (rows width·4 bytes apart), `write(top, bottom, rgba)` takes them
/// with the look and `layers` on them. Rows are asked for a few dozen at a time on several threads; the
/// buffer given to `read` has YuvFrame::convertSpare bytes of room past the rows (for YuvFrame::toRgbaPacked).
using ReadRows = std::function<void(int top, int bottom, std::uint8_t* rgba)>;
using WriteRows = std::function<void(int top, int bottom, std::uint8_t* rgba)>;
void draw(int width, int height, const Look& look, const std::vector<PlainFrame::Layer>& layers,
          const ReadRows& read, const WriteRows& write);

/// Row `row` of a picture in linear light into r, g and b (`width` values each, not clamped), from its RGBA
/// codes `pixels` as the ReadRows drew them (or rows of opaque white without one).
using LightRows = std::function<void(int row, const std::uint8_t* pixels, float* r, float* g, float* b)>;

/// The frame of `width` × `height` pixels whose picture up to the effects `light` gives a row at a time,
/// with `effects` over it (with a glow, the whole picture is worked out first for its blur), turned into
/// 8-bit BT.709 and `layers` laid over it: `read` (may be empty) draws the RGBA rows that `light` is given
/// and whose alpha the frame keeps, `write` takes the finished rows, as in draw() above.
void drawLinear(int width, int height, const CpuEffects& effects, const std::vector<PlainFrame::Layer>& layers,
                const ReadRows& read, const LightRows& light, const WriteRows& write);

}  // namespace GradedFrame

}  // namespace kestrune
