#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "KestruneCore/render/LookSteps.h"

namespace kestrune {

class ShapeMasks;
class PersonMasker;

/// The whole look of an edit: every look step drawn by the look library (b-roll cards, layer frames,
/// shape masks, camera moves, transitions, the grade with vignette and grain, timed effects, person
/// cut-outs). Shape masks are cached for the object's life; one object may serve several renderers at
/// once.
class DocumentLook final : public LookSteps {
public:
    /// `people` finds the person in a frame; none: the program's shared person network.
    explicit DocumentLook(const PersonMasker* people = nullptr);
    ~DocumentLook() override;

    /// The one look of the program, shared by every renderer that is given no other.
    static std::shared_ptr<const DocumentLook> shared();

    Image drawFrames(const EditDocument& doc, const Image& picture, const std::optional<Image>& base, double t,
                     const ImageRect& canvas, double scale,
                     const std::map<std::string, Image>& frameGrounds) const override;
    Image drawBRoll(const EditDocument& doc, std::size_t index, const EditDocument::BRoll& broll, const Image& image,
                    const EditDocument::Rect& rect, double t, const ImageRect& canvas, double scale,
                    bool still) const override;
    Image shapeMask(const std::string& shape, const ImageRect& rect, const ImageRect& canvas,
                    double radius) const override;
    Image applyCameraMove(const EditDocument& doc, const Image& picture, double t,
                          const ImageRect& canvas) const override;
    Image applyTransition(const EditDocument& doc, std::size_t index, const Image& picture,
                          const std::optional<Image>& outgoing, bool over, double t, const ImageRect& canvas,
                          double scale) const override;
    Image applyGrade(const Image& picture, const EditDocument::Grade& grade, double scale) const override;
    Image vignette(const Image& picture, double amount) const override;
    Image addGrain(const Image& picture, double amount, double t, double scale) const override;
    Image applyEffects(const EditDocument& doc, const Image& picture, double t, double scale,
                       bool under) const override;
    std::optional<Image> personMask(const Image& picture) const override;

private:
    std::unique_ptr<ShapeMasks> masks_;
    const PersonMasker* people_;
};

}  // namespace kestrune
