/*
 * Draws a recipe as a chain of passes that feed each other through textures. runPass() cuts a pass
 * into regions, drawRegions() sends each to drawPass(), and the builder's emit there first has the
 * textures it reads drawn, so that materialize() and runPass() nest inside an outer pass. Planning
 * has to come before drawing: materialize() widens its area by what planned_ holds, and
 * stagePlanned() uploads the rows gathered by then. Drawn textures stay in done_ by node address
 * until drawRegions() or the destructor gives them back.
 */
#include "KestruneCore/image/RegionScheduler.h"

#include <cmath>
#include <string>

#include "KestruneCore/image/ImageContextState.h"
#include "KestruneCore/image/ImageError.h"

namespace kestrune::gl {

// Makes the same emit call as drawPass(), but with the builder's planning argument set, and drops
// the function name it returns.
void RegionScheduler::planRender(const ImageNode& root, const ImageRect& rect, double grid) {
    PassBuilder planner(*this, grid, true);
    planner.emit(root, rect, true, grid == 1);
}

void RegionScheduler::stagePlanned() {
    // There is one entry per picture, whose shared pointer keeps the pixels alive until the map is
    // cleared below.
    for (const auto& [pixels, rows] : stagedRows_) state_.stagedTexture(rows.pixels, rows.top, rows.bottom);
    stagedRows_.clear();
}

void RegionScheduler::plan(const ImageNode& n, const ImageRect& area) {
    if (n.kind == ImageNode::Kind::source || n.kind == ImageNode::Kind::empty) return;
    const ImageRect need = area.intersection(n.extent);
    if (need.isEmpty()) return;
    auto it = planned_.find(&n);
    if (it != planned_.end() && it->second.contains(need)) return;
    // A bound on the walk for recipes with very many shared parts; what is not planned is drawn on demand.
    if (++planSteps_ > 4096) return;
    // The area only grows: planned over x 0 to 100 and then asked for 80 to 200, the node is
    // planned again over 0 to 200, while a request for 20 to 50 has already returned above.
    const ImageRect area2 = it == planned_.end() ? need : it->second.unionWith(need);
    planned_[&n] = area2;
    PassBuilder planner(*this, n.grid, true);
    // The area is snapped to the grid as materialize() snaps it, so the inputs are planned for
    // what will be drawn.
    planner.emit(n, onGrid(area2, n.grid), true, n.grid == 1);
}

// Gives a texture that holds at least the part of roi inside the node's extent, or an empty result
// if there is none. It may hold more, so a reader has to go by the returned domain. A source gets
// no target, which is what keeps the release loops from handing its texture to the pool.
Materialized RegionScheduler::materialize(const ImageNode& n, const ImageRect& roi) {
    if (n.kind == ImageNode::Kind::source) {
        const Target* t = state_.sourceTexture(n.pixels);
        Materialized m;
        m.texture = t->texture;
        m.domain = n.extent;
        m.grid = 1;
        m.allocatedWidth = t->width;
        m.allocatedHeight = t->height;
        return m;
    }
    ImageRect need = roi.intersection(n.extent);
    if (need.isEmpty()) return {};
    if (auto it = planned_.find(&n); it != planned_.end()) need = need.unionWith(it->second);
    if (auto it = done_.find(&n); it != done_.end())
        for (const auto& m : it->second)
            if (m.domain.contains(need)) return m;
    const double g = n.grid;
    const ImageRect domain = onGrid(need, g);
    // The grid is the size of a texel in image units: a domain 300 wide on grid 2 takes 150
    // texels.
    const double w = std::round(domain.width / g);
    const double h = std::round(domain.height / g);
    // Written as a negation so that NaN fails too, and placed before the casts to int.
    if (!(w >= 1 && h >= 1 && w <= maxImageSide && h <= maxImageSide))
        throw ImageError("an intermediate picture of " + wholeNumber(w) + "x" + wholeNumber(h) +
                         " pixels is beyond the engine's limit of " + std::to_string(maxImageSide) +
                         " a side");
    Target* t = state_.pool.acquire(static_cast<int>(w), static_cast<int>(h), false, state_.renders);
    Materialized m;
    m.texture = t->texture;
    m.domain = domain;
    m.grid = g;
    m.allocatedWidth = t->width;
    m.allocatedHeight = t->height;
    m.target = t;
    try {
        OutputMode mode;
        runPass(n, domain, g, t->framebuffer, static_cast<int>(w), static_cast<int>(h), mode);
    } catch (...) {
        // The target is not in done_ yet, so the destructor would not give it back.
        state_.pool.release(t, state_.renders);
        throw;
    }
    done_[&n].push_back(m);
    return m;
}

std::vector<ImageRegions::Region> RegionScheduler::regions(const ImageNode& root, const ImageRect& domain,
                                                           double grid) {
    // The simplified recipes live as long as the execution, since the textures drawn for their parts are
    // kept by node.
    const std::shared_ptr<const ImageNode> whole(std::shared_ptr<const ImageNode>(), &root);
    // Regions are cut with scissor rectangles in whole pixels, which fit only a grid of 1 and a
    // domain on whole positions. Otherwise the pass stays one region with its recipe unchanged.
    if (grid != 1 || !(domain.integral() == domain) || state_.wholePasses) return {{domain, whole}};
    auto found =
        ImageRegions::regions(whole, domain, [this](const ImageNode& n) { return consumers(n) > 1; });
    // done_ knows nodes by address; if a simplified node were freed, a new one at the same address
    // could be taken for it.
    for (const auto& r : found)
        if (r.node.get() != &root) kept_.push_back(r.node);
    return found;
}

void RegionScheduler::runPass(const ImageNode& root, const ImageRect& domain, double grid, GLuint framebuffer,
                              int width, int height, const OutputMode& output) {
    drawRegions(root, regions(root, domain, grid), domain, grid, framebuffer, width, height, output);
}

// Needs at least one region, since the first is read to tell whether the pass is cut.
void RegionScheduler::drawRegions(const ImageNode& root, const std::vector<ImageRegions::Region>& regions,
                                  const ImageRect& domain, double grid, GLuint framebuffer, int width,
                                  int height, const OutputMode& output) {
    // Drawn in regions, each with the recipe as it is there.
    const bool cut = regions.size() > 1 || !(regions.front().rect == domain);
    // Regions of one pass read the same textures: what the passes for one region's textures read is kept
    // until every region is drawn, since a later region may read it again.
    const bool holds = cut && !holdingReleases_;
    // Only the outermost cut pass takes the flag. Passes nested in it find it set, leave their
    // inputs in heldReleases_ and return, and the outermost one releases those together with its
    // own.
    if (holds) holdingReleases_ = true;

    std::vector<const ImageNode*> consumed;
    try {
        for (const auto& region : regions) {
            PassTarget target{framebuffer, width, height, std::nullopt};
            if (cut) {
                const ImageRect& r = region.rect;
                // For a domain from y 0 to 100 and a region from 10 to 30, the scissor starts at
                // row 10, or at 100 - 30 = 70 when the top row comes first.
                const double y0 = output.topRowFirst ? domain.maxY() - r.maxY() : r.minY() - domain.y;
                target.scissor = std::array<int, 4>{static_cast<int>(r.x - domain.x), static_cast<int>(y0),
                                                    static_cast<int>(r.width), static_cast<int>(r.height)};
            }
            drawPass(*region.node, cut ? region.rect : domain, domain, grid, output, target, consumed);
        }
    } catch (...) {
        glDisable(GL_SCISSOR_TEST);
        if (holds) holdingReleases_ = false;  // what is held goes with the execution
        throw;
    }
    if (holdingReleases_ && !holds) {
        heldReleases_.insert(heldReleases_.end(), consumed.begin(), consumed.end());
        return;
    }
    if (holds) {
        holdingReleases_ = false;
        consumed.insert(consumed.end(), heldReleases_.begin(), heldReleases_.end());
        heldReleases_.clear();
    }

    // Inputs read by no other pass go back to the pool now.
    for (const ImageNode* n : consumed) {
        // A shared node may still be read by a later pass, so its textures wait for the
        // destructor. A node listed twice is released once, as its entry in done_ is gone the
        // second time.
        if (n == &root || shared_.count(n) || n->kind == ImageNode::Kind::source) continue;
        auto it = done_.find(n);
        if (it == done_.end()) continue;
        for (auto& m : it->second)
            if (m.target) state_.pool.release(m.target, state_.renders);
        done_.erase(it);
    }
}

void RegionScheduler::drawPass(const ImageNode& root, const ImageRect& area, const ImageRect& domain,
                               double grid, const OutputMode& output, const PassTarget& target,
                               std::vector<const ImageNode*>& consumed) {
    // Emitting draws the textures this pass reads, each in passes of its own; the target is bound after.
    PassBuilder builder(*this, grid);
    const std::string rootFunction = builder.emit(root, area, true, grid == 1);
    // The mapping starts from the domain and not from the area, so that all regions of a pass
    // agree on where a pixel lies. It has to match the scissor rows worked out in drawRegions().
    if (output.topRowFirst)
        builder.destination(float(domain.x), float(domain.maxY()), float(grid), -1.0f);
    else
        builder.destination(float(domain.x), float(domain.y), float(grid), 1.0f);
    const std::string text = builder.source(rootFunction, output);
    Program& program =
        state_.program(text, builder.vertexSource(), builder.label.empty() ? "\"copy\"" : builder.label);
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glViewport(0, 0, target.width, target.height);
    if (target.scissor) {
        glEnable(GL_SCISSOR_TEST);
        const auto& r = *target.scissor;
        glScissor(r[0], r[1], r[2], r[3]);
    }
    glUseProgram(program.id);
    for (const auto& u : builder.uniforms) {
        const GLint loc = program.location(u.name);
        // A uniform the linked program does not use has location -1.
        if (loc < 0) continue;
        if (u.base == "sampler2D") {
            // For a sampler, the first data value is its texture unit.
            const int unit = static_cast<int>(u.data.front());
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(GL_TEXTURE_2D, u.texture);
            glUniform1i(loc, unit);
            continue;
        }
        if (u.data.empty()) continue;
        std::vector<float> data = u.data;
        // Rounds up to whole elements and pads with zeros: 7 floats of a vec3 array become 3
        // elements, 9 floats.
        const int count = static_cast<int>((data.size() + u.elementSize - 1) / u.elementSize);
        data.resize(static_cast<std::size_t>(count) * u.elementSize, 0.0f);
        if (u.base == "float")
            glUniform1fv(loc, count, data.data());
        else if (u.base == "vec2")
            glUniform2fv(loc, count, data.data());
        else if (u.base == "vec3")
            glUniform3fv(loc, count, data.data());
        else if (u.base == "vec4")
            glUniform4fv(loc, count, data.data());
        else if (u.base == "mat3")
            glUniformMatrix3fv(loc, count, GL_FALSE, data.data());
        else if (u.base == "mat4")
            glUniformMatrix4fv(loc, count, GL_FALSE, data.data());
        else if (u.base == "int") {
            std::vector<GLint> ints(data.begin(), data.end());
            glUniform1iv(loc, count, ints.data());
        }
    }
    glBindVertexArray(state_.vertexArray);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // Every other draw of the context (uploads, the passes of inputs) covers its whole target.
    if (target.scissor) glDisable(GL_SCISSOR_TEST);
    checkGL("drawing an image pass");
    // Counts draws, so a pass cut into four regions adds four.
    ++passes;
    consumed.insert(consumed.end(), builder.consumed.begin(), builder.consumed.end());
}

}  // namespace kestrune::gl
