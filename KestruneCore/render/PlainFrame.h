#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "KestruneCore/media/Bitmap.h"
#include "KestruneCore/media/YuvFrame.h"

namespace kestrune {

/// Frames without a look drawn straight into 8-bit pixels, without the image engine: a decoded video
/// picture that fills the canvas, with the still text cards laid over it. The arithmetic is the image
/// engine's: the picture (BT.709) and the card (sRGB, straight alpha) in linear light, the card
/// premultiplied and faded by its opacity and laid over the picture, the result encoded as BT.709 and
/// rounded to the nearest 8-bit code. Pixels the card leaves clear keep their bytes, as the engine's
/// round trip of an 8-bit picture keeps them.
namespace PlainFrame {

/// Lays `card` with its top-left pixel at (x, y) (whole pixels, rows top down) over the RGBA pixels
/// `rgba` of `width` × `height` pixels, rows `stride` bytes apart, at `opacity` (0 … 1). The parts of the
/// card outside the picture are left out. The fourth byte of each pixel is left as it is.
void layCard(std::uint8_t* rgba, int width, int height, std::size_t stride, const Bitmap& card, int x, int y,
             double opacity);

/// A picture laid over a frame: its top-left pixel (whole pixels, rows top down) and its opacity (0 … 1).
struct Layer {
    const Bitmap* picture = nullptr;
    int x = 0;
    int y = 0;
    double opacity = 1;
};

/// Lays `layers` in turn, as layCard lays them, over a band of `rows` rows of a frame `width` pixels wide
/// whose first row is the frame's row `top`: `rgba` holds the band's pixels, rows `stride` bytes apart.
void layBand(std::uint8_t* rgba, int width, int rows, std::size_t stride, int top, const std::vector<Layer>& layers);

/// Lays `layers` in turn over the 4:2:0 picture `frame` (which nobody else holds) as layCard lays them over
/// the frame's RGBA pixels: the rows of 2 × 2 blocks that some layer covers with a pixel not clear are
/// converted to RGBA, drawn on and converted back; every other row keeps its bytes.
void layOver(YuvFrame& frame, const std::vector<Layer>& layers);

/// Lays `layers` in turn over the 4:2:0 picture `frame` (which nobody else holds) straight in its planes,
/// as layOver lays them but converting only the pixels near those they cover: a pixel that some layer
/// covers with a pixel not clear gets the luma of its colour laid on, a 2 × 2 block holding such a pixel
/// the chroma of the mean of its four pixels laid on (layOver's arithmetic, from the picture's own
/// colours); every other byte is kept. With `source`, a picture of the frame's size, the frame first
/// takes its pixels (copied row by row as the drawing goes). A frame that layers cover much of is drawn
/// on a few threads at once.
void blendOver(YuvFrame& frame, const std::vector<Layer>& layers, const YuvFrame* source = nullptr);

/// The 8-bit BT.709 code nearest to `linear` light (clamped to 0 … 1 first).
std::uint8_t encodeBT709(float linear);

}  // namespace PlainFrame

}  // namespace kestrune
