#pragma once

// The row loops of the processor's effects (see CpuEffects) on processors with AVX-512, 16 pixels at a
// time, each value rounded as the loops they stand for round it. Callers check available() first and keep
// their own loops otherwise.

namespace kestrune::effectRows {

/// Whether the processor runs these loops.
bool available();

/// The RGB split for pixels [from, to) whose reads lie in the row: red from red[x + left] and the next
/// at `redWeight` towards the second, blue as far from blue[x + right], green as it is, each held to
/// 0 … 1, without fused multiply-adds.
void split(const float* red, const float* blue, long long left, long long right, float redWeight, float blueWeight,
           float* r, float* g, float* b, int from, int to);

/// The light leak screened over a row of `width` pixels: the distance d of each pixel's centre from
/// (centreX, ·) with dy2 the square of the row's height from it, the glow's share 1 − t with t =
/// (d − r0) · inverse held to 0 … 1 when `spread`, else whether d ≥ r1, and `colour` times it screened over
/// r, g and b. Rounded as the vectorised loop rounds it: fused in blocks of 16 and in the last 7 or fewer,
/// not fused in the 8 after the last block of 16 when there are 8 or more left.
void leak(float centreX, float dy2, float r0, float r1, float inverse, bool spread, const float* colour, float* r,
          float* g, float* b, int width);

}  // namespace kestrune::effectRows
