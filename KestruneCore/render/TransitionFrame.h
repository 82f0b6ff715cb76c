#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "KestruneCore/look/CpuGrade.h"
#include "KestruneCore/look/CpuTransition.h"
#include "KestruneCore/media/YuvFrame.h"
#include "KestruneCore/look/CpuEffects.h"
#include "KestruneCore/render/PlainFrame.h"

namespace kestrune {

class Renderer;

/// Frames of a cut transition that CpuTransition draws, drawn on the processor in the image engine's order:
/// the incoming picture graded, the transition from the picture before the cut, the document grade's
/// vignette and grain, then the effects over the finished frame (a glow among them blurs the whole frame
/// so far, see GradedFrame::drawLinear), all in linear light and unclamped as in the engine's half-float
/// passes until the 8-bit output; the text cards and graphics laid over as on plain frames, band by band on
/// several threads.
namespace TransitionFrame {

/// How the processor draws such a frame.
struct Look {
    CpuTransition transition;
    CpuGrade grade;      // the incoming picture's grade (its colour knobs)
    CpuGrade finish;     // the document grade's vignette and grain (only its finish is drawn)
    CpuEffects effects;  // the effects over the finished frame
};

/// The look of the frame at t at render scale `scale` when it is the main picture graded with nothing of
/// the look on it but a transition CpuTransition draws (with the picture before its cut kept), the
/// document grade's finish and effects that CpuEffects draws; none otherwise.
std::optional<Look> at(const Renderer& renderer, double t, double scale);

/// The frame drawn from the incoming picture `source` (opaque BT.709 RGBA of the target's size, rows
/// width·4 bytes apart) into `target`, `layers` laid over it in turn as PlainFrame::layOver lays them.
void draw(const std::uint8_t* source, YuvFrame& target, const Look& look,
          const std::vector<PlainFrame::Layer>& layers);
/// The same into RGBA pixels `rgba` of `width` × `height`, rows width·4 bytes apart, without layers.
void draw(const std::uint8_t* source, std::uint8_t* rgba, int width, int height, const Look& look);

}  // namespace TransitionFrame

}  // namespace kestrune
