/*
 * Joins the renderer's look steps to the free drawing functions of the look library. Each method
 * passes its arguments on, adding what the library needs from outside: the shape mask cache, the
 * person masker, the ground sources or the calling thread's image context. The methods are const
 * and keep no state per frame; what they share is the mask cache and the masker chosen at
 * construction.
 */
#include "KestruneCore/render/DocumentLook.h"

#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/look/BRollLayer.h"
#include "KestruneCore/look/CameraMove.h"
#include "KestruneCore/look/Effects.h"
#include "KestruneCore/look/GradeFilter.h"
#include "KestruneCore/look/LayerFrame.h"
#include "KestruneCore/look/NamedGradient.h"
#include "KestruneCore/look/PersonMasker.h"
#include "KestruneCore/look/PrintTexture.h"
#include "KestruneCore/look/ShapeMasks.h"
#include "KestruneCore/look/SubjectMask.h"
#include "KestruneCore/look/Transition.h"
#include "KestruneCore/look/TransitionTiming.h"

namespace kestrune {

namespace {

/// The named fills, printed pages and textures that grounds stand on.
GroundSources groundSources() {
    GroundSources sources;
    // The callbacks capture nothing, so the returned struct stays usable after this function ends.
    sources.namedGradient = [](const std::string& name, const std::optional<Image>& under, const ImageRect& rect,
                               double t, double scale) { return namedGradient(name, under, rect, t, scale); };
    sources.newsprint = [](const ImageRect& rect, double scale) { return newsprintImage(std::nullopt, rect, scale); };
    sources.textureMask = [](const std::string& name, const ImageRect& rect, double scale) {
        return textureMask(name, rect, scale);
    };
    return sources;
}

}  // namespace

// The masker is borrowed, so one passed in must outlive this object. Null falls back to the shared
// one, which is why personMask can use people_ without a check.
DocumentLook::DocumentLook(const PersonMasker* people)
    : masks_(std::make_unique<ShapeMasks>()), people_(people ? people : &PersonMasker::shared()) {}

// Defined here because the header only declares ShapeMasks, and unique_ptr needs the complete type
// to delete it.
DocumentLook::~DocumentLook() = default;

std::shared_ptr<const DocumentLook> DocumentLook::shared() {
    // Built on the first call, once even when several threads arrive together; all callers then
    // share one mask cache.
    static const auto look = std::make_shared<const DocumentLook>();
    return look;
}

Image DocumentLook::drawFrames(const EditDocument& doc, const Image& picture, const std::optional<Image>& base,
                               double t, const ImageRect& canvas, double scale,
                               const std::map<std::string, Image>& frameGrounds) const {
    LayerFrameSources sources;
    // This callback holds `this` and the next line the address of the caller's map, so the sources
    // are good only during this call.
    sources.personMask = [this](const Image& frame) { return personMask(frame); };
    sources.frameGrounds = &frameGrounds;
    sources.grounds = groundSources();
    // The qualified name is needed: inside the class a plain drawFrames finds the member, not the
    // library function.
    return kestrune::drawFrames(doc, picture, base, t, canvas, scale, *masks_, sources);
}

Image DocumentLook::drawBRoll(const EditDocument& doc, std::size_t, const EditDocument::BRoll& broll,
                              const Image& image, const EditDocument::Rect& rect, double t, const ImageRect& canvas,
                              double scale, bool still) const {
    BRollSources sources;
    sources.documentGrade = doc.grade;
    // Any subject of a photo is found once and kept; every frame of a video is a new picture, where only the
    // person network is quick enough.
    const auto subjects = still ? SubjectMask::shared() : SubjectMask::sharedPeople();
    // Only the raw pointer goes into the sources, so the local `subjects` must stay in scope until
    // the drawing returns.
    sources.subjects = subjects.get();
    // Fetched on every call rather than kept in a member, since one look may serve several
    // threads.
    sources.context = &ImageContext::forThisThread();
    return kestrune::drawBRoll(broll, image, rect, t, canvas, scale, *masks_, sources);
}

Image DocumentLook::shapeMask(const std::string& shape, const ImageRect& rect, const ImageRect& canvas,
                              double radius) const {
    return masks_->shapeMask(shape, rect, canvas, radius);
}

Image DocumentLook::applyCameraMove(const EditDocument& doc, const Image& picture, double t,
                                    const ImageRect& canvas) const {
    return kestrune::applyCameraMove(doc, picture, t, canvas, groundSources());
}

Image DocumentLook::applyTransition(const EditDocument& doc, std::size_t index, const Image& picture,
                                    const std::optional<Image>& outgoing, bool, double t, const ImageRect& canvas,
                                    double scale) const {
    // Checked before indexing, as operator[] does not check: with two transitions, index 2 returns
    // the picture unchanged.
    if (index >= doc.transitions.size()) return picture;
    const auto active = TransitionTiming::at(doc.transitions[index], t);
    // When the transition is not active at t, the picture passes through untouched and `outgoing`
    // is not used.
    if (!active) return picture;
    return drawTransition(*active, picture, outgoing, t, canvas, scale);
}

Image DocumentLook::applyGrade(const Image& picture, const EditDocument::Grade& grade, double scale) const {
    return kestrune::applyGrade(grade, picture, scale);
}

Image DocumentLook::vignette(const Image& picture, double amount) const { return kestrune::vignette(picture, amount); }

Image DocumentLook::addGrain(const Image& picture, double amount, double t, double scale) const {
    return kestrune::addGrain(picture, amount, t, scale);
}

Image DocumentLook::applyEffects(const EditDocument& doc, const Image& picture, double t, double scale,
                                 bool under) const {
    // Hands over the same mask cache that drawFrames and drawBRoll use.
    return kestrune::applyEffects(doc, picture, t, scale, under, masks_.get());
}

std::optional<Image> DocumentLook::personMask(const Image& picture) const {
    // Also reached from drawFrames through its callback, so the context is that of whichever
    // thread runs the callback.
    return people_->personMask(picture, ImageContext::forThisThread());
}

}  // namespace kestrune
