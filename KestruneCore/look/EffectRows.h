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

}  // namespace kestrune::effectRows
