#pragma once

#include <string_view>

#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageRect.h"
#include "KestruneCore/look/ShapeMasks.h"

namespace kestrune {

/// A device mock-up around the picture of a layer frame, already placed in `box` (image space: output
/// pixels, origin bottom left, y up) on `canvas`; `radius` is the box's corner radius in output pixels and
/// `scale` the render scale s. Every part is a solid colour cut by a canvas-sized mask of `masks`.
/// - "phone": a near-black body 16·s wider than the box on every side with corners of radius + 16·s, a grey
///   rim 2·s beyond it (radius + 18·s), and a dark pill (0.3 of the box's width, 20·s tall, its top 10·s
///   below the box's top edge) over the picture.
/// - "window": a grey window 2·s larger than the box with a light title bar of 46·s on top of it (corners
///   10·s and 8·s) holding three dots of 18·s (red, yellow, green), the first 18·s from the bar's left edge
///   and 28·s apart centre to centre; the picture over it all.
/// - any other name: the picture unchanged.
Image deviceFrame(std::string_view device, const Image& image, const ImageRect& box, double radius,
                  const ImageRect& canvas, double scale, ShapeMasks& masks);

}  // namespace kestrune
