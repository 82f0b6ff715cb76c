/*
 * Gives the neutral result of each look step, so frame composition can call them without checking
 * whether look code is present. Steps that change a picture hand back the one they were given, and
 * steps that make something new return an empty image or no value, except for two plain mask
 * shapes. Nothing is stored between calls, so these versions need no lock and no order.
 */
#include "KestruneCore/render/LookSteps.h"

namespace kestrune {

Image LookSteps::drawFrames(const EditDocument&, const Image& picture, const std::optional<Image>&, double,
                            const ImageRect&, double, const std::map<std::string, Image>&) const {
    return picture;
}

Image LookSteps::drawBRoll(const EditDocument&, std::size_t, const EditDocument::BRoll&, const Image&,
                           const EditDocument::Rect&, double, const ImageRect&, double, bool) const {
    return Image();
}

Image LookSteps::shapeMask(const std::string& shape, const ImageRect& rect, const ImageRect& canvas,
                           double radius) const {
    // The radius plays no part for "rect". Both shapes are cropped to the canvas, and any other
    // name falls through to the empty image.
    if (shape == "rect") return Image::colour(ImageColour::white()).cropped(rect.intersection(canvas));
    if (shape == "rounded")
        return Image::roundedRectangle(rect, radius, ImageColour::white()).cropped(canvas);
    return Image();
}

Image LookSteps::applyCameraMove(const EditDocument&, const Image& picture, double, const ImageRect&) const {
    return picture;
}

Image LookSteps::applyTransition(const EditDocument&, std::size_t, const Image& picture, const std::optional<Image>&,
                                 bool, double, const ImageRect&, double) const {
    return picture;
}

Image LookSteps::applyGrade(const Image& picture, const EditDocument::Grade&, double) const { return picture; }

Image LookSteps::vignette(const Image& picture, double) const { return picture; }

Image LookSteps::addGrain(const Image& picture, double, double, double) const { return picture; }

Image LookSteps::applyEffects(const EditDocument&, const Image& picture, double, double, bool) const {
    return picture;
}

std::optional<Image> LookSteps::personMask(const Image&) const { return std::nullopt; }

}  // namespace kestrune
