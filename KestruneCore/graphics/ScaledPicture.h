#pragma once

#include "KestruneCore/graphics/FrameCache.h"
#include "KestruneCore/media/Bitmap.h"

namespace kestrune {

/// A captured picture as the renderer draws it, at another size: the picture placed at its offset on a
/// clear canvas of `canvasWidth` x `canvasHeight` (as `pictureBitmap`), that canvas averaged down (or
/// stretched) to `width` x `height` by area — every output pixel is the mean of the canvas area it covers,
/// taken on the premultiplied pixels so that colour and coverage blend together — and turned into
/// straight-alpha RGBA. Rows that the picture leaves clear cost almost nothing. With the canvas's own size it
/// gives exactly `pictureBitmap`. Safe on any thread.
Bitmap scaledPictureBitmap(const FrameCache::Picture& picture, int canvasWidth, int canvasHeight, int width,
                           int height);

/// Premultiplied BGRA rows held elsewhere (a grab's own pixels), placed at (x, y) on the canvas.
struct PixelsView {
    const std::uint8_t* data = nullptr;
    std::size_t bytesPerRow = 0;
    int width = 0, height = 0;
    int x = 0, y = 0;
};
/// scaledPictureBitmap over pixels that are not copied first; the canvas and the output differ in size.
Bitmap scaledPixelsBitmap(const PixelsView& view, int canvasWidth, int canvasHeight, int width, int height);

}  // namespace kestrune
