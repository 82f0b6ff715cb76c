#pragma once

// The inside of an image recipe, shared by Image, ImageKernel and ImageContext. Not for users of the engine.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "KestruneCore/image/ColourSpace.h"
#include "KestruneCore/image/ImageKernel.h"
#include "KestruneCore/image/ImageRect.h"
#include "KestruneCore/image/ImageTransform.h"
#include "KestruneCore/media/Bitmap.h"

namespace kestrune {

/// The pixels of a source, as given (converted to working-space half floats when first rendered).
struct ImagePixels {
    enum class Format { rgba8, bgra8, grey8, rgbaFloat, rgbaHalf };
    Format format = Format::rgba8;
    int width = 0;
    int height = 0;
    bool premultiplied = false;  // 8-bit formats
    ColourSpace space = ColourSpace::linear;
    std::vector<std::uint8_t> bytes;  // 8-bit formats: rows top to bottom, no padding
    std::shared_ptr<const Bitmap> shared;  // or, for RGBA pixels shared with a bitmap, the bitmap's bytes
    std::vector<float> floats;        // rgbaFloat: linear premultiplied, rows bottom to top
    std::vector<std::uint16_t> halves;  // rgbaHalf: the same as half floats (binary16 bit patterns)

    /// The 8-bit pixels, wherever they are held.
    const std::uint8_t* data() const { return shared ? shared->rgba.data() : bytes.data(); }
    std::size_t size() const { return shared ? shared->rgba.size() : bytes.size(); }

    /// Whether every pixel is opaque (alpha 255, or 1 in half floats, throughout), found on first ask and kept:
    /// the pixels do not change once a recipe holds them.
    bool opaque() const;
    /// Records that every pixel is opaque, as the maker of the pixels knows.
    void knowOpaque() { opacity_.store(1, std::memory_order_relaxed); }
    /// For grey masks: in every row (counted from the top), the longest run of pixels at 255 as the columns
    /// [first, last), found on first ask and kept. Empty for other formats.
    const std::vector<std::pair<int, int>>& fullRuns() const;

private:
    mutable std::atomic<int> opacity_{0};  // 0 not yet known, 1 opaque, 2 not
    mutable std::once_flag runsFound_;
    mutable std::vector<std::pair<int, int>> runs_;
};

struct ImageKernel::Definition {
    std::string name;
    ImageKernel::Kind kind = ImageKernel::Kind::point;
    int inputCount = 0;
    std::vector<ImageKernel::Parameter> parameters;
    std::vector<int> sizes;  // floats per parameter (whole array)
    std::string body;
    std::string helpers;
    bool keepsAlpha = false;  // point kernels: the output's alpha is the first input's
};

struct ImageNode {
    enum class Kind { empty, source, transform, crop, clamp, kernel };

    Kind kind = Kind::empty;
    ImageRect extent;
    // Pixel size of the node's natural resolution in image-space pixels: 1 except below a shrinking
    // sampler kernel (the blur pyramid), where it is 2, 4, …
    double grid = 1;
    std::vector<std::shared_ptr<const ImageNode>> inputs;

    std::shared_ptr<const ImagePixels> pixels;  // source

    ImageTransform inverse;  // transform: maps output points back to input points
    ImageRect rect;          // crop

    std::shared_ptr<const ImageKernel::Definition> kernel;  // kernel
    ImageKernel::Values values;
    ImageKernel::RegionOfInterest regionOfInterest;
    bool readsPixelCentres = false;  // sampler kernel: reads its inputs at whole-pixel centres only
};

/// Whether `kernel` is one of the engine's blends (with one side clear they give the other side); sets
/// `sourceOver` to whether it is the plain source-over composite.
bool isBlendKernel(const ImageKernel::Definition& kernel, bool* sourceOver = nullptr);
/// Whether `kernel` is the engine's blend through a mask (inputs: picture, mask, background).
bool isMaskBlendKernel(const ImageKernel::Definition& kernel);

}  // namespace kestrune
