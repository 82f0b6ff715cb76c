#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "KestruneCore/media/YuvFrame.h"
#include "KestruneCore/render/GradedFrame.h"
#include "KestruneCore/render/PlainFrame.h"

namespace kestrune {

/// Graded frames under a camera move drawn on the processor, as the image engine composes them: the
/// decoded picture read through the move in linear light (CpuCamera), graded there, then the document
/// grade's vignette and grain on the frame's own grid, the effects over the finished frame (without a
/// glow), and the text cards and graphics laid over as on plain frames; bands of rows on several threads.
namespace MovedFrame {

/// Whether `look` (with its move) is one that draw() draws: a glow among its effects is the engine's.
bool draws(const GradedFrame::Look& look);

/// `source` under `look` into `target` (a picture of the same size that nobody else holds), `layers` laid
/// over it in turn.
void draw(const YuvFrame& source, YuvFrame& target, const GradedFrame::Look& look,
          const std::vector<PlainFrame::Layer>& layers);

/// The same for opaque BT.709 RGBA pixels of `width` × `height`, rows `stride` bytes apart, in place.
void draw(std::uint8_t* rgba, int width, int height, std::size_t stride, const GradedFrame::Look& look,
          const std::vector<PlainFrame::Layer>& layers);

}  // namespace MovedFrame

}  // namespace kestrune
