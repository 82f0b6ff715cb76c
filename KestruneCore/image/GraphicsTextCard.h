#pragma once

#include <optional>
#include <string>
#include <vector>

#include "KestruneCore/image/Graphics.h"

namespace kestrune::Graphics::detail {

/// The text card of Graphics::textRaster with the font's weight axis at `weight` instead of 700.
std::optional<Raster> textCard(const std::vector<std::string>& lines, int width, double size, double top,
                               double scale, int weight);

}  // namespace kestrune::Graphics::detail
