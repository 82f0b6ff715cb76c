#pragma once

#include <stdexcept>
#include <string>

namespace kestrune {

/// The one error type of the image engine: no EGL display or OpenGL ES 3 context can be had, a pass does not
/// compile or link, the driver runs out of memory, or a render is asked for an area the engine cannot hold.
/// `description()` is the sentence alone; `log()` the driver's own words (an EGL error name, a shader info
/// log), empty when there are none; `what()` joins the two.
class ImageError : public std::runtime_error {
public:
    explicit ImageError(std::string description, std::string log = {});

    const std::string& description() const noexcept { return description_; }
    const std::string& log() const noexcept { return log_; }

private:
    std::string description_;
    std::string log_;
};

}  // namespace kestrune
