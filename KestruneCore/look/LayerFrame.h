#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageRect.h"
#include "KestruneCore/look/Grounds.h"
#include "KestruneCore/look/ShapeMasks.h"

namespace kestrune {

// Layer frames: the video's own picture shrunk into a shaped, decorated box standing on a ground.

/// What frames are drawn with beyond the document.
struct LayerFrameSources {
    /// The mask of the person in a picture (white where the person is, over the picture's extent); none when
    /// no person is found or there is no finder. Frames with `cutout` then show their whole picture.
    std::function<std::optional<Image>(const Image& picture)> personMask;
    /// The stills that frames with an `image` stand on, by clip id; an id without a still keeps the
    /// generated ground.
    const std::map<std::string, Image>* frameGrounds = nullptr;
    /// The named fills, newsprint page and texture masks of the grounds.
    GroundSources grounds;
};

/// The focus point (fractions of the canvas from the top left) of the last camera move of `moves` active at
/// t: its `focus`, y 0.4 when it holds one value, (0.5, 0.4) when it has none (or an empty list); nothing when
/// no move is active.
std::optional<std::pair<double, double>> cameraFocus(const std::vector<EditDocument::Move>& moves, double t);

/// `picture` with every layer frame of `doc` active at t drawn over it in document order (while a full-screen
/// b-roll shows, only those whose `overBroll` is not false); `base` is what the boxes show (none: `picture`).
/// Image space on `canvas` (0, 0, W, H), render scale `scale`.
Image drawFrames(const EditDocument& doc, const Image& picture, const std::optional<Image>& base, double t,
                 const ImageRect& canvas, double scale, ShapeMasks& masks, const LayerFrameSources& sources = {});

/// One frame drawn over `over`, showing `base` in its box; `layered` is true when a base picture was given to
/// drawFrames or an earlier frame was drawn in the same pass. The result is cut to the canvas; before the
/// frame's entrance (its delay) it is `over` unchanged.
Image drawFrame(const EditDocument& doc, const EditDocument::Frame& frame, const Image& over, const Image& base,
                bool layered, double t, const ImageRect& canvas, double scale, ShapeMasks& masks,
                const LayerFrameSources& sources = {});

}  // namespace kestrune
