/*
 * Renders a recipe in two halves: begin plans it, draws into a pooled target and submits the work,
 * and finish puts the rows into the caller's memory and gives the target back. A Pending carries
 * the render between them. Each half takes the state's mutex and then makes the context current,
 * so calls from several threads take turns. render joins both halves and renderBitmap builds on
 * it, while renderImage draws and reads back in one go to make a new source image, which check
 * uses to try out a kernel.
 */
#include "KestruneCore/image/ImageContext.h"

#include <EGL/egl.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "KestruneCore/image/EGLSetup.h"
#include "KestruneCore/image/ImageContextState.h"
#include "KestruneCore/image/ImageError.h"
#include "KestruneCore/image/ImageNode.h"
#include "KestruneCore/image/ImageRegions.h"
#include "KestruneCore/image/PassBuilder.h"
#include "KestruneCore/image/PassProgramCache.h"
#include "KestruneCore/image/PassShaderSource.h"
#include "KestruneCore/image/RegionScheduler.h"
#include "KestruneCore/image/RenderReadBack.h"
#include "KestruneCore/image/TexturePool.h"

// The image context's own part: its life, and the renders through the parts it is made of
// (ImageContextState.h names them).

namespace kestrune {

using gl::checkGL;
using gl::copiesOut;
using gl::copyRegion;
using gl::CurrentScope;
using gl::OutputMode;
using gl::readDrawnRegions;
using gl::readInReader;
using gl::RegionScheduler;
using gl::Target;

namespace {

// Later casts of the sides to int are exact because of this check. A NaN fails the comparisons
// with its own floor, an infinite side passes them but fails the upper limit, and a side of 1.5 is
// refused.
void checkArea(const ImageRect& rect) {
    const bool whole = std::isfinite(rect.x) && std::isfinite(rect.y) && rect.x == std::floor(rect.x) &&
                       rect.y == std::floor(rect.y) && rect.width == std::floor(rect.width) &&
                       rect.height == std::floor(rect.height);
    if (!whole || !(rect.width >= 1) || !(rect.height >= 1) || rect.width > maxImageSide ||
        rect.height > maxImageSide)
        throw ImageError("a render needs a rectangle of whole pixels between 1 and " +
                         std::to_string(maxImageSide) + " on each side");
}

// Call checkArea on the rectangle first, since casting a negative or NaN width to std::size_t is
// undefined. A width of 1920 needs a stride of at least 7680 bytes.
void checkRows(const ImageRect& rect, const std::uint8_t* data, std::size_t stride) {
    if (data == nullptr || stride < static_cast<std::size_t>(rect.width) * 4)
        throw ImageError("the rows to render into are shorter than the area is wide");
}

}  // namespace

// Needs the context to be current. The tests skip what a constructor that failed halfway had not
// made yet, and the ids are zeroed at the end so that they are not deleted twice.
void ImageContext::State::destroyObjects() {
    for (auto& [text, p] : programs) glDeleteProgram(p->id);
    programs.clear();
    if (uploadProgram) glDeleteProgram(uploadProgram);
    sources.clear();  // their targets belong to the pool
    pool.clear();
    if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
    if (vertexShader) glDeleteShader(vertexShader);
    uploadProgram = vertexArray = vertexShader = 0;
}

ImageContext::ImageContext() : state_(std::make_unique<State>()) {
    State& s = *state_;
    gl::createContexts(s);

    // The destructor does not run for a constructor that throws, so the handler below takes
    // everything down itself.
    try {
        CurrentScope current(s);
        // glGetString may return null, which std::string cannot take, hence the question marks.
        const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        s.rendererName = std::string(renderer ? renderer : "?") + " (" + (version ? version : "?") + ")";
        s.vertexShader = gl::compileShader(GL_VERTEX_SHADER, gl::sharedVertexSource(), "\"vertex\"");
        // Flat inputs a pass may take: what both stages allow, one vector kept spare.
        GLint vectors = 0, vertexOut = 0, fragmentIn = 0;
        glGetIntegerv(GL_MAX_VARYING_VECTORS, &vectors);
        glGetIntegerv(GL_MAX_VERTEX_OUTPUT_COMPONENTS, &vertexOut);
        glGetIntegerv(GL_MAX_FRAGMENT_INPUT_COMPONENTS, &fragmentIn);
        // Components are divided by 4 to count vectors. Limits of 15, 64 and 60 give min(15, 15,
        // 15) - 1 = 14 slots, and the outer max keeps a poor driver from giving a negative count.
        s.valueSlots = std::max(0, std::min({int(vectors), int(vertexOut) / 4 - 1, int(fragmentIn) / 4}) - 1);
        glGenVertexArrays(1, &s.vertexArray);
        // These settings are part of the context and stay with it; blending or dithering would
        // change the values a pass writes.
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_DITHER);
        // Half-float render targets are the working format; check once that the driver has them.
        Target* probe = s.pool.acquire(16, 16, false, 0);
        s.pool.release(probe, 0);
        checkGL("setting up the image context");
    } catch (...) {
        {
            // The scope inside the try has already ended, so the context is made current again to
            // delete its objects. This scope must end too before the contexts are destroyed.
            CurrentScope current(s);
            s.destroyObjects();
        }
        gl::destroyContexts(s);
        throw;
    }
}

// An exception must not leave a destructor, so a failure to make the context current is swallowed
// and the contexts are still destroyed.
ImageContext::~ImageContext() {
    State& s = *state_;
    try {
        CurrentScope current(s);
        s.destroyObjects();
    } catch (...) {
        // The context cannot be made current any more; its objects go with it.
    }
    gl::destroyContexts(s);  // the reader's framebuffer goes with it
}

// While set, begin draws the regions it would otherwise copy as bytes. The lock is needed because
// begin reads the flag under it.
void ImageContext::drawWholePasses(bool whole) {
    std::lock_guard lock(state_->mutex);
    state_->wholePasses = whole;
}

// The context is made on a thread's first call and destroyed when that thread ends, so the
// reference must not outlive the thread. If construction throws, the pointer stays null and the
// next call tries again.
ImageContext& ImageContext::forThisThread() {
    thread_local std::unique_ptr<ImageContext> context;
    if (!context) context = std::make_unique<ImageContext>();
    return *context;
}

// These are defined here because a unique_ptr to Data needs the complete type to delete it.
ImageContext::Pending::Pending() = default;
ImageContext::Pending::Pending(Pending&&) noexcept = default;
ImageContext::Pending& ImageContext::Pending::operator=(Pending&&) noexcept = default;
ImageContext::Pending::~Pending() = default;

ImageContext::Pending ImageContext::begin(const Image& image, const ImageRect& rect, const Output& output) {
    checkArea(rect);
    const int w = static_cast<int>(rect.width);
    const int h = static_cast<int>(rect.height);
    State& s = *state_;
    auto d = std::make_unique<Pending::Data>();
    d->state = &s;
    d->image = image;
    d->rect = rect;
    d->output = output;
    std::lock_guard lock(s.mutex);
    CurrentScope current(s);
    // The count doubles as the number of this render, which the pool gets when targets are
    // acquired, released or trimmed.
    ++s.renders;
    s.pruneSources();
    try {
        // Taken from the stored copy of the image, not from the parameter, because the regions
        // point at nodes that must live until finish.
        const ImageNode& root = *d->image.node();
        d->execution = std::make_unique<RegionScheduler>(s, root);
        RegionScheduler& execution = *d->execution;
        // Regions that show an 8-bit picture in the output's own encoding are its bytes, copied when the
        // render finishes, while the driver draws; the rest is drawn.
        for (auto& region : execution.regions(root, rect, 1)) {
            if (!s.wholePasses && copiesOut(*region.node, region.rect, output))
                d->copied.push_back(std::move(region));
            else
                d->drawn.push_back(std::move(region));
        }
        // When the whole area can be copied there is no target and nothing is drawn.
        if (!d->drawn.empty()) {
            // Every drawn region is planned before the single staging call, and staging comes
            // before drawing.
            for (const auto& region : d->drawn) execution.planRender(*region.node, region.rect, 1);
            execution.stagePlanned();
            d->target = s.pool.acquire(w, h, true, s.renders);
            OutputMode mode;
            mode.eightBit = true;
            mode.topRowFirst = true;
            mode.format = output.format;
            mode.space = output.space;
            mode.premultiplied = output.premultiplied;
            execution.drawRegions(root, d->drawn, rect, 1, d->target->framebuffer, w, h, mode);
            // The fence has to follow the drawing it stands for and precede the flush; unflushed,
            // it might never signal to another context that waits on it.
            if (s.reader != EGL_NO_CONTEXT) d->drawnSync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            glFlush();
        }
        s.lastPasses = execution.passes;
    } catch (...) {
        // `d` is declared before the lock and so outlives it. Releasing here gives things back
        // while the lock is held and the context is current.
        d->release();
        throw;
    }
    Pending pending;
    pending.data_ = std::move(d);
    return pending;
}

void ImageContext::finish(Pending& pending, std::uint8_t* data, std::size_t stride) {
    if (!pending.data_) throw ImageError("no render to finish");
    // Moving the data out empties the handle, so finishing the same render twice throws.
    const std::unique_ptr<Pending::Data> d = std::move(pending.data_);
    const ImageRect& rect = d->rect;
    checkRows(rect, data, stride);
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    CurrentScope current(s);
    try {
        // These rows come from the source picture's own bytes, without a GL read.
        for (const auto& region : d->copied)
            copyRegion(*region.node, region.rect, rect, data, stride, d->output);
        if (d->target) {
            // The rows are drawn top first, so they are read straight into the caller's memory.
            if (!readInReader(s, *d, data, stride)) {
                // Used when the reader did not take the job: the target is bound and read in this
                // context.
                glBindFramebuffer(GL_FRAMEBUFFER, d->target->framebuffer);
                readDrawnRegions(*d, data, stride);
            }
            checkGL("reading a rendered picture");
        }
    } catch (...) {
        d->release();
        throw;
    }
    // Released before the trim, so that this render's target is back in the pool by then.
    d->release();
    s.pool.trim(s.renders);
}

void ImageContext::render(const Image& image, const ImageRect& rect, std::uint8_t* data, std::size_t stride,
                          const Output& output) {
    // Rows too short are refused before anything is drawn.
    checkArea(rect);
    checkRows(rect, data, stride);
    // The lock is free between the two calls, so another thread's render may run in between;
    // `pending` keeps hold of this one's target.
    Pending pending = begin(image, rect, output);
    finish(pending, data, stride);
}

Bitmap ImageContext::renderBitmap(const Image& image, const ImageRect& rect, ColourSpace space) {
    // Comes before the casts and the allocation, which rely on sides between 1 and maxImageSide.
    checkArea(rect);
    Bitmap bitmap(static_cast<int>(rect.width), static_cast<int>(rect.height));
    Output output;
    output.format = PixelFormat::rgba8;
    output.space = space;
    render(image, rect, bitmap.rgba.data(), static_cast<std::size_t>(bitmap.width) * 4, output);
    return bitmap;
}

Image ImageContext::renderImage(const Image& image, const ImageRect& rect) {
    checkArea(rect);
    const int w = static_cast<int>(rect.width);
    const int h = static_cast<int>(rect.height);
    State& s = *state_;
    // Read back in the targets' own half floats where the driver reads them so (no rounding, half the
    // memory, and every context takes them without a conversion), else in floats.
    std::vector<std::uint16_t> halves;
    // Just one of the two vectors gets filled, and the return below chooses by whether `halves` is
    // empty.
    std::vector<float> pixels;
    {
        std::lock_guard lock(s.mutex);
        CurrentScope current(s);
        ++s.renders;
        s.pruneSources();
        {
            RegionScheduler execution(s, *image.node());
            execution.planRender(*image.node(), rect, 1);
            execution.stagePlanned();
            Target* target = s.pool.acquire(w, h, false, s.renders);
            try {
                execution.runPass(*image.node(), rect, 1, target->framebuffer, w, h, OutputMode{});
                // Pixels take 8 or 16 bytes, so rows are multiples of 4 and no padding is added.
                glPixelStorei(GL_PACK_ALIGNMENT, 4);
                GLint format = 0, type = 0;
                // The answer depends on the framebuffer that is bound, so it is asked for only
                // after the pass has drawn.
                glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &format);
                glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_TYPE, &type);
                if (format == GL_RGBA && type == GL_HALF_FLOAT) {
                    halves.resize(static_cast<std::size_t>(w) * h * 4);
                    glReadPixels(0, 0, w, h, GL_RGBA, GL_HALF_FLOAT, halves.data());
                } else {
                    pixels.resize(static_cast<std::size_t>(w) * h * 4);
                    glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, pixels.data());
                }
                checkGL("reading a rendered picture");
            } catch (...) {
                s.pool.release(target, s.renders);
                throw;
            }
            s.pool.release(target, s.renders);
            s.lastPasses = execution.passes;
        }
        // Runs after the scheduler's block has closed and the target has been released.
        s.pool.trim(s.renders);
    }
    // Source pictures sit at the origin, so the result is moved back: for a rectangle at (100,
    // 50), pixel (0, 0) returns there. The offset is whole pixels.
    if (!halves.empty()) return Image::fromHalfPixels(w, h, std::move(halves)).translated(rect.x, rect.y);
    return Image::fromLinearPixels(w, h, std::move(pixels)).translated(rect.x, rect.y);
}

// Success is simply not throwing. The kernel gets as many clear inputs as it declares and a
// default entry for each parameter, and one pixel is enough to have it built and run.
void ImageContext::check(const ImageKernel& kernel) {
    std::vector<Image> inputs(static_cast<std::size_t>(kernel.inputCount()),
                              Image::colour(ImageColour::clear()));
    const Image probe =
        kernel.apply(ImageRect{0, 0, 1, 1}, inputs, ImageKernel::Values(kernel.parameters().size()));
    renderImage(probe, ImageRect{0, 0, 1, 1});
}

ImageContext::Statistics ImageContext::statistics() const {
    State& s = *state_;
    // Held so that the numbers all describe the same moment between renders.
    std::lock_guard lock(s.mutex);
    Statistics st;
    st.texturesCreated = s.pool.created();
    st.texturesHeld = s.pool.held();
    st.bytesHeld = s.pool.bytes();
    st.programsCompiled = s.programsCompiled;
    st.sourcesHeld = static_cast<long long>(s.sources.size());
    st.lastPasses = s.lastPasses;
    return st;
}

// Reads without the lock, as the name is set while the context is constructed.
std::string ImageContext::rendererName() const {
    return state_->rendererName;
}

}  // namespace kestrune
