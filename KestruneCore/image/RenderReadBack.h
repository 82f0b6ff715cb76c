#pragma once

// The pixels of a finished render, into the caller's rows (inside the image library only): regions that show
// an 8-bit picture in the output's own encoding are copied from its bytes; the drawn ones are read from the
// render's target, in the reader context when there is one, so that renders begun after this one go on
// drawing meanwhile. ImageContext::Pending::Data holds what a begun render keeps until it is read.

#include <GLES3/gl3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/image/ImageNode.h"
#include "KestruneCore/image/ImageRegions.h"
#include "KestruneCore/image/RegionScheduler.h"
#include "KestruneCore/image/TexturePool.h"

namespace kestrune {

struct ImageContext::Pending::Data {
    ImageContext::State* state = nullptr;
    Image image;  // keeps the recipe the execution refers to
    ImageRect rect;
    Output output;
    std::unique_ptr<gl::RegionScheduler> execution;
    std::vector<ImageRegions::Region> drawn, copied;
    gl::Target* target = nullptr;
    GLsync drawnSync = nullptr;  // signalled once the passes are drawn, for reads in the reader context

    /// Gives back what the render holds; the context is current and locked.
    void release();
    ~Data();
};

namespace gl {

/// Whether a region whose recipe is `n` is the bytes of an 8-bit picture as `output` wants them.
bool copiesOut(const ImageNode& n, const ImageRect& region, const ImageContext::Output& output);

/// Copies `region` of source `n` into the rows of a render of `rect` (top row first), in the output's order;
/// clear pixels of straight-alpha pictures come out as zeros, as a drawn pass writes them.
void copyRegion(const ImageNode& n, const ImageRect& region, const ImageRect& rect, std::uint8_t* data,
                std::size_t stride, const ImageContext::Output& output);

/// Reads the drawn regions of a finished render from the read framebuffer of the current context.
void readDrawnRegions(const ImageContext::Pending::Data& d, std::uint8_t* data, std::size_t stride);

/// Reads a finished render in the reader context once its own passes are drawn, so that the renders begun
/// after it go on drawing meanwhile. False when there is no reader or it cannot be made current: the caller
/// then reads in the drawing context, current on return either way.
bool readInReader(ImageContext::State& s, const ImageContext::Pending::Data& d, std::uint8_t* data,
                  std::size_t stride);

}  // namespace gl

}  // namespace kestrune
