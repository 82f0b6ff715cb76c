#pragma once

// The blur's row loops on processors with AVX-512 (see CpuBlur), 16 values at a time, each value rounded as
// the loops they stand for round it. Callers check available() first and keep their own loops otherwise.

namespace kestrune::blurRows {

/// Whether the processor runs these loops.
bool available();

/// The [1 3 3 1]/8 halving across, away from the row's ends: out[t] from in[2t − 1 … 2t + 2] for t in
/// [0, count), summed from zero a tap at a time without fused multiply-adds, as the held texels' loop sums it.
void halve(const float* in, float* out, int count);

/// The small blur across, for texels [from, to) whose taps lie in the row: weights[0] · in[i], then
/// w · (in[i − d] + in[i + d]) added for d from 1 to radius, each step rounded on its own.
void blurAcross(const float* in, const float* weights, int radius, float* out, int from, int to);

/// The enlargement of a row: pixel x between the texels base[x / 16] + low[x] and base[x / 16] + high[x]
/// at weight[x] towards the second, each offset under 16; `texels` readable 16 values on from every base.
/// Rounded as the vectorised loop rounds it: fused in blocks of 16 and in the last 7 or fewer, not fused
/// in the 8 after the last block of 16 when there are 8 or more left.
void enlarge(const float* texels, const int* base, const int* low, const int* high, const float* weight, float* out,
             int n);

}  // namespace kestrune::blurRows
