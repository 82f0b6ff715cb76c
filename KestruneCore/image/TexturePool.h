#pragma once

// The render targets of an image context and the pool that keeps them between renders (inside the image
// library only). Every call needs the context current.

#include <GLES3/gl3.h>

#include <memory>
#include <unordered_map>
#include <vector>

namespace kestrune::gl {

/// A render target: a texture with its framebuffer. Half-float targets hold working-space pictures, 8-bit
/// ones the output of a render.
struct Target {
    GLuint texture = 0;
    GLuint framebuffer = 0;
    int width = 0;
    int height = 0;
    bool eightBit = false;
    long long bytes = 0;
    long long lastUsed = 0;
};

void deleteTarget(Target& t);
/// Bilinear sampling, clamped to the edges, for the texture bound to `target`.
void setSampling(GLenum target);
/// Throws ImageError for the driver's pending error, if any: "… while <what>".
void checkGL(const char* what);

/// Targets by size and kind. Sizes are rounded up so that pictures of slightly different sizes share them;
/// `now` counts renders, and a free target that no render of the last few used is dropped by trim.
class TexturePool {
public:
    Target* acquire(int width, int height, bool eightBit, long long now);
    void release(Target* t, long long now);
    /// Drops free targets that no render of the last few used.
    void trim(long long now);
    void clear();

    long long created() const { return created_; }
    long long held() const { return static_cast<long long>(free_.size() + inUse_.size()); }
    long long bytes() const { return bytes_; }

private:
    std::vector<std::unique_ptr<Target>> free_;
    std::unordered_map<Target*, std::unique_ptr<Target>> inUse_;
    long long created_ = 0;
    long long bytes_ = 0;
};

}  // namespace kestrune::gl
