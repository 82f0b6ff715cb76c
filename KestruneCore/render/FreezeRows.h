#pragma once

// The row loops of the freeze frames drawn on the processor (see FreezeFrame): the loops as written, which the
// compiler vectorises for each processor, and the same loops by hand for processors with AVX-512, 16 values
// at a time, each value rounded as the written loop's build for AVX-512 rounds it. Callers check available()
// before they take a wide loop and keep the written ones otherwise.

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrune::freezeRows {

/// A row of a source read between two of its rows (each `lo`, `hi` RGBA floats per output pixel, read at
/// pixels [from, to)): lo · v0 + hi · v1, or without `hi` lo · v0; without `lo` none.
struct StillRow {
    const float* lo = nullptr;
    const float* hi = nullptr;
    float v0 = 0, v1 = 0;
    int from = 0, to = 0;
};

namespace plain {

/// `rows` worked out into pixels [from, to) of `out` (RGBA floats), the products and sums as the written
/// loop over the row's values rounds them.
void sample(const StillRow& rows, float* out);

/// Picture row `line` (8-bit RGBA, straight alpha), columns [first, last), decoded through `curve` (256
/// entries) to linear premultiplied light, RGBA floats indexed by picture column.
void decodeRow(const std::uint8_t* line, const float* curve, int first, int last, float* out);

/// A decoded row read between its pixels at each output column x of [from, to): pixel c0[x] · w0[x] plus
/// pixel c1[x] · w1[x], each product and the sum rounded on their own.
void between(const float* in, const int* c0, const int* c1, const float* w0, const float* w1, float* out, int from,
             int to);

/// Half floats (binary16) widened to floats, subnormals, infinities and NaNs included.
void widenHalves(const std::uint16_t* in, float* out, std::size_t n);

/// The still's row (RGBA) over the backdrop's row (RGBA), into planes.
void overBackdrop(const float* still, const float* bg, float* r, float* g, float* b, float* a, int width);

/// Linear premultiplied light over the canvas colour `under` (premultiplied), encoded as 8-bit BT.709 with
/// the engine's curve and rounded to the nearest code, as RGBA pixels (R in the lowest byte).
void encodeRow(const float* r, const float* g, const float* b, const float* a, std::array<float, 4> under,
               std::uint32_t* out, int width);

}  // namespace plain

/// Whether the processor runs the wide loops.
bool available();

namespace wide {

/// plain::decodeRow, 16 picture pixels at a time; the same columns of `nextLine` (if any) fetched into the
/// cache meanwhile.
void decodeRow(const std::uint8_t* line, const std::uint8_t* nextLine, const float* curve, int first, int last,
               float* out);

/// plain::between, four output pixels at a time.
void between(const float* in, const int* c0, const int* c1, const float* w0, const float* w1, float* out, int from,
             int to);

/// In one pass: the still's row plain::sample gives from `still` (clear outside its pixels) over the backdrop's
/// row `bg` (RGBA halves) that plain::widenHalves gives, as plain::overBackdrop lays it; the row `nextBg` that
/// comes next (if any) fetched into the cache meanwhile.
void stillOverBackdropHalves(const StillRow& still, const std::uint16_t* bg, const std::uint16_t* nextBg, float* r,
                             float* g, float* b, float* a, int width);

}  // namespace wide

}  // namespace kestrune::freezeRows
