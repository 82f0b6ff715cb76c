#pragma once

#include <cstddef>

namespace kestrune {

// A card's sampled and graded picture laid over the main picture's linear rows as frames with cards are
// drawn on the processor (CardFrame).
namespace CardFrame {

/// The picture's row (linear premultiplied planes pr, pg, pb, pa) over what lies under it (`under`: RGBA
/// per pixel), faded by `opacity`, laid over the main picture's linear row r, g, b, `count` pixels. Where
/// `underPlain` (every value of `under` a finite number at or above +0), `under` is not read beneath pixels
/// the picture covers wholly, since it counts for nothing there.
void layRow(const float* pr, const float* pg, const float* pb, const float* pa, const float* under, float opacity,
            float* r, float* g, float* b, int count, bool underPlain);
/// The same by the loop alone that the compiler vectorises, which layRow must match bit for bit where it
/// takes a faster path of its own (on processors with 512-bit registers).
void layRowByLoop(const float* pr, const float* pg, const float* pb, const float* pa, const float* under,
                  float opacity, float* r, float* g, float* b, int count);

/// Whether every one of the `count` values is a finite number at or above +0 (not -0).
bool plain(const float* values, std::size_t count);

}  // namespace CardFrame

}  // namespace kestrune
