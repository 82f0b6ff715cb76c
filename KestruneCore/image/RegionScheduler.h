#pragma once

// The passes of one render (inside the image library only). The recipe is cut into passes: geometry and point
// kernels are fused into the pass of their consumer; sources, sampler kernels and point kernels with several
// consumers become textures ("barriers") drawn before the pass that reads them. The scheduler plans the area
// each barrier is read over (so that a picture read by several passes is drawn once), stages the bands of
// 8-bit pictures the passes read, cuts each pass into regions with the recipe simplified there, and gives
// textures back to the pool as soon as no later pass reads them.

#include <GLES3/gl3.h>

#include <array>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/image/ImageContextState.h"
#include "KestruneCore/image/ImageNode.h"
#include "KestruneCore/image/ImageRegions.h"
#include "KestruneCore/image/PassBuilder.h"

namespace kestrune::gl {

class RegionScheduler {
public:
    RegionScheduler(ImageContext::State& state, const ImageNode& root) : state_(state) {
        countConsumers(root);
        markShared(root, false);
    }

    /// Walks the passes that rendering `rect` of `root` at `grid` will draw and gathers, for every barrier,
    /// the union of the areas its consumers read, so that a picture read by several passes is drawn once.
    void planRender(const ImageNode& root, const ImageRect& rect, double grid);
    /// Adds `area` to what barrier `n` will be read over; plans its own pass when that grew.
    void plan(const ImageNode& n, const ImageRect& area);
    /// Uploads every band of 8-bit pictures that the planned passes read. Done before any of them is
    /// drawn: a band uploaded between two passes that read the same texture waits for the first to finish.
    void stagePlanned();
    ~RegionScheduler() {
        for (auto& [node, list] : done_)
            for (auto& m : list)
                if (m.target) state_.pool.release(m.target, state_.renders);
    }

    Materialized materialize(const ImageNode& node, const ImageRect& roi);
    void runPass(const ImageNode& root, const ImageRect& domain, double grid, GLuint framebuffer, int width,
                 int height, const OutputMode& output);
    /// The regions a pass over `domain` is drawn in, each with the recipe simplified for it.
    std::vector<ImageRegions::Region> regions(const ImageNode& root, const ImageRect& domain, double grid);
    /// Draws `regions` (of a pass of `root` over `domain`) into the framebuffer.
    void drawRegions(const ImageNode& root, const std::vector<ImageRegions::Region>& regions,
                     const ImageRect& domain, double grid, GLuint framebuffer, int width, int height,
                     const OutputMode& output);
    /// Where a pass draws: a framebuffer of width × height, possibly only inside a scissor rectangle.
    struct PassTarget {
        GLuint framebuffer = 0;
        int width = 0;
        int height = 0;
        std::optional<std::array<int, 4>> scissor;  // x, y, width, height in framebuffer pixels
    };
    /// One draw of `root` over `area` of the target, which holds `domain`.
    void drawPass(const ImageNode& root, const ImageRect& area, const ImageRect& domain, double grid,
                  const OutputMode& output, const PassTarget& target,
                  std::vector<const ImageNode*>& consumed);
    int consumers(const ImageNode& n) const {
        auto it = consumers_.find(&n);
        return it == consumers_.end() ? 0 : it->second;
    }
    long long passes = 0;

private:
    void countConsumers(const ImageNode& root) {
        std::vector<const ImageNode*> stack{&root};
        std::unordered_set<const ImageNode*> seen{&root};
        while (!stack.empty()) {
            const ImageNode* n = stack.back();
            stack.pop_back();
            for (const auto& in : n->inputs) {
                ++consumers_[in.get()];
                if (seen.insert(in.get()).second) stack.push_back(in.get());
            }
        }
    }
    bool isBarrier(const ImageNode& n) const {
        return n.kind == ImageNode::Kind::source ||
               (n.kind == ImageNode::Kind::kernel &&
                (n.kernel->kind == ImageKernel::Kind::sampler || consumers(n) > 1));
    }
    // A node is shared when more than one pass may read it: it has several consumers, or it is inlined
    // below a node that has. Textures of nodes that are not shared go back to the pool right after the one
    // pass that reads them.
    void markShared(const ImageNode& n, bool sharedAbove) {
        const bool shared = sharedAbove || consumers(n) > 1;
        const auto key = std::make_pair(&n, shared);
        if (!marked_.insert(key).second) return;
        if (shared) shared_.insert(&n);
        const bool passDown = shared && !isBarrier(n);
        for (const auto& in : n.inputs) markShared(*in, passDown);
    }

    ImageContext::State& state_;
    std::unordered_map<const ImageNode*, int> consumers_;
    std::set<std::pair<const ImageNode*, bool>> marked_;
    std::unordered_set<const ImageNode*> shared_;
    std::unordered_map<const ImageNode*, std::vector<Materialized>> done_;
    std::unordered_map<const ImageNode*, ImageRect> planned_;
    // Rows (counted from the top) of 8-bit pictures that planned passes read where they lie.
    struct StagedRows {
        std::shared_ptr<const ImagePixels> pixels;
        int top = 0, bottom = 0;
    };
    std::unordered_map<const ImagePixels*, StagedRows> stagedRows_;
    std::vector<std::shared_ptr<const ImageNode>> kept_;  // recipes simplified for regions of passes
    bool holdingReleases_ = false;                        // see drawRegions
    std::vector<const ImageNode*> heldReleases_;
    int planSteps_ = 0;

    friend class PassBuilder;
};

}  // namespace kestrune::gl
