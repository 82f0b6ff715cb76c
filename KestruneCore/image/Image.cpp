/*
 * Builds the nodes of a picture recipe. Sources copy or adopt checked pixel memory, generators are
 * kernels applied to no inputs, and the geometry operations wrap the node they are called on in a
 * new one. A node is filled in first and only then handed to an Image, which holds it as const, so
 * recipes can share it. Results known to have no area collapse to one shared empty node. Two facts
 * about pixel memory, its opacity and its runs of full coverage, are worked out on first request
 * and kept with the pixels.
 */
#include "KestruneCore/image/Image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "KestruneCore/image/ImageError.h"
#include "KestruneCore/image/ImageNode.h"

namespace kestrune {

// The cached answer is 0 for not known yet, 1 for opaque and 2 for not opaque. Threads that race
// here scan the same pixels and store the same answer, so relaxed ordering is enough. Grey and
// float pixels answer false without a scan.
bool ImagePixels::opaque() const {
    int known = opacity_.load(std::memory_order_relaxed);
    if (known == 0) {
        bool all = format == Format::rgba8 || format == Format::bgra8;
        if (format == Format::rgbaHalf) {
            all = !halves.empty();
            // Index 3 is the first pixel's alpha. The comparison is exact, so an alpha above 1
            // also counts as not opaque.
            for (std::size_t i = 3; i < halves.size() && all; i += 4) all = halves[i] == 0x3c00;  // 1 in half floats
        } else if (all) {
            // Alpha is every fourth byte; the and of them all is 255 only when each one is.
            const std::uint8_t* b = data();
            const std::size_t n = size() / 4;
            std::uint8_t acc = 255;
            for (std::size_t i = 0; i < n; ++i) acc &= b[4 * i + 3];
            // Without the n > 0 test a picture with no pixels would count as opaque, since acc
            // keeps its starting 255.
            all = acc == 255 && n > 0;
        }
        known = all ? 1 : 2;
        opacity_.store(known, std::memory_order_relaxed);
    }
    return known == 1;
}

// Gives, for each row of a grey mask, the longest run of 255s as a half-open pair: 0 255 255 0 255
// gives {1, 3}, and a row without any gives {0, 0}. Other formats and empty masks give an empty
// vector, so check that before indexing by row. The search runs once and concurrent callers wait
// for it, so format, size and pixels must be final before the first call.
const std::vector<std::pair<int, int>>& ImagePixels::fullRuns() const {
    std::call_once(runsFound_, [this] {
        if (format != Format::grey8 || width <= 0 || height <= 0) return;
        runs_.assign(static_cast<std::size_t>(height), {0, 0});
        const std::uint8_t* b = data();
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = b + static_cast<std::size_t>(y) * width;
            std::pair<int, int>& best = runs_[static_cast<std::size_t>(y)];
            for (int x = 0; x < width;) {
                if (row[x] != 255) {
                    ++x;
                    continue;
                }
                const int first = x;
                while (x < width && row[x] == 255) ++x;
                // Only a strictly longer run replaces the best, so the leftmost of equal runs
                // wins: 255 255 0 255 255 stays {0, 2}.
                if (x - first > best.second - best.first) best = {first, x};
            }
        }
    });
    return runs_;
}

namespace {

std::shared_ptr<const ImageNode> emptyNode() {
    static const auto node = std::make_shared<const ImageNode>();
    return node;
}

// Runs before sizes are cast to std::size_t, where a negative one would turn into a huge number.
// Zero passes, because sourceImage turns it into the empty image. At the limit an RGBA picture has
// 16384 x 16384 x 4 = 1,073,741,824 components.
void checkSize(int width, int height, const char* what) {
    if (width < 0 || height < 0 || width > maxImageSide || height > maxImageSide)
        throw ImageError(std::string(what) + " of " + std::to_string(width) + "x" + std::to_string(height) +
                         " pixels is outside the engine's limit of " + std::to_string(maxImageSide) +
                         " pixels a side");
}

Image sourceImage(std::shared_ptr<ImagePixels> pixels) {
    if (pixels->width == 0 || pixels->height == 0) return Image();
    auto node = std::make_shared<ImageNode>();
    node->kind = ImageNode::Kind::source;
    node->extent = {0, 0, static_cast<double>(pixels->width), static_cast<double>(pixels->height)};
    // Moved last, because the extent above is read through the same pointer.
    node->pixels = std::move(pixels);
    return Image(std::move(node));
}

// The order matches a vec4 parameter. For example (1, 0.5, 0) at alpha 0.5 becomes {0.5, 0.25, 0,
// 0.5}.
std::vector<float> premultipliedValues(const ImageColour& c) {
    return {float(c.r * c.a), float(c.g * c.a), float(c.b * c.a), float(c.a)};
}

}  // namespace

Image::Image() : node_(emptyNode()) {}

// A null node becomes the empty one, so the methods can dereference node_ without a test.
Image::Image(std::shared_ptr<const ImageNode> node) : node_(node ? std::move(node) : emptyNode()) {}

const ImageRect& Image::extent() const {
    return node_->extent;
}

Image Image::colour(const ImageColour& colour) {
    static const ImageKernel kernel("kv_constant", ImageKernel::Kind::point, 0, {{"colour", "vec4"}},
                                    "return colour;");
    return kernel.apply(ImageRect::infinite(), {}, {premultipliedValues(colour)});
}

// Copies the bitmap and hands the copy to the rvalue overload, so the caller's own stays as it
// was.
Image Image::fromBitmap(const Bitmap& bitmap, ColourSpace space) {
    return fromBitmap(Bitmap(bitmap), space);
}

Image Image::fromBitmap(Bitmap&& bitmap, ColourSpace space) {
    checkSize(bitmap.width, bitmap.height, "a bitmap");
    // Width and height are separate from the vector, so they can disagree with it: 2x3 pixels need
    // exactly 24 bytes. The cast comes first so that the product is worked out in std::size_t.
    if (bitmap.rgba.size() != static_cast<std::size_t>(bitmap.width) * bitmap.height * 4)
        throw ImageError("a bitmap's pixel data does not match its size");
    auto pixels = std::make_shared<ImagePixels>();
    pixels->format = ImagePixels::Format::rgba8;
    pixels->width = bitmap.width;
    pixels->height = bitmap.height;
    pixels->space = space;
    pixels->bytes = std::move(bitmap.rgba);
    return sourceImage(std::move(pixels));
}

// A null bitmap gives the empty image rather than an error. The pointer is moved into the pixels
// only after its size has been read.
Image Image::fromBitmap(std::shared_ptr<const Bitmap> bitmap, ColourSpace space, bool opaque) {
    if (!bitmap) return Image();
    checkSize(bitmap->width, bitmap->height, "a bitmap");
    if (bitmap->rgba.size() != static_cast<std::size_t>(bitmap->width) * bitmap->height * 4)
        throw ImageError("a bitmap's pixel data does not match its size");
    auto pixels = std::make_shared<ImagePixels>();
    pixels->format = ImagePixels::Format::rgba8;
    pixels->width = bitmap->width;
    pixels->height = bitmap->height;
    pixels->space = space;
    pixels->shared = std::move(bitmap);
    // The caller's word is taken without looking at the pixels, so a wrong `opaque` goes unnoticed
    // here.
    if (opaque) pixels->knowOpaque();
    return sourceImage(std::move(pixels));
}

namespace {

// Packs the rows tightly, because readers such as fullRuns find row y at y * width. With 3 pixels
// of 4 bytes and a stride of 16, each row copies 12 bytes and skips 4. Format and colour space are
// left for the caller to set.
std::shared_ptr<ImagePixels> copiedRows(int width, int height, const std::uint8_t* data, std::size_t stride,
                                        int bytesPerPixel) {
    const std::size_t row = static_cast<std::size_t>(width) * bytesPerPixel;
    if (width > 0 && height > 0 && (data == nullptr || stride < row))
        throw ImageError("pixel rows are shorter than the picture is wide");
    auto pixels = std::make_shared<ImagePixels>();
    pixels->width = width;
    pixels->height = height;
    pixels->bytes.resize(row * height);
    for (int y = 0; y < height; ++y) std::memcpy(pixels->bytes.data() + row * y, data + stride * y, row);
    return pixels;
}

}  // namespace

Image Image::fromBGRA(int width, int height, const std::uint8_t* data, std::size_t stride, bool premultiplied,
                      ColourSpace space) {
    checkSize(width, height, "a pixel buffer");
    auto pixels = copiedRows(width, height, data, stride, 4);
    pixels->format = ImagePixels::Format::bgra8;
    pixels->premultiplied = premultiplied;
    pixels->space = space;
    return sourceImage(std::move(pixels));
}

Image Image::fromMask(int width, int height, const std::uint8_t* data, std::size_t stride) {
    checkSize(width, height, "a mask");
    auto pixels = copiedRows(width, height, data, stride, 1);
    pixels->format = ImagePixels::Format::grey8;
    // Coverage is already linear, so no transfer curve may be applied to it.
    pixels->space = ColourSpace::linear;
    return sourceImage(std::move(pixels));
}

Image Image::fromLinearPixels(int width, int height, std::vector<float> rgba) {
    checkSize(width, height, "a float picture");
    // Four values a pixel, so a 2x2 picture needs 16 floats.
    if (rgba.size() != static_cast<std::size_t>(width) * height * 4)
        throw ImageError("a float picture's pixel data does not match its size");
    auto pixels = std::make_shared<ImagePixels>();
    pixels->format = ImagePixels::Format::rgbaFloat;
    pixels->width = width;
    pixels->height = height;
    pixels->space = ColourSpace::linear;
    pixels->floats = std::move(rgba);
    return sourceImage(std::move(pixels));
}

Image Image::fromHalfPixels(int width, int height, std::vector<std::uint16_t> rgba, bool opaque) {
    checkSize(width, height, "a half-float picture");
    if (rgba.size() != static_cast<std::size_t>(width) * height * 4)
        throw ImageError("a half-float picture's pixel data does not match its size");
    auto pixels = std::make_shared<ImagePixels>();
    pixels->format = ImagePixels::Format::rgbaHalf;
    pixels->width = width;
    pixels->height = height;
    pixels->space = ColourSpace::linear;
    pixels->halves = std::move(rgba);
    if (opaque) pixels->knowOpaque();
    return sourceImage(std::move(pixels));
}

Image Image::linearGradient(ImagePoint p0, ImagePoint p1, const ImageColour& colour0,
                            const ImageColour& colour1) {
    // t is the point's projection on from→to, divided by the squared length. From (0, 0) to (10,
    // 0), the point (2.5, 7) gives 25 / 100 = 0.25. If both points coincide d is zero, which
    // avoids the division and gives colour1 everywhere.
    static const ImageKernel kernel(
        "kv_linearGradient", ImageKernel::Kind::point, 0,
        {{"from", "vec2"}, {"to", "vec2"}, {"colour0", "vec4"}, {"colour1", "vec4"}},
        R"(vec2 d = to - from;
float dd = dot(d, d);
float t = dd > 0.0 ? clamp(dot(p - from, d) / dd, 0.0, 1.0) : (dot(p - from, d) >= 0.0 ? 1.0 : 0.0);
return mix(colour0, colour1, t);)");
    return kernel.apply(ImageRect::infinite(), {},
                        {{float(p0.x), float(p0.y)},
                         {float(p1.x), float(p1.y)},
                         premultipliedValues(colour0),
                         premultipliedValues(colour1)});
}

Image Image::radialGradient(ImagePoint centre, double radius0, double radius1, const ImageColour& colour0,
                            const ImageColour& colour1) {
    // With radii 10 and 30, a distance of 15 gives t = 5 / 20 = 0.25. Nearly equal radii would
    // divide by almost zero, so they make a hard step at radii.y instead.
    static const ImageKernel kernel(
        "kv_radialGradient", ImageKernel::Kind::point, 0,
        {{"centre", "vec2"}, {"radii", "vec2"}, {"colour0", "vec4"}, {"colour1", "vec4"}},
        R"(float d = length(p - centre);
float span = radii.y - radii.x;
float t = abs(span) > 1e-6 ? clamp((d - radii.x) / span, 0.0, 1.0) : (d >= radii.y ? 1.0 : 0.0);
return mix(colour0, colour1, t);)");
    return kernel.apply(ImageRect::infinite(), {},
                        {{float(centre.x), float(centre.y)},
                         {float(radius0), float(radius1)},
                         premultipliedValues(colour0),
                         premultipliedValues(colour1)});
}

Image Image::roundedRectangle(const ImageRect& rect, double radius, const ImageColour& colour) {
    // `outside` is the signed distance to the rounded edge, negative inside, and coverage falls
    // from 1 to 0 between -0.5 and 0.5. For a 10x10 box at the origin with radius 2, the point
    // (10, 5) has q = (2, -3) and distance 0, so it gets half the colour.
    static const ImageKernel kernel("kv_roundedRectangle", ImageKernel::Kind::point, 0,
                                    {{"box", "vec4"}, {"radius", "float"}, {"colour", "vec4"}},
                                    R"(vec2 centre = (box.xy + box.zw) * 0.5;
vec2 halfSize = (box.zw - box.xy) * 0.5;
vec2 q = abs(p - centre) - (halfSize - vec2(radius));
float outside = length(max(q, vec2(0.0))) + min(max(q.x, q.y), 0.0) - radius;
return colour * clamp(0.5 - outside, 0.0, 1.0);)");
    if (rect.isEmpty()) return Image();
    // A radius that is NaN or infinite counts as 0, since std::clamp cannot order a NaN. A 10x4
    // rectangle asked for radius 5 gets 2.
    const double r =
        std::clamp(std::isfinite(radius) ? radius : 0.0, 0.0, std::min(rect.width, rect.height) / 2);
    return kernel.apply(rect, {},
                        {{float(rect.minX()), float(rect.minY()), float(rect.maxX()), float(rect.maxY())},
                         {float(r)},
                         premultipliedValues(colour)});
}

// The node stores the inverse, which leads from an output point back to the input, while the
// extent comes from the forward transform. A transform without an inverse flattens the picture to
// no area, so the result is empty.
Image Image::transformed(const ImageTransform& transform) const {
    if (isEmpty() || transform.isIdentity()) return *this;
    if (!transform.isInvertible()) return Image();
    auto node = std::make_shared<ImageNode>();
    node->kind = ImageNode::Kind::transform;
    if (node_->kind == ImageNode::Kind::transform) {
        // Two transforms in a row resample once.
        const auto& inner = *node_;
        // The inner transform applies first: a shift by 10 followed by a scale of 2 takes x = 3 to
        // 26. The new node refers to the inner node's input and skips the inner node.
        const ImageTransform forward = inner.inverse.inverted().then(transform);
        // Tested again because two very small scales can multiply to one too small to invert.
        if (!forward.isInvertible()) return Image();
        node->inverse = forward.inverted();
        node->inputs = inner.inputs;
        // Taken from the original input, since a box around an already rotated box would grow with
        // each rotation.
        node->extent = forward.apply(inner.inputs.front()->extent);
    } else {
        node->inverse = transform.inverted();
        node->inputs = {node_};
        node->extent = transform.apply(node_->extent);
    }
    if (node->extent.isEmpty()) return Image();
    return Image(std::move(node));
}

Image Image::translated(double dx, double dy) const {
    return transformed(ImageTransform::translation(dx, dy));
}

// A factor of 0 has no inverse and gives the empty image.
Image Image::scaled(double sx, double sy) const {
    return transformed(ImageTransform::scale(sx, sy));
}

Image Image::cropped(const ImageRect& rect) const {
    const ImageRect extent = node_->extent.intersection(rect);
    if (extent.isEmpty()) return Image();
    // A finite picture that lies wholly inside `rect` needs no node. An infinite one goes on to
    // get a crop node.
    if (rect.contains(node_->extent) && !node_->extent.isInfinite()) return *this;
    auto node = std::make_shared<ImageNode>();
    node->kind = ImageNode::Kind::crop;
    node->extent = extent;
    if (node_->kind == ImageNode::Kind::crop) {
        // Nested crops become one node that cuts the inner crop's input by the overlap of both
        // rectangles.
        node->rect = node_->rect.intersection(rect);
        node->inputs = node_->inputs;
    } else {
        // An infinite rectangle has no usable edges, so the extent stands in for it. Otherwise
        // `rect` is kept as asked, even where it reaches past the picture.
        node->rect = rect.isInfinite() ? extent : rect;
        node->inputs = {node_};
    }
    // Read after the branch, because merging crops changes which node is the input.
    node->grid = node->inputs.front()->grid;
    return Image(std::move(node));
}

// An empty image has no edge pixels to repeat and an infinite one has no edge, so both come back
// unchanged. The finite extent is kept in `rect`, since the node's own extent becomes infinite.
Image Image::clampedToExtent() const {
    if (isEmpty() || node_->extent.isInfinite()) return *this;
    auto node = std::make_shared<ImageNode>();
    node->kind = ImageNode::Kind::clamp;
    node->extent = ImageRect::infinite();
    node->rect = node_->extent;
    node->inputs = {node_};
    node->grid = node_->grid;
    return Image(std::move(node));
}

}  // namespace kestrune
