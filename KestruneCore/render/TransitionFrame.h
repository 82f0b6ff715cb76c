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

/// Frames of a cut transition that CpuTransition draws, drawn on the processor: the incoming picture graded,
/// the transition from the picture before the cut, then the effects over the finished frame that are worked
/// out row by row, all in linear light; the text cards and graphics laid over as on plain frames, band by
/// band on several threads. Looks with a vignette or grain keep the engine for these frames: CpuGrade draws
/// its finish from 8-bit pixels only, and the transition's light above 1 (its glowing edges, colours the
/// grade pushes out of range) would be cut before the finish darkens it.
namespace TransitionFrame {

/// How the processor draws such a frame.
struct Look {
    CpuTransition transition;
    CpuGrade grade;      // the incoming picture's grade
    CpuEffects effects;  // the effects over the finished frame (no glow)
};

/// The look of the frame at t at render scale `scale` when it is the main picture graded with nothing of
/// the look on it but a transition CpuTransition draws (with the picture before its cut kept) and effects
/// that CpuEffects draws a row at a time; none otherwise (also under a vignette or grain).
std::optional<Look> at(const Renderer& renderer, double t, double scale);

/// The frame drawn from the incoming picture `source` (opaque BT.709 RGBA of the target's size, rows
/// width·4 bytes apart) into `target`, `layers` laid over it in turn as PlainFrame::layOver lays them.
void draw(const std::uint8_t* source, YuvFrame& target, const Look& look,
          const std::vector<PlainFrame::Layer>& layers);
/// The same into RGBA pixels `rgba` of `width` × `height`, rows width·4 bytes apart, without layers.
void draw(const std::uint8_t* source, std::uint8_t* rgba, int width, int height, const Look& look);

}  // namespace TransitionFrame

}  // namespace kestrune
