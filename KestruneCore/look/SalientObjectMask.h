#pragma once

#include <optional>

#include "KestruneCore/look/SubjectMask.h"

namespace kestrune {

/// The subject of a picture of anything (an object, an animal, a product on a table) as the region that
/// stands out from the picture's edges, cut out by GrabCut. The picture is worked on at most `workingSide`
/// pixels on its longer side: the colours along its edges are clustered as the background (clusters of
/// under a tenth of the edge are taken as the subject reaching the edge); a pixel's saliency is its Lab
/// distance to the nearest background colour times its minimum barrier distance to the edges (how high a
/// wall of colour separates it from them), weighted a little towards the centre; the salient part
/// (Otsu's threshold) seeds GrabCut as probable subject, with its eroded core as sure subject and the rest
/// of the edge as sure background. The subject is then the largest region GrabCut keeps (with the regions
/// at least a quarter of its size), holes filled, stretched back to the picture's size with soft edges.
/// None when nothing stands out (the salient part's mean Lab distance from the edges' colours is under 12),
/// or when the region covers under 0.5 % or over 95 % of the picture.
///
/// A picture whose ground is transparent (at least 0.5 % of it clear) is a cut-out already: its subject is
/// its alpha.
///
/// It takes a few hundred milliseconds on a 720-pixel picture, so it is meant for stills whose mask is
/// kept (CachedSubjectMask). Deterministic: the same picture always gives the same mask.
class SalientObjectMask final : public SubjectMask {
public:
    static constexpr int workingSide = 320;

    /// Whether at least 0.5 % of the picture is clear (alpha under 8): a cut-out already.
    static bool hasClearGround(const Bitmap& picture);

    /// Throws PersonMaskError when OpenCV cannot run on the picture.
    std::optional<Mask> mask(const Bitmap& picture) const override;
};

}  // namespace kestrune
