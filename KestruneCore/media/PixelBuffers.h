#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "KestruneCore/media/Bitmap.h"

namespace kestrune {

/// Pixel buffers of whole pictures handed from one thread to another frame after frame (a graphic read
/// for each output frame, drawn once and let go): the one who lets a picture go gives its buffer back, and
/// the next picture of that size takes it instead of a new one, so that the pages of a large picture are
/// not mapped, cleared and unmapped for every frame. A few buffers are kept; more are freed.
namespace PixelBuffers {

/// A buffer of exactly `bytes` bytes: one given back earlier, holding whatever it held, or a new one of
/// zeros. The taker writes every byte it needs.
std::vector<std::uint8_t> take(std::size_t bytes);

/// A bitmap of `width` x `height` pixels in a buffer given back earlier, or a new one of zeros. Its
/// rowSpans say where the pixels it still holds may lie (see Bitmap::rowSpans): as given back with the
/// buffer, every row empty for a new buffer, or none when that is not known (any byte may be left over).
Bitmap takeBitmap(int width, int height);

/// A copy of `bitmap` in a buffer taken as takeBitmap takes it, with its rowSpans: when they are known, only
/// their pixels are copied and only what the buffer held outside them is cleared.
Bitmap copyOf(const Bitmap& bitmap);

/// Keeps `buffer` for a later `take` (or frees it when enough are kept already).
void giveBack(std::vector<std::uint8_t>&& buffer);
/// The same for a bitmap's pixels, kept with its rowSpans (which must hold for its pixels) so that the
/// next taker of its size clears only what it held.
void giveBack(Bitmap&& bitmap);

/// Frees every buffer kept (when no more pictures of their kind are coming, as at the end of a render).
void release();

/// Buffers kept at most (they stay allocated until taken, pushed out by newer ones or released: 96 MB for
/// pictures of 1080 x 1920). A render's graphic keeps a window of pictures read ahead of its frames, and
/// the number of them in flight swings by several from one moment to the next: with fewer kept, every
/// swing frees buffers that the next one maps and clears anew.
constexpr std::size_t kept = 12;

}  // namespace PixelBuffers

}  // namespace kestrune
