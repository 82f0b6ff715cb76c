#include "KestruneCore/render/BRollLayout.h"

namespace kestrune::BRollLayout {

std::optional<EditDocument::Rect> rect(const EditDocument::BRoll& broll, double width, double height) {
    if (broll.box) return *broll.box;
    if (!broll.layout) return std::nullopt;
    const std::string& name = *broll.layout;
    const double W = width, H = height;
    using Rect = EditDocument::Rect;
    if (name == "top") return Rect{0, 0, W, 0.5 * H};
    if (name == "bottom") return Rect{0, 0.5 * H, W, 0.5 * H};
    if (name == "left") return Rect{0, 0, 0.5 * W, H};
    if (name == "right") return Rect{0.5 * W, 0, 0.5 * W, H};
    if (name == "card") return Rect{0.08 * W, 0.2 * H, 0.84 * W, 0.84 * W};
    if (name == "pip") return Rect{0.56 * W, 0.08 * H, 0.38 * W, 0.38 * W * 16.0 / 9.0};
    if (name == "circle") return Rect{0.2 * W, 0.18 * H, 0.6 * W, 0.6 * W};
    if (name == "wide") return Rect{0.06 * W, 0.3 * H, 0.88 * W, 0.88 * W * 9.0 / 16.0};
    return std::nullopt;
}

bool isFullScreen(const EditDocument::BRoll& broll) {
    return !broll.box && (!broll.layout || *broll.layout == "full");
}

}  // namespace kestrune::BRollLayout
