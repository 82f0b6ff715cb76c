/*
 * Lends out OpenGL textures with framebuffers as raw pointers, so that one render can reuse what
 * an earlier one allocated. Ownership of a target moves between a free list and a map of lent
 * ones: acquire searches the first before it allocates, and release moves the target back without
 * touching the driver's objects. Both stamp it with the caller's render count, which trim later
 * compares to find targets left unused.
 */
#include "KestruneCore/image/TexturePool.h"

#include <cstdio>
#include <string>

#include "KestruneCore/image/ImageError.h"

namespace kestrune::gl {

namespace {

/// Sizes of pooled targets are rounded up so that pictures of slightly different sizes share them.
int bucket(int n) {
    // Integer division rounds up to a multiple of 64: 33 gives 96 / 64 * 64 = 64, and 100 gives
    // 163 / 64 * 64 = 128.
    if (n <= 16) return 16;
    if (n <= 32) return 32;
    return (n + 63) / 64 * 64;
}

}  // namespace

void deleteTarget(Target& t) {
    if (t.framebuffer) glDeleteFramebuffers(1, &t.framebuffer);
    if (t.texture) glDeleteTextures(1, &t.texture);
    t.framebuffer = t.texture = 0;
}

void setSampling(GLenum target) {
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void checkGL(const char* what) {
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR) return;
    if (error == GL_OUT_OF_MEMORY)
        throw ImageError(std::string("the driver ran out of memory while ") + what);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%x", static_cast<unsigned>(error));
    throw ImageError(std::string("OpenGL failed while ") + what, std::string("GL error ") + buffer);
}

Target* TexturePool::acquire(int width, int height, bool eightBit, long long now) {
    const int w = bucket(width);
    const int h = bucket(height);
    for (auto it = free_.begin(); it != free_.end(); ++it) {
        if ((*it)->width == w && (*it)->height == h && (*it)->eightBit == eightBit) {
            // Taken before the move empties the list's slot; the Target itself keeps its address.
            Target* t = it->get();
            inUse_.emplace(t, std::move(*it));
            free_.erase(it);
            t->lastUsed = now;
            return t;
        }
    }
    auto t = std::make_unique<Target>();
    t->width = w;
    t->height = h;
    t->eightBit = eightBit;
    // Counted on the rounded size: 100 x 50 in half floats is 128 * 64 * 8 = 65,536 bytes.
    t->bytes = static_cast<long long>(w) * h * (eightBit ? 4 : 8);
    t->lastUsed = now;
    glGenTextures(1, &t->texture);
    glBindTexture(GL_TEXTURE_2D, t->texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, eightBit ? GL_RGBA8 : GL_RGBA16F, w, h);
    setSampling(GL_TEXTURE_2D);
    glGenFramebuffers(1, &t->framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, t->framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->texture, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        // Target has no destructor that frees the driver's objects, so they are deleted here
        // before either throw.
        deleteTarget(*t);
        checkGL("making a render target");
        throw ImageError(eightBit ? "the driver cannot render to 8-bit targets"
                                  : "the driver cannot render to half-float targets",
                         "framebuffer status " + std::to_string(status));
    }
    checkGL("making a render target");
    ++created_;
    bytes_ += t->bytes;
    Target* raw = t.get();
    inUse_.emplace(raw, std::move(t));
    return raw;
}

void TexturePool::release(Target* t, long long now) {
    auto it = inUse_.find(t);
    if (it == inUse_.end()) return;
    it->second->lastUsed = now;
    free_.push_back(std::move(it->second));
    inUse_.erase(it);
}

void TexturePool::trim(long long now) {
    for (auto it = free_.begin(); it != free_.end();) {
        // Last used at render 6, a target stays at render 9 (6 < 6 is false) and goes at render
        // 10.
        if ((*it)->lastUsed < now - 3) {
            bytes_ -= (*it)->bytes;
            deleteTarget(**it);
            it = free_.erase(it);
        } else {
            ++it;
        }
    }
}

void TexturePool::clear() {
    for (auto& t : free_) deleteTarget(*t);
    // Lent targets go too, so no pointer from acquire may be used after this.
    for (auto& [raw, t] : inUse_) deleteTarget(*t);
    free_.clear();
    inUse_.clear();
    bytes_ = 0;
}

}  // namespace kestrune::gl
