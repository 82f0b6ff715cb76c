#pragma once

#include <stdexcept>
#include <string>

namespace kestrune {

/// The error of the renderer and of the analysis stages that draw or read pictures: one plain text.
class RenderError : public std::runtime_error {
public:
    explicit RenderError(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace kestrune
