#pragma once

#include <stdexcept>
#include <string>

namespace kestrune {

/// The renderer's error: one plain text.
class RenderError : public std::runtime_error {
public:
    explicit RenderError(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace kestrune
