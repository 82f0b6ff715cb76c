// The source pictures of an image context's renders on the driver (ImageContext::State, ImageContextState.h):
// 8-bit pixels staged as given, band by band, for passes that read them at whole-pixel centres, and pictures
// converted into the working space in pooled targets, kept while their pixels live.
#include <algorithm>
#include <memory>
#include <string>

#include "KestruneCore/image/ImageContextState.h"
#include "KestruneCore/image/PassShaderSource.h"

namespace kestrune {

using gl::checkGL;
using gl::Target;

ImageContext::State::SourceEntry& ImageContext::State::sourceEntry(
    const std::shared_ptr<const ImagePixels>& pixels) {
    auto it = sources.find(pixels.get());
    if (it != sources.end() && it->second.owner.expired()) {
        // The address belongs to new pixels now; the old ones are gone.
        releaseSource(it->second);
        sources.erase(it);
        it = sources.end();
    }
    if (it == sources.end()) it = sources.emplace(pixels.get(), SourceEntry{pixels, nullptr, nullptr}).first;
    return it->second;
}

void ImageContext::State::releaseSource(SourceEntry& entry) {
    if (entry.target) pool.release(entry.target, renders);
    if (entry.staging) pool.release(entry.staging, renders);
    entry.target = entry.staging = nullptr;
}

namespace {

// Puts rows `top` to `bottom` of 8-bit RGBA or BGRA pixels into `target`, top row at texel row 0.
void uploadRows(Target* target, const ImagePixels& px, int top, int bottom) {
    glBindTexture(GL_TEXTURE_2D, target->texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, top, px.width, bottom - top, GL_RGBA, GL_UNSIGNED_BYTE,
                    px.data() + static_cast<std::size_t>(top) * px.width * 4);
    checkGL("uploading a picture");
}

// A texture of its own holding all of an 8-bit picture as given (grey in the red channel), top row at texel
// row 0; the caller deletes it.
GLuint rawTexture(const ImagePixels& px) {
    const bool grey = px.format == ImagePixels::Format::grey8;
    GLuint raw = 0;
    glGenTextures(1, &raw);
    glBindTexture(GL_TEXTURE_2D, raw);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexStorage2D(GL_TEXTURE_2D, 1, grey ? GL_R8 : GL_RGBA8, px.width, px.height);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, px.width, px.height, grey ? GL_RED : GL_RGBA, GL_UNSIGNED_BYTE,
                    px.data());
    try {
        checkGL("uploading a picture");
    } catch (...) {
        glDeleteTextures(1, &raw);
        throw;
    }
    return raw;
}

}  // namespace

Target* ImageContext::State::stagedTexture(const std::shared_ptr<const ImagePixels>& pixels, int top,
                                           int bottom) {
    SourceEntry& entry = sourceEntry(pixels);
    const ImagePixels& px = *pixels;
    top = std::clamp(top, 0, px.height);
    bottom = std::clamp(bottom, top, px.height);
    if (!entry.staging) {
        entry.staging = pool.acquire(px.width, px.height, true, renders);
        entry.stagedTop = entry.stagedBottom = top;
    }
    if (top >= bottom || (top >= entry.stagedTop && bottom <= entry.stagedBottom)) return entry.staging;
    // What is uploaded stays one band of rows: the gap to a band further away is filled too.
    if (entry.stagedTop == entry.stagedBottom) {
        uploadRows(entry.staging, px, top, bottom);
        entry.stagedTop = top, entry.stagedBottom = bottom;
        return entry.staging;
    }
    if (top < entry.stagedTop) uploadRows(entry.staging, px, top, entry.stagedTop);
    if (bottom > entry.stagedBottom) uploadRows(entry.staging, px, entry.stagedBottom, bottom);
    entry.stagedTop = std::min(top, entry.stagedTop);
    entry.stagedBottom = std::max(bottom, entry.stagedBottom);
    return entry.staging;
}

Target* ImageContext::State::sourceTexture(const std::shared_ptr<const ImagePixels>& pixels) {
    SourceEntry& entry = sourceEntry(pixels);
    if (entry.target) return entry.target;
    // Sources live in pooled targets, so that the frames of a video, each a new source, reuse one texture.
    const ImagePixels& px = *pixels;
    Target* target = pool.acquire(px.width, px.height, false, renders);
    GLuint raw = 0;  // the 8-bit pixels in a texture made for this conversion only
    try {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        if (px.format == ImagePixels::Format::rgbaFloat) {
            glBindTexture(GL_TEXTURE_2D, target->texture);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, px.width, px.height, GL_RGBA, GL_FLOAT, px.floats.data());
        } else if (px.format == ImagePixels::Format::rgbaHalf) {
            // The targets' own format: the driver copies the rows.
            glBindTexture(GL_TEXTURE_2D, target->texture);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, px.width, px.height, GL_RGBA, GL_HALF_FLOAT, px.halves.data());
        } else {
            // The 8-bit pixels are read from a texture and one pass converts them into the working space. The
            // staging texture serves when it holds all of them; otherwise they go to a new texture, deleted
            // after the pass: writing one that passes already queued read (a band staged for this render, a
            // pooled texture an earlier conversion read) waits until the driver has drawn all queued passes.
            const bool grey = px.format == ImagePixels::Format::grey8;
            const bool staged =
                !grey && entry.staging && entry.stagedTop == 0 && entry.stagedBottom == px.height;
            if (!staged) raw = rawTexture(px);
            if (uploadProgram == 0)
                uploadProgram = compile(std::string(gl::fragmentPrelude) + gl::uploadBody, "\"upload\"");
            glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer);
            glUseProgram(uploadProgram);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, staged ? entry.staging->texture : raw);
            glUniform1i(glGetUniformLocation(uploadProgram, "kv_pixels"), 0);
            glUniform1i(glGetUniformLocation(uploadProgram, "kv_height"), px.height);
            glUniform1i(glGetUniformLocation(uploadProgram, "kv_layout"),
                        grey ? 2 : (px.format == ImagePixels::Format::bgra8 ? 1 : 0));
            glUniform1i(glGetUniformLocation(uploadProgram, "kv_premultiplied"), px.premultiplied ? 1 : 0);
            glUniform1i(glGetUniformLocation(uploadProgram, "kv_space"),
                        px.space == ColourSpace::sRGB ? 1 : (px.space == ColourSpace::bt709 ? 2 : 0));
            glViewport(0, 0, px.width, px.height);
            glBindVertexArray(vertexArray);
            glDrawArrays(GL_TRIANGLES, 0, 3);
        }
        checkGL("uploading a picture");
    } catch (...) {
        if (raw) glDeleteTextures(1, &raw);
        pool.release(target, renders);
        throw;
    }
    if (raw) glDeleteTextures(1, &raw);  // the driver keeps it until the pass has read it
    entry.target = target;
    return target;
}

void ImageContext::State::pruneSources() {
    for (auto it = sources.begin(); it != sources.end();) {
        if (it->second.owner.expired()) {
            releaseSource(it->second);
            it = sources.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace kestrune
