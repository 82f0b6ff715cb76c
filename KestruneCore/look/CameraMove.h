#pragma once

#include <optional>
#include <vector>

#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageRect.h"
#include "KestruneCore/image/ImageTransform.h"
#include "KestruneCore/look/Grounds.h"

namespace kestrune {

/// A camera move of the edit document evaluated at one output time: a zoom and a rotation about a focus
/// point, then a pan.
struct CameraMove {
    double zoom = 1;
    double x = 0;        // pan to the right, fraction of the canvas width
    double y = 0;        // pan downwards, fraction of the canvas height
    double rot = 0;      // degrees, clockwise on screen
    double focusX = 0.5; // focus point, fractions of the canvas from its top-left corner
    double focusY = 0.4;

    /// True when the move leaves the picture where it is (zoom 1, no pan, no rotation).
    bool isIdentity() const { return zoom == 1 && x == 0 && y == 0 && rot == 0; }

    /// The move of `moves` active at t (from ≤ t < to; the last one listed wins over earlier overlapping
    /// ones), its keyframes eased with the move's `ease`; nothing when none is active.
    static std::optional<CameraMove> at(const std::vector<EditDocument::Move>& moves, double t);

    /// The map of image space (origin bottom left, y up) that moves a picture on `canvas`: about the focus
    /// point, rotated and zoomed, then panned. With `keepCovered` (for zoom ≥ 1 without rotation) the pan is
    /// limited so that the moved picture still covers the canvas.
    ImageTransform transform(const ImageRect& canvas, bool keepCovered) const;

    bool operator==(const CameraMove&) const = default;
};

/// The evaluated camera move of `doc` at t; nothing when no move is active.
std::optional<CameraMove> cameraMove(const EditDocument& doc, double t);

/// `picture` under the camera move of `doc` active at t, cut to `canvas` (image space, output pixels). A
/// zoom of 1 or more shows the picture's edge pixels wherever the moved picture leaves the canvas uncovered
/// (without rotation the pan is limited so that it never does); a zoom below 1 lays the moved picture over
/// the ground of the document's `background` ("black" when absent), drawn as a layer frame's ground is
/// with `sources`. Without an active move, or with one that moves nothing, the picture comes back as it is.
Image applyCameraMove(const EditDocument& doc, const Image& picture, double t, const ImageRect& canvas,
                      const GroundSources& sources = {});

}  // namespace kestrune
