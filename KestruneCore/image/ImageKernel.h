#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KestruneCore/image/ImageRect.h"

namespace kestrune {

class Image;

/// One GLSL pass of the image engine: the code of one output pixel, compiled by the driver at run time. A
/// kernel is made once (usually a function-local static) and applied to images as often as needed; applying
/// it only records a step of the recipe, `ImageContext` compiles and runs it. See Image.h for how to add a
/// filter.
///
/// The body is the inside of a GLSL ES 3.00 function that returns the premultiplied linear colour at the
/// image-space point `vec2 p` (output pixels, origin bottom left). It may use:
/// - `src0(q)` … `srcN(q)`: input i at image-space point q (premultiplied, linear; 0 outside its extent);
/// - `s0` … `sN` (point kernels only): the inputs' colours at p, already fetched;
/// - every parameter by its name, with the GLSL type it was declared with (`float`, `int`, `vec2`, `vec3`,
///   `vec4`, `mat3`, `mat4`, or arrays such as `float[32]`, `vec4[8]`);
/// - the engine's helpers: `kv_unpremultiply(c)`, `kv_premultiply(c)`, `kv_luma(c)` (BT.709 weights),
///   `kv_decode709(rgb)`, `kv_encode709(rgb)`, `kv_decodeSRGB(rgb)`, `kv_encodeSRGB(rgb)` and the kernel's
///   own `helpers` (GLSL functions and constants emitted once per pass; give them names unlikely to collide).
///
/// A point kernel reads its inputs at p only, so the engine fuses it with its neighbours into one pass. A
/// sampler kernel reads its inputs anywhere: they are rendered to textures first, and its region of interest
/// says which part of each input it needs for a given output rectangle.
class ImageKernel {
public:
    enum class Kind { point, sampler };

    struct Parameter {
        // A GLSL identifier: not `p`, `s0`…, `src0`…, nor starting with `kv_`, and not the name of a GLSL
        // function the body calls (parameters are substituted by name inside the body).
        std::string name;
        std::string type;  // GLSL type: float, int, vec2, vec3, vec4, mat3, mat4, or T[N] for an array
    };

    /// The values of one application, one list of floats per parameter in declaration order (an array's
    /// values one after the other, matrices column by column; ints are given as floats). Shorter lists of
    /// array parameters leave the rest 0.
    using Values = std::vector<std::vector<float>>;

    /// Part of input `input` that the kernel reads to make the output inside `rect` (image space).
    using RegionOfInterest = std::function<ImageRect(int input, const ImageRect& rect)>;

    struct Options {
        /// The region of interest of a sampler kernel; absent means each input is read inside `rect` only.
        RegionOfInterest regionOfInterest;
        /// The output is held at 1/downsample of its first input's resolution (a sampler kernel that shrinks,
        /// as the blur pyramid does); 1 keeps it. Output pixels then stand for downsample × downsample
        /// pixels of image space, and consumers sample them with bilinear filtering.
        double downsample = 1;
        /// A sampler kernel that reads its inputs at the centres of whole pixels only (it interpolates between
        /// them itself where it needs to): at full resolution the engine then fetches those pixels directly
        /// instead of filtering four around each read, and reads 8-bit sources where they lie.
        bool readsPixelCentres = false;
    };

    /// Throws ImageError when the declaration is malformed (unknown type, bad name, wrong input count).
    ImageKernel(std::string name, Kind kind, int inputCount, std::vector<Parameter> parameters,
                std::string body, std::string helpers = {});

    /// The same kernel, declared to give every output pixel the alpha its first input has there (as colour
    /// adjustments do), so that the engine knows it opaque wherever that input is.
    ImageKernel keepingAlpha() const;

    const std::string& name() const;
    Kind kind() const;
    int inputCount() const;
    const std::vector<Parameter>& parameters() const;

    /// The image made by running the kernel over `inputs` with `values`; its extent is `extent` (outside it
    /// the result is clear). Throws ImageError when the number of inputs or values does not match the
    /// declaration, or a value list is too long for its parameter.
    Image apply(const ImageRect& extent, const std::vector<Image>& inputs, const Values& values,
                const Options& options) const;
    Image apply(const ImageRect& extent, const std::vector<Image>& inputs, const Values& values) const;

    struct Definition;
    const std::shared_ptr<const Definition>& definition() const { return definition_; }

private:
    std::shared_ptr<const Definition> definition_;
};

}  // namespace kestrune
