#pragma once

// One pass of a render as GLSL (inside the image library only): PassBuilder walks the part of a recipe that
// one pass draws, fusing geometry and point kernels into its consumer, and writes the fragment shader, the
// vertex shader that hands on its values, and the values and textures to bind. The textures it reads are
// drawn first, through the RegionScheduler that owns the pass.

#include <GLES3/gl3.h>

#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "KestruneCore/image/ColourSpace.h"
#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/image/ImageKernel.h"
#include "KestruneCore/image/ImageNode.h"
#include "KestruneCore/image/ImageRect.h"
#include "KestruneCore/image/TexturePool.h"

namespace kestrune::gl {

/// How a pass writes its target.
struct OutputMode {
    bool eightBit = false;
    bool topRowFirst = false;  // rows drawn from the top of the area down, ready to be read out in order
    PixelFormat format = PixelFormat::rgba8;
    ColourSpace space = ColourSpace::bt709;
    bool premultiplied = false;
};

/// A picture drawn into a texture (or a source's texture) that passes read.
struct Materialized {
    GLuint texture = 0;
    ImageRect domain;  // image-space rectangle the texture holds
    double grid = 1;   // image-space pixels per texel
    int allocatedWidth = 0;
    int allocatedHeight = 0;
    Target* target = nullptr;  // pooled, or nothing for a source
};

/// The rectangle on whole multiples of `grid` that holds `r`.
ImageRect onGrid(const ImageRect& r, double grid);
/// `v` as a whole number's text.
std::string wholeNumber(double v);

struct UniformValue {
    std::string name;
    std::string base;  // float, int, vec2, …, sampler2D
    std::vector<float> data;
    int elementSize = 1;
    GLuint texture = 0;  // sampler2D
};

class RegionScheduler;

class PassBuilder {
public:
    /// A planning builder only walks the recipe to collect the areas that barrier nodes are read over.
    PassBuilder(RegionScheduler& execution, double grid, bool planning = false)
        : execution_(execution), grid_(grid), planning_(planning) {}

    /// `exact`: the node is read at the centres of whole pixels only (a pass at full resolution, through
    /// whole-pixel moves, crops, clamps to whole-pixel extents and point kernels), so an 8-bit source can be
    /// decoded where it is read instead of first being converted into a texture of its own.
    std::string emit(const ImageNode& node, const ImageRect& roi, bool root, bool exact = false);
    std::string source(const std::string& root, const OutputMode& output) const;
    /// The vertex shader that hands this pass its values, or nothing when it has none to hand.
    std::string vertexSource() const;
    /// Declares kv_dest, the pass's origin, grid and row direction, with its value.
    void destination(float x, float y, float grid, float rows);

    std::vector<UniformValue> uniforms;
    std::vector<const ImageNode*> consumed;  // barrier nodes whose textures this pass reads
    std::string label;
    // The root is an 8-bit source read where it lies: its texture's name and its pixels.
    std::string directTexture;
    const ImagePixels* directPixels = nullptr;

private:
    std::string textureFunction(const Materialized& m, bool exact);
    std::string barrierFunction(const ImageNode& n, const ImageRect& area, bool exact);
    std::string stagedFunction(const ImageNode& n, const ImageRect& roi, bool filtered);
    bool readsInPlace(const ImageNode& n) const;
    std::string uniform(const std::string& name, const std::string& type, std::vector<float> data);

    RegionScheduler& execution_;
    double grid_;
    bool planning_ = false;
    bool manyReads_ = false;       // emitting what a sampler kernel reads in place
    bool filteredHelper_ = false;  // kv_src8lin is in the code
    std::unordered_set<const ImageNode*> plannedTextures_;
    std::string code_;
    std::string helpers_;
    std::string vertexValues_;  // the vertex shader's declarations and copies of the values it hands on
    std::string vertexCopies_;
    int slots_ = 0;  // input slots taken by them
    std::set<const ImageKernel::Definition*> helpersDone_;
    std::unordered_map<std::string, std::string> textureNames_;  // by texture (and how it is read)
    int counter_ = 0;
    int textures_ = 0;
    std::set<std::string> labels_;
};

}  // namespace kestrune::gl
