#pragma once

#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/look/SubjectMask.h"

namespace kestrune {

// Cut-outs made from person and subject masks. personCutOut and personInFront only build recipes;
// stickerOutline renders its picture once to find the subject.

/// The person alone: `frame` where the greyscale `mask` is white, clear where it is black.
Image personCutOut(const Image& frame, const Image& mask);

/// The person of `frame` (through `mask`) laid over `background`: how a frame puts its people back in front
/// of the graphics drawn behind them.
Image personInFront(const Image& frame, const Image& mask, const Image& background);

/// The sticker look of a b-roll picture: its subject cut out, with a white border 10·s wide and a soft
/// drop shadow (black at 0.4, moved by (6·s, −10·s), blurred with sigma 10·s), on a clear ground, cropped to
/// the picture's extent grown by 30·s. The subject is found by `subjects` on the picture rendered with
/// `context` at most 720 pixels on its longer side. Without an engine, without a subject, or when the
/// segmentation fails, the picture comes back unchanged (never a transparent image).
Image stickerOutline(const Image& picture, double scale, const SubjectMask* subjects, ImageContext& context);

}  // namespace kestrune
