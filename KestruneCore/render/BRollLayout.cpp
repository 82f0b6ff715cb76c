/*
 * Answers placement questions about a b-roll, delegating the geometry to the look library.
 */
#include "KestruneCore/render/BRollLayout.h"

#include "KestruneCore/look/BRollLayer.h"

namespace kestrune::BRollLayout {

std::optional<EditDocument::Rect> rect(const EditDocument::BRoll& broll, double width, double height) {
    // Qualified, since the bare name would also match this function.
    return kestrune::rect(broll, width, height);
}

bool isFullScreen(const EditDocument::BRoll& broll) {
    return !broll.box && (!broll.layout || *broll.layout == "full");
}

}  // namespace kestrune::BRollLayout
