#pragma once

namespace kestrune {

/// The colour encodings the image engine reads and writes. All three share the BT.709/sRGB primaries and
/// white point; they differ in the transfer curve only.
/// - `linear`: linear light, the engine's working space (unclamped, premultiplied alpha inside the engine).
/// - `sRGB`: the sRGB curve (IEC 61966-2-1): photos, web captures, colour strings of the edit.
/// - `bt709`: the ITU-R BT.709 camera curve (V = 4.5·L below β, α·L^0.45 − (α − 1) above): video frames in,
///   finished frames out. Decoding and encoding use the one matched pair, so 8-bit values survive a round
///   trip.
/// Both curves are extended to values outside 0…1 by mirroring around 0 (extended-range colour).
enum class ColourSpace { linear, sRGB, bt709 };

/// `value` encoded in `space` → linear light.
double decodeToLinear(ColourSpace space, double value);
/// Linear light → encoded in `space`.
double encodeFromLinear(ColourSpace space, double linear);

}  // namespace kestrune
