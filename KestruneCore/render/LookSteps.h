#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageRect.h"

namespace kestrune {

/// The look steps that frame composition calls: b-roll cards, layer frames, shape masks, camera moves,
/// transitions, the grade with its vignette and grain, timed effects and the person mask. The look code
/// fills them in by deriving from this class; this base class draws what a frame shows when the document
/// asks for no look at all, so a renderer without the look code still draws cuts, freezes, photos and
/// texts exactly:
/// - no layer frame is drawn (the picture comes back as it is) and no b-roll card (an empty image);
/// - camera moves, the grade, vignette, grain and effects leave the picture as it is;
/// - a transition shows the incoming picture;
/// - no person mask is found;
/// - shape masks know the plain shapes "rect" and "rounded" (white coverage over the rect), nothing else.
///
/// Every step builds a recipe and renders nothing. Steps are called from the rendering thread of a
/// renderer; one LookSteps object may serve several renderers at once, so a derived class guards what it
/// caches. Pictures are in image space: origin bottom left, y up, output pixels of a canvas `canvas`.
class LookSteps {
public:
    virtual ~LookSteps() = default;

    /// The layer frames of `doc` active at t drawn over `picture`; `base` is what they show inside their
    /// boxes (none: the picture composed so far). `frameGrounds` holds the stills that frames with an `image`
    /// stand on, by clip id, as the renderer prepared them.
    virtual Image drawFrames(const EditDocument& doc, const Image& picture, const std::optional<Image>& base,
                             double t, const ImageRect& canvas, double scale,
                             const std::map<std::string, Image>& frameGrounds) const;

    /// The card of windowed b-roll `index` (`broll`) showing `image` in `rect` (document pixels, top-left
    /// origin) at time t, as a picture on the canvas to lay over the frame; empty when nothing is drawn.
    /// `still`: the picture is a photo, the same on every frame (a sticker may then look for any subject,
    /// which is slow once and cached; a video's frames are only searched for people).
    virtual Image drawBRoll(const EditDocument& doc, std::size_t index, const EditDocument::BRoll& broll,
                            const Image& image, const EditDocument::Rect& rect, double t, const ImageRect& canvas,
                            double scale, bool still) const;

    /// A white-coverage mask of `shape` filling `rect` (image space) on `canvas`, corner radius `radius`.
    virtual Image shapeMask(const std::string& shape, const ImageRect& rect, const ImageRect& canvas,
                            double radius) const;

    /// The picture under the camera move of `doc` active at t.
    virtual Image applyCameraMove(const EditDocument& doc, const Image& picture, double t,
                                  const ImageRect& canvas) const;

    /// Transition `index` of `doc` at t over the incoming `picture`, with the picture before the cut
    /// (`outgoing`, possibly none); `over` for the pass over the finished frame.
    virtual Image applyTransition(const EditDocument& doc, std::size_t index, const Image& picture,
                                  const std::optional<Image>& outgoing, bool over, double t, const ImageRect& canvas,
                                  double scale) const;

    /// The picture graded with `grade`.
    virtual Image applyGrade(const Image& picture, const EditDocument::Grade& grade, double scale) const;
    /// The document grade's vignette (amount > 0).
    virtual Image vignette(const Image& picture, double amount) const;
    /// The document grade's grain (amount > 0) at time t.
    virtual Image addGrain(const Image& picture, double amount, double t, double scale) const;

    /// The timed effects of `doc` active at t: those marked `under` when `under` is true, the others when false.
    virtual Image applyEffects(const EditDocument& doc, const Image& picture, double t, double scale,
                               bool under) const;

    /// The mask of the person in `picture` (white where the person is); none when no person is found.
    virtual std::optional<Image> personMask(const Image& picture) const;
};

}  // namespace kestrune
