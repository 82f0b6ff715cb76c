#pragma once

#include <cstddef>
#include <optional>

#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/image/ImageRect.h"
#include "KestruneCore/look/ShapeMasks.h"

namespace kestrune {

class SubjectMask;

// Windowed b-roll cards: where a card sits and how one card is drawn at one output time.

/// Where a b-roll sits on a canvas of `width` × `height` document units (the edit's format): its `box`
/// unchanged when it has one, else the rect of its `layout` (document units, origin top left):
/// "top" (0, 0, W, H/2), "bottom" (0, H/2, W, H/2), "left" (0, 0, W/2, H), "right" (W/2, 0, W/2, H),
/// "card" (0.08 W, 0.2 H, 0.84 W, 0.84 W), "pip" (0.56 W, 0.08 H, 0.38 W, 0.38 W·16/9),
/// "circle" (0.2 W, 0.18 H, 0.6 W, 0.6 W), "wide" (0.06 W, 0.3 H, 0.88 W, 0.88 W·9/16). None for "full", an
/// absent layout and any other name: such a b-roll is no card.
std::optional<EditDocument::Rect> rect(const EditDocument::BRoll& broll, double width, double height);

/// A rect of document units (origin top left, y down) on the output canvas: (minX + s·x, maxY − s·(y + h),
/// s·w, s·h) in image space.
ImageRect outputRect(const EditDocument::Rect& rect, const ImageRect& canvas, double scale);

/// What a card is drawn with beyond its own record.
struct BRollSources {
    /// The document's grade, under the card's own grade.
    std::optional<EditDocument::Grade> documentGrade;
    /// Finds the subject of a sticker card's picture, which `context` renders for it (stickerOutline of
    /// CutOut.h); without either, or without a subject, sticker cards keep their whole picture.
    const SubjectMask* subjects = nullptr;
    ImageContext* context = nullptr;
};

/// At most this many backing cards are drawn behind one b-roll (the first ones of its list).
inline constexpr std::size_t maxBackingCards = 64;

/// The card of `broll` at output time t, showing `image` in `rect` (document units, from rect()), as a
/// picture on `canvas` (image space, (0, 0, W, H)) at render scale `scale`, ready to lay over the frame:
/// the picture fitted to cover the rect, zoomed by its keyframes, cut to the rect, graded with its grade over
/// the document's, cut to its shape, over its border, backing cards and drop shadow, tilted, and moved and
/// faded by its entrance and exit. Masks come from `masks`. Empty when the rect, canvas or scale is not
/// usable or the picture is empty.
Image drawBRoll(const EditDocument::BRoll& broll, const Image& image, const EditDocument::Rect& rect, double t,
                const ImageRect& canvas, double scale, ShapeMasks& masks, const BRollSources& sources = {});

}  // namespace kestrune
