#include "KestruneCore/image/ImageRegions.h"

#include <algorithm>
#include <cmath>

#include "KestruneCore/image/ImageNode.h"

namespace kestrune {

namespace {

using NodePtr = std::shared_ptr<const ImageNode>;

const NodePtr& clearNode() {
    static const NodePtr node = std::make_shared<const ImageNode>();
    return node;
}

bool stops(const ImageNode& n, const ImageRegions::Keep& keep) {
    if (n.kind != ImageNode::Kind::kernel && n.kind != ImageNode::Kind::crop) return true;
    if (n.kind == ImageNode::Kind::kernel && n.kernel->kind != ImageKernel::Kind::point) return true;
    return keep && keep(n);
}

/// Whether a clamp shows its input unchanged over `rect` (whole pixels): every pixel centre there lies inside
/// the box the clamp pins reads to, which keeps half an input pixel inside its rectangle.
bool clampPassesIn(const ImageNode& n, const ImageRect& rect) {
    const double margin = std::max(0.0, n.inputs.front()->grid / 2 - 0.5);
    return n.rect.insetBy(margin, margin).contains(rect);
}

bool isWholeShift(const ImageTransform& m) {
    return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.tx == std::floor(m.tx) && m.ty == std::floor(m.ty);
}

bool opaqueSource(const ImageNode& n) {
    return n.kind == ImageNode::Kind::source &&
           (n.pixels->format == ImagePixels::Format::rgba8 || n.pixels->format == ImagePixels::Format::bgra8 ||
            n.pixels->format == ImagePixels::Format::rgbaHalf) &&
           n.pixels->opaque();
}

/// The part of an opaque picture's extent that it shows opaque when resampled: bilinear reads fade to clear
/// over the outer half pixel.
ImageRect resampledOpaque(const ImageNode& source) {
    const double halfX = 0.5 * source.extent.width / source.pixels->width;
    const double halfY = 0.5 * source.extent.height / source.pixels->height;
    return source.extent.insetBy(halfX, halfY);
}

/// Whether `source` is a grey mask picture at one pixel per unit, as shape masks are drawn.
bool isMaskPicture(const ImageNode& source) {
    const ImagePixels& px = *source.pixels;
    return px.format == ImagePixels::Format::grey8 && source.extent.width == px.width &&
           source.extent.height == px.height;
}

/// Whether the grey mask `n` is 1 everywhere inside `rect`: a mask picture at 255 there, possibly cropped to
/// more than `rect` or moved by whole pixels.
bool onesIn(const ImageNode& n, const ImageRect& rect) {
    switch (n.kind) {
        case ImageNode::Kind::source: {
            if (!isMaskPicture(n) || !n.extent.contains(rect)) return false;
            const ImagePixels& px = *n.pixels;
            const auto& runs = px.fullRuns();
            const double x0 = rect.minX() - n.extent.minX(), x1 = rect.maxX() - n.extent.minX();
            const int top = static_cast<int>(std::floor(n.extent.maxY() - rect.maxY()));
            const int bottom = static_cast<int>(std::ceil(n.extent.maxY() - rect.minY()));
            for (int y = std::max(top, 0); y < std::min(bottom, px.height); ++y) {
                const auto& [first, last] = runs[static_cast<std::size_t>(y)];
                if (!(first <= x0 && x1 <= last)) return false;
            }
            return true;
        }
        case ImageNode::Kind::crop:
            return n.rect.contains(rect) && onesIn(*n.inputs.front(), rect);
        case ImageNode::Kind::transform:
            return isWholeShift(n.inverse) && onesIn(*n.inputs.front(), n.inverse.apply(rect));
        default:
            return false;
    }
}

/// Whether `n` is opaque everywhere inside `rect`: an opaque 8-bit picture covering it (possibly cropped to
/// more than `rect`, moved, or resampled away from its edges), a colour adjustment of one, or one shown
/// through a mask that is 1 there.
bool opaqueIn(const ImageNode& n, const ImageRect& rect) {
    switch (n.kind) {
        case ImageNode::Kind::source:
            return opaqueSource(n) && n.extent.contains(rect);
        case ImageNode::Kind::crop:
            return n.rect.contains(rect) && opaqueIn(*n.inputs.front(), rect);
        case ImageNode::Kind::transform: {
            const ImageNode& in = *n.inputs.front();
            if (isWholeShift(n.inverse)) return opaqueIn(in, n.inverse.apply(rect));
            return opaqueSource(in) && in.grid == 1 && resampledOpaque(in).contains(n.inverse.apply(rect));
        }
        case ImageNode::Kind::kernel:
            if (!n.extent.contains(rect)) return false;
            if (n.kernel->keepsAlpha) return opaqueIn(*n.inputs.front(), rect);
            if (isMaskBlendKernel(*n.kernel))
                return opaqueIn(*n.inputs[0], rect) && onesIn(*n.inputs[1], rect);
            return false;
        default:
            return false;
    }
}

/// The rows of a mask picture at 255 across one span: the longest run of the widest row, and the rows above
/// and below it that hold that run too (for a rounded card, the band between its corners). Image space.
ImageRect maskOnes(const ImageNode& source) {
    if (!isMaskPicture(source)) return {};
    const ImagePixels& px = *source.pixels;
    const auto& runs = px.fullRuns();
    int widest = -1, span = 0;
    for (int y = 0; y < px.height; ++y) {
        const auto& [first, last] = runs[static_cast<std::size_t>(y)];
        if (last - first > span) span = last - first, widest = y;
    }
    if (widest < 0) return {};
    const auto [first, last] = runs[static_cast<std::size_t>(widest)];
    const auto holds = [&](int y) {
        const auto& r = runs[static_cast<std::size_t>(y)];
        return r.first <= first && last <= r.second;
    };
    int top = widest, bottom = widest + 1;
    while (top > 0 && holds(top - 1)) --top;
    while (bottom < px.height && holds(bottom)) ++bottom;
    return ImageRect::fromEdges(source.extent.minX() + first, source.extent.maxY() - bottom,
                                source.extent.minX() + last, source.extent.maxY() - top);
}

/// A rectangle inside which `n` is opaque by the rules of opaqueIn, found from the extents of its parts
/// (empty when there is none): where a card shows only itself and nothing under it.
ImageRect opaqueCore(const ImageNode& n, int depth) {
    if (depth > 16) return {};
    switch (n.kind) {
        case ImageNode::Kind::source:
            return opaqueSource(n) ? n.extent : ImageRect{};
        case ImageNode::Kind::crop:
            return opaqueCore(*n.inputs.front(), depth + 1).intersection(n.rect);
        case ImageNode::Kind::transform: {
            const ImageNode& in = *n.inputs.front();
            // Scales and shifts keep rectangles rectangles; a turned picture has no core found here.
            if (n.inverse.b != 0 || n.inverse.c != 0) return {};
            const ImageTransform forward = n.inverse.inverted();
            if (isWholeShift(n.inverse)) return forward.apply(opaqueCore(in, depth + 1));
            return opaqueSource(in) && in.grid == 1 ? forward.apply(resampledOpaque(in)) : ImageRect{};
        }
        case ImageNode::Kind::kernel:
            if (n.kernel->keepsAlpha) return opaqueCore(*n.inputs.front(), depth + 1).intersection(n.extent);
            if (isMaskBlendKernel(*n.kernel) && n.inputs[1]->kind == ImageNode::Kind::source)
                return opaqueCore(*n.inputs[0], depth + 1)
                    .intersection(maskOnes(*n.inputs[1]))
                    .intersection(n.extent);
            return {};
        default:
            return {};
    }
}

/// The largest rectangle of whole pixels inside `r`.
ImageRect inwardIntegral(const ImageRect& r) {
    if (r.isEmpty()) return {};
    const double x0 = std::ceil(r.minX()), y0 = std::ceil(r.minY());
    const double x1 = std::floor(r.maxX()), y1 = std::floor(r.maxY());
    return x1 > x0 && y1 > y0 ? ImageRect::fromEdges(x0, y0, x1, y1) : ImageRect{};
}

/// The same recipe, shown the same everywhere.
bool sameRecipe(const ImageNode* a, const ImageNode* b) {
    if (a == b) return true;
    if (a->kind != b->kind || a->inputs.size() != b->inputs.size() || !(a->extent == b->extent)) return false;
    switch (a->kind) {
        case ImageNode::Kind::kernel:
            if (a->kernel != b->kernel || a->values != b->values || a->grid != b->grid) return false;
            break;
        case ImageNode::Kind::crop:
            if (!(a->rect == b->rect)) return false;
            break;
        default:
            return false;  // anything else is only the same as itself
    }
    for (std::size_t i = 0; i < a->inputs.size(); ++i)
        if (!sameRecipe(a->inputs[i].get(), b->inputs[i].get())) return false;
    return true;
}

/// The edges of the layers below `n` that lie inside `area`: the extents of blend inputs that cover part of
/// it, and in `cores` the opaque insides of pictures laid over others.
void collectLayers(const ImageNode& n, const ImageRect& area, const ImageRegions::Keep& keep,
                   std::vector<ImageRect>& layers, std::vector<ImageRect>& cores, int depth) {
    if (depth > 64 || n.kind == ImageNode::Kind::empty) return;
    if (n.kind == ImageNode::Kind::clamp && !(keep && keep(n))) {
        // A picture clamped to read on beyond its edges, as a blur or a split of the channels needs it:
        // inside its rectangle it is its input, whose layers count there; outside, its edges are cut along.
        const ImageRect inside = n.rect.intersection(area).integral().intersection(area);
        if (inside.isEmpty()) return;
        if (!inside.contains(area) && std::find(layers.begin(), layers.end(), inside) == layers.end())
            layers.push_back(inside);
        collectLayers(*n.inputs.front(), inside, keep, layers, cores, depth + 1);
        return;
    }
    if (stops(n, keep)) return;
    if (n.extent.intersection(area).isEmpty()) return;
    if (ImageRegions::isBlend(n))
        for (const auto& in : n.inputs) {
            const ImageRect r = in->extent.intersection(area).integral().intersection(area);
            if (!r.isEmpty() && !r.contains(area) &&
                std::find(layers.begin(), layers.end(), r) == layers.end())
                layers.push_back(r);
        }
    if (ImageRegions::isSourceOver(n) && n.inputs.size() == 2 &&
        n.inputs[1]->kind != ImageNode::Kind::empty) {
        const ImageRect core = inwardIntegral(opaqueCore(*n.inputs[0], 0).intersection(area));
        if (!core.isEmpty() && !core.contains(area) &&
            std::find(cores.begin(), cores.end(), core) == cores.end())
            cores.push_back(core);
    }
    for (const auto& in : n.inputs) collectLayers(*in, area, keep, layers, cores, depth + 1);
}

}  // namespace

bool ImageRegions::isBlend(const ImageNode& node) {
    return node.kind == ImageNode::Kind::kernel && isBlendKernel(*node.kernel);
}

bool ImageRegions::isSourceOver(const ImageNode& node) {
    bool over = false;
    return node.kind == ImageNode::Kind::kernel && isBlendKernel(*node.kernel, &over) && over;
}

std::shared_ptr<const ImageNode> ImageRegions::simplified(const std::shared_ptr<const ImageNode>& node,
                                                          const ImageRect& rect, const Keep& keep) {
    const ImageNode& n = *node;
    if (n.kind == ImageNode::Kind::empty) return node;
    if (n.extent.intersection(rect).isEmpty()) return clearNode();
    if (n.kind == ImageNode::Kind::clamp && !(keep && keep(n)) && clampPassesIn(n, rect))
        return simplified(n.inputs.front(), rect, keep);
    if (stops(n, keep)) return node;
    if (n.kind == ImageNode::Kind::crop) {
        // Inside its rectangle a crop shows its input unchanged.
        if (n.rect.contains(rect)) return simplified(n.inputs.front(), rect, keep);
        const NodePtr in = simplified(n.inputs.front(), rect, keep);
        if (in == n.inputs.front()) return node;
        auto copy = std::make_shared<ImageNode>(n);
        copy->inputs.front() = in;
        return copy;
    }
    std::vector<NodePtr> inputs;
    inputs.reserve(n.inputs.size());
    for (const auto& in : n.inputs) inputs.push_back(simplified(in, rect, keep));
    bool over = false;
    if (isBlendKernel(*n.kernel, &over) && inputs.size() == 2) {
        if (inputs[0]->kind == ImageNode::Kind::empty) return inputs[1];
        if (inputs[1]->kind == ImageNode::Kind::empty) return inputs[0];
        if (over && opaqueIn(*inputs[0], rect)) return inputs[0];
    }
    if (std::equal(inputs.begin(), inputs.end(), n.inputs.begin())) return node;
    auto copy = std::make_shared<ImageNode>(n);
    copy->inputs = std::move(inputs);
    return copy;
}

std::vector<ImageRegions::Region> ImageRegions::regions(const std::shared_ptr<const ImageNode>& root,
                                                        const ImageRect& area, const Keep& kept) {
    // The recipe drawn is walked into even when it is itself drawn once for several readers: this pass is
    // that drawing.
    const ImageNode* drawn = root.get();
    const Keep keep = [&kept, drawn](const ImageNode& n) { return &n != drawn && kept && kept(n); };
    std::vector<ImageRect> layers, cores;
    collectLayers(*root, area, keep, layers, cores, 0);
    if (layers.size() > 3) {
        // Many small layers: one rectangle around them all keeps the number of draws small.
        ImageRect all = layers.front();
        for (const auto& r : layers) all = all.unionWith(r);
        layers = {all};
    }
    if (layers.empty() || layers.front().contains(area)) return {{area, simplified(root, area, keep)}};
    // The opaque inside of a large layer is cut out too: nothing under it is drawn there. Small ones would
    // only add draws.
    for (const auto& core : cores)
        if (layers.size() < 6 && core.width * core.height >= 0.05 * area.width * area.height)
            layers.push_back(core);

    std::vector<double> xs{area.minX(), area.maxX()}, ys{area.minY(), area.maxY()};
    for (const auto& r : layers) {
        xs.push_back(r.minX()), xs.push_back(r.maxX());
        ys.push_back(r.minY()), ys.push_back(r.maxY());
    }
    for (auto* edges : {&xs, &ys}) {
        std::sort(edges->begin(), edges->end());
        edges->erase(std::unique(edges->begin(), edges->end()), edges->end());
    }
    std::vector<Region> out;
    for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
        const std::size_t rowStart = out.size();
        for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
            const ImageRect cell = ImageRect::fromEdges(xs[i], ys[j], xs[i + 1], ys[j + 1]);
            NodePtr node = simplified(root, cell, keep);
            if (out.size() > rowStart && sameRecipe(out.back().node.get(), node.get())) {
                out.back().rect = out.back().rect.unionWith(cell);
                continue;
            }
            out.push_back({cell, std::move(node)});
        }
        // A row drawn with one recipe across joins the row below it when that was one recipe across too.
        if (out.size() == rowStart + 1 && rowStart > 0) {
            Region& below = out[rowStart - 1];
            const Region& row = out[rowStart];
            if (row.rect.width == area.width && below.rect.width == area.width &&
                below.rect.maxY() == row.rect.minY() && sameRecipe(below.node.get(), row.node.get())) {
                below.rect = below.rect.unionWith(row.rect);
                out.pop_back();
            }
        }
    }
    return out;
}

}  // namespace kestrune
