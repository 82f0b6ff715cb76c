#pragma once

// Part of the image engine's inside: cutting a pass into regions that need less of its recipe.

#include <functional>
#include <memory>
#include <vector>

#include "KestruneCore/image/ImageRect.h"

namespace kestrune {

struct ImageNode;

/// A picture composed of layers that cover little of it — a caption over a video frame, a card over a
/// backdrop — needs the whole recipe only where the layers are. Elsewhere the layers are clear, so a blend
/// gives its other side, and under an opaque picture nothing below it shows. A pass over such a recipe is
/// drawn as a few rectangles, each with the recipe simplified for it; the pixels are the same as drawing the
/// whole recipe everywhere.
///
/// The walk goes through blends, other point kernels, crops, and clamps inside their rectangle; it stops at
/// sources, transforms, clamps elsewhere, sampler kernels and every node below the root that `keep` names (the
/// nodes drawn once into a texture of their own for several readers), which stay as they are.
class ImageRegions {
public:
    using Keep = std::function<bool(const ImageNode&)>;

    struct Region {
        ImageRect rect;                    // whole pixels
        std::shared_ptr<const ImageNode> node;  // the recipe as it is inside rect
    };

    /// Regions covering `area` (whole pixels) for `root`: one region with `root` itself when cutting would
    /// not pay, else rectangles cut along the edges of the layers, in rows from the bottom up.
    static std::vector<Region> regions(const std::shared_ptr<const ImageNode>& root, const ImageRect& area,
                                       const Keep& keep);

    /// `node` as it is inside `rect`: clear parts of blends dropped, what lies under opaque pictures dropped.
    static std::shared_ptr<const ImageNode> simplified(const std::shared_ptr<const ImageNode>& node,
                                                       const ImageRect& rect, const Keep& keep);

    /// The blend kernels of the engine (a clear side gives the other side), and source-over among them.
    static bool isBlend(const ImageNode& node);
    static bool isSourceOver(const ImageNode& node);
};

}  // namespace kestrune
