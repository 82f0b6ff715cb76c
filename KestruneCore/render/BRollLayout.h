#pragma once

#include <optional>

#include "KestruneCore/document/EditDocument.h"

namespace kestrune {

/// Where a b-roll sits on the canvas.
namespace BRollLayout {

/// The placement of the look's b-roll cards (kestrune::rect of the look library): the b-roll's `box` when
/// it has one; otherwise the rect of its named `layout` ("top", "bottom", "left",
/// "right", "card", "pip", "circle", "wide") on a canvas of `width` x `height` document units; none for a
/// full-screen b-roll (no layout or "full") and for a name outside that list.
std::optional<EditDocument::Rect> rect(const EditDocument::BRoll& broll, double width, double height);

/// True when the b-roll replaces the main picture: no `box`, and `layout` absent or exactly "full".
bool isFullScreen(const EditDocument::BRoll& broll);

}  // namespace BRollLayout

}  // namespace kestrune
