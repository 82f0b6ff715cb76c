/*
 * Moves a finished render's pixels into the caller's rows, top row first, and gives back what the
 * render held. Regions that copiesOut accepts can be taken by copyRegion straight from the
 * source's bytes without GL; the drawn ones go through readDrawnRegions, which reads whatever
 * framebuffer is bound. readInReader wraps that read: it waits for the drawing to finish, switches
 * to the reader context, binds the target there and switches back.
 */
#include "KestruneCore/image/RenderReadBack.h"

#include <cstring>

#include "KestruneCore/image/EGLSetup.h"
#include "KestruneCore/image/ImageContextState.h"

namespace kestrune {

using gl::CurrentScope;

// Each handle is cleared once given back, so a second call, such as the destructor's after an
// explicit release, does nothing.
void ImageContext::Pending::Data::release() {
    if (drawnSync) glDeleteSync(drawnSync);
    drawnSync = nullptr;
    if (target) state->pool.release(target, state->renders);
    target = nullptr;
    execution.reset();
}

ImageContext::Pending::Data::~Data() {
    // With nothing held, neither the lock nor the context is needed.
    if (!execution && !target && !drawnSync) return;
    try {
        std::lock_guard lock(state->mutex);
        CurrentScope current(*state);
        release();
    } catch (...) {
        // The context cannot be made current any more; what the render held goes with it.
    }
}

namespace gl {

/// Whether a region whose recipe is `n` is the bytes of an 8-bit picture as `output` wants them.
bool copiesOut(const ImageNode& n, const ImageRect& region, const ImageContext::Output& output) {
    if (n.kind != ImageNode::Kind::source) return false;
    const ImagePixels& px = *n.pixels;
    return (px.format == ImagePixels::Format::rgba8 || px.format == ImagePixels::Format::bgra8) &&
           px.space == output.space && px.premultiplied == output.premultiplied && n.extent.contains(region);
}

/// Copies `region` of source `n` into the rows of a render of `rect` (top row first), in the output's order;
/// clear pixels of straight-alpha pictures come out as zeros, as a drawn pass writes them.
void copyRegion(const ImageNode& n, const ImageRect& region, const ImageRect& rect, std::uint8_t* data,
                std::size_t stride, const ImageContext::Output& output) {
    const ImagePixels& px = *n.pixels;
    // True when exactly one side is bgra8: bgra8 into rgba8 swaps red and blue, bgra8 into bgra8
    // does not.
    const bool swap = (px.format == ImagePixels::Format::bgra8) != (output.format == PixelFormat::bgra8);
    const bool clearZeros = !output.premultiplied && !px.opaque();
    const int width = static_cast<int>(region.width);
    const int x0 = static_cast<int>(region.x - n.extent.x);
    for (int y = static_cast<int>(region.minY()); y < static_cast<int>(region.maxY()); ++y) {
        // Image-space y grows upward while both buffers start at the top. In a source 100 high at
        // extent.y 0, y = 0 is row 99; in a rect with maxY 30, y = 29 lands in output row 0.
        const int sourceRow = px.height - 1 - (y - static_cast<int>(n.extent.y));
        const std::uint8_t* from = px.data() + (static_cast<std::size_t>(sourceRow) * px.width + x0) * 4;
        std::uint8_t* to = data + stride * static_cast<std::size_t>(rect.maxY() - 1 - y) +
                           static_cast<std::size_t>(region.x - rect.x) * 4;
        if (!swap && !clearZeros) {
            std::memcpy(to, from, static_cast<std::size_t>(width) * 4);
            continue;
        }
        for (int x = 0; x < width; ++x, from += 4, to += 4) {
            if (clearZeros && from[3] == 0) {
                std::memset(to, 0, 4);
                continue;
            }
            to[0] = swap ? from[2] : from[0];
            to[1] = from[1];
            to[2] = swap ? from[0] : from[2];
            to[3] = from[3];
        }
    }
}

void readDrawnRegions(const ImageContext::Pending::Data& d, std::uint8_t* data, std::size_t stride) {
    const ImageRect& rect = d.rect;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (const auto& region : d.drawn) {
        const int rx = static_cast<int>(region.rect.x - rect.x);
        // The target already holds the top row first, so one offset serves both sides: with
        // rect.maxY 30 and region maxY 25, framebuffer row 5 goes to output row 5.
        const int ry = static_cast<int>(rect.maxY() - region.rect.maxY());
        const int rw = static_cast<int>(region.rect.width);
        const int rh = static_cast<int>(region.rect.height);
        std::uint8_t* at = data + stride * static_cast<std::size_t>(ry) + static_cast<std::size_t>(rx) * 4;
        // GL_PACK_ROW_LENGTH counts pixels, so one read per region works only when the stride is
        // whole pixels: 1024 bytes give 256. Other strides are read row by row.
        if (stride % 4 == 0) {
            glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(stride / 4));
            glReadPixels(rx, ry, rw, rh, GL_RGBA, GL_UNSIGNED_BYTE, at);
            glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        } else {
            for (int y = 0; y < rh; ++y)
                glReadPixels(rx, ry + y, rw, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                             at + stride * static_cast<std::size_t>(y));
        }
    }
}

bool readInReader(ImageContext::State& s, const ImageContext::Pending::Data& d, std::uint8_t* data,
                  std::size_t stride) {
    if (s.reader == EGL_NO_CONTEXT || !d.drawnSync) return false;
    for (;;) {
        // The flush acts on the current context, so the wait comes before the switch to the
        // reader. A timeout after one second just waits again; a failed wait returns false.
        const GLenum waited = glClientWaitSync(d.drawnSync, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000);
        if (waited == GL_ALREADY_SIGNALED || waited == GL_CONDITION_SATISFIED) break;
        if (waited != GL_TIMEOUT_EXPIRED) return false;
    }
    if (!eglMakeCurrent(s.display, s.surface, s.surface, s.reader)) return false;
    // The drawing context is current again however the read ends.
    struct Back {
        ImageContext::State& s;
        ~Back() { eglMakeCurrent(s.display, s.surface, s.surface, s.context); }
    } back{s};
    // Framebuffer objects are not shared between contexts, though textures can be, so the reader
    // keeps its own, made at first use.
    if (!s.readerFramebuffer) glGenFramebuffers(1, &s.readerFramebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s.readerFramebuffer);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, d.target->texture, 0);
    readDrawnRegions(d, data, stride);
    // Detached so that the reader's framebuffer does not hold on to a pooled texture after the
    // read.
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    checkGL("reading a rendered picture");
    return true;
}

}  // namespace gl

}  // namespace kestrune
