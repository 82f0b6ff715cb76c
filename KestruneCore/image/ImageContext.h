#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "KestruneCore/image/ColourSpace.h"
#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageError.h"
#include "KestruneCore/image/ImageKernel.h"
#include "KestruneCore/image/ImageRect.h"
#include "KestruneCore/media/Bitmap.h"

namespace kestrune {

/// Where and how ImageContext::render writes pixels.
enum class PixelFormat { bgra8, rgba8 };

/// Runs image recipes: one EGL context on a surfaceless display (Mesa's surfaceless platform, else the first
/// EGL device), OpenGL ES 3 with RGBA16F render targets from a pool, the passes' programs compiled on first
/// use and cached. No window system is needed; without a GPU Mesa's llvmpipe runs the passes.
///
/// A context is used by one thread at a time: its calls are serialised by a lock, make the context current
/// for their duration and put back whatever EGL context the thread had before. Threads that render at once
/// each use their own context — one they own, or `forThisThread()`.
///
/// Renders throw ImageError when a pass cannot be compiled or run, or the area is not a rectangle of whole
/// pixels of at most maxImageSide on each side.
class ImageContext {
public:
    /// Creates the context. Throws ImageError (with EGL's error) when no EGL display or OpenGL ES 3 context
    /// with float render targets can be had.
    ImageContext();
    ~ImageContext();
    ImageContext(const ImageContext&) = delete;
    ImageContext& operator=(const ImageContext&) = delete;

    /// The calling thread's own context, made on first use and destroyed when the thread ends.
    static ImageContext& forThisThread();

    struct Output {
        PixelFormat format = PixelFormat::bgra8;
        ColourSpace space = ColourSpace::bt709;
        bool premultiplied = false;  // false: straight alpha
    };

    /// Renders `rect` of `image` (whole pixels) into 8-bit pixels at `data`: rows from the top of the
    /// rectangle down, `stride` bytes apart (at least 4 × width). Outside the image's extent is clear.
    void render(const Image& image, const ImageRect& rect, std::uint8_t* data, std::size_t stride,
                const Output& output);
    void render(const Image& image, const ImageRect& rect, std::uint8_t* data, std::size_t stride) {
        render(image, rect, data, stride, Output{});
    }
    /// A render begun and not yet read back: its passes run on the driver's threads while the caller goes on
    /// (composes the next picture, begins its render). `finish` writes its pixels; one destroyed unfinished
    /// is dropped. It must end before its context does.
    class Pending {
    public:
        Pending();
        Pending(Pending&&) noexcept;
        Pending& operator=(Pending&&) noexcept;
        ~Pending();
        bool isEmpty() const { return data_ == nullptr; }
        struct Data;

    private:
        friend class ImageContext;
        std::unique_ptr<Data> data_;
    };
    /// What render does, in two halves: `begin` draws `rect` of `image` without waiting for the driver,
    /// `finish` waits, then writes the pixels as render would and leaves `pending` empty.
    Pending begin(const Image& image, const ImageRect& rect, const Output& output);
    void finish(Pending& pending, std::uint8_t* data, std::size_t stride);

    /// `rect` of `image` as a Bitmap: RGBA, straight alpha, rows top to bottom, encoded in `space`.
    Bitmap renderBitmap(const Image& image, const ImageRect& rect, ColourSpace space = ColourSpace::bt709);
    /// `rect` of `image` rendered once and kept in memory at the working precision (half floats, linear,
    /// premultiplied): an image placed at `rect` whose recipe is those pixels, for pictures used on many
    /// frames such as blurred backdrops. Encoding it again may round one 8-bit code off a direct render.
    Image renderImage(const Image& image, const ImageRect& rect);

    /// Compiles `kernel` alone in a pass of its own; throws ImageError with the compiler's log when it does
    /// not compile. Compiled programs are cached, so this costs nothing the second time.
    void check(const ImageKernel& kernel);

    /// Passes are normally drawn in regions, each with only the part of the recipe that shows there, and
    /// an 8-bit picture written out in its own encoding is copied. `true` draws every pass over its whole
    /// area with the whole recipe instead: the reference those shortcuts match, for tests and diagnosis.
    void drawWholePasses(bool whole);

    struct Statistics {
        long long texturesCreated = 0;  // render targets made since the context was created
        long long texturesHeld = 0;     // render targets alive now (in use or waiting in the pool)
        long long bytesHeld = 0;        // their memory
        long long programsCompiled = 0;
        long long sourcesHeld = 0;  // source pictures uploaded and kept while their recipes live
        long long lastPasses = 0;   // passes drawn by the last render
    };
    Statistics statistics() const;

    /// The driver's renderer and version strings, for diagnostics ("llvmpipe (LLVM 15.0.6, 256 bits)", …).
    std::string rendererName() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace kestrune
