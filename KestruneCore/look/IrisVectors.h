#pragma once

// Rows of the "sdf-iris" cut transition drawn 16 pixels at a time with AVX-512 (see CpuTransition): the same
// values, step for step and rounding for rounding, as the transition's own row loop in its 512-bit steps,
// with the incoming picture's encoding left out where the circle shows none of it and the division of the
// circle's edge only where a pixel lies on it. (The square roots and the other divisions stay the
// instructions': they run beside the multiply-adds that bound this loop.)

namespace kestrune::irisVectors {

/// Whether the processor has AVX-512.
bool available();

/// One row of the iris.
struct Row {
    const float* across = nullptr;  // each column's distance across from the centre, in the canvas' height
    float vy = 0;                   // the row's height from the centre
    float radius = 0, on = 0, strength = 0;
    const float* bright = nullptr;  // the palette's bright colour
};

/// The iris over the pixels [0, width − width % 16) of a row, as CpuTransition draws them: the incoming
/// row's linear light in r, g, b on entry, the outgoing row's encoded values in ar, ag, ab. Gives the number
/// of pixels drawn (the rest are the row loop's). Only where available().
int draw(float* r, float* g, float* b, const float* ar, const float* ag, const float* ab, int width,
         const Row& row);

}  // namespace kestrune::irisVectors
