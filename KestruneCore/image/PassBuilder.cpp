#include "KestruneCore/image/PassBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "KestruneCore/image/ImageContextState.h"
#include "KestruneCore/image/ImageError.h"
#include "KestruneCore/image/PassShaderSource.h"
#include "KestruneCore/image/RegionScheduler.h"

namespace kestrune::gl {

namespace {

int baseSize(const std::string& base) {
    if (base == "vec2") return 2;
    if (base == "vec3") return 3;
    if (base == "vec4") return 4;
    if (base == "mat3") return 9;
    if (base == "mat4") return 16;
    return 1;
}

int inputSlots(const std::string& base) {
    if (base == "float" || base == "int" || base == "vec2" || base == "vec3" || base == "vec4") return 1;
    if (base == "mat3") return 3;
    if (base == "mat4") return 4;
    return 0;  // samplers, and what cannot be a fragment input
}

bool isWholeShift(const ImageTransform& m) {
    return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.tx == std::floor(m.tx) &&
           m.ty == std::floor(m.ty);
}

}  // namespace

ImageRect onGrid(const ImageRect& r, double grid) {
    constexpr double slack = 1e-6;
    const double x0 = std::floor(r.minX() / grid + slack) * grid;
    const double y0 = std::floor(r.minY() / grid + slack) * grid;
    const double x1 = std::ceil(r.maxX() / grid - slack) * grid;
    const double y1 = std::ceil(r.maxY() / grid - slack) * grid;
    return ImageRect::fromEdges(x0, y0, x1, y1);
}

std::string wholeNumber(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(v));
    return buffer;
}

// Values reach a pass as flat inputs from its vertex shader where slots allow, and as uniforms beyond that.
// A processor-run driver reads a fragment shader's uniforms lane by lane with bounds checks, again for
// every group of pixels, while a flat input is set up once per triangle and costs nothing per pixel; on
// llvmpipe that is about a third of a colour grade's time.
std::string PassBuilder::uniform(const std::string& name, const std::string& type, std::vector<float> data) {
    const auto open = type.find('[');
    const std::string base = open == std::string::npos ? type : type.substr(0, open);
    const std::string suffix = open == std::string::npos ? "" : type.substr(open);
    UniformValue u;
    u.name = name;
    const int slots = suffix.empty() ? inputSlots(base) : 0;
    const int available = execution_.state_.valueSlots - (name == "kv_dest" ? 0 : 1);
    if (slots > 0 && slots_ + slots <= available) {
        code_ += "flat in " + base + " " + name + ";\n";
        vertexValues_ += "uniform " + base + " kv_v" + name + ";\nflat out " + base + " " + name + ";\n";
        vertexCopies_ += "    " + name + " = kv_v" + name + ";\n";
        u.name = "kv_v" + name;
        slots_ += slots;
    } else {
        code_ += "uniform " + base + " " + name + suffix + ";\n";
    }
    u.base = base;
    u.elementSize = baseSize(base);
    u.data = std::move(data);
    uniforms.push_back(std::move(u));
    return name;
}

std::string PassBuilder::textureFunction(const Materialized& m, bool exact) {
    const auto whole = [](double v) { return v == std::floor(v); };
    if (exact && m.grid == 1 && whole(m.domain.x) && whole(m.domain.y) && whole(m.domain.width) &&
        whole(m.domain.height)) {
        const std::string key = std::to_string(m.texture) + "/texel";
        if (auto it = textureNames_.find(key); it != textureNames_.end()) return it->second;
        const std::string bilinear = textureFunction(m, false);  // the sampler and its values
        const std::string t = "kv_t" + bilinear.substr(4);
        const std::string f = bilinear + "_x";
        code_ += "vec4 " + f + "(vec2 p) { return kv_texel(" + t + ", " + t + "_d, " + t + "_z, p); }\n";
        textureNames_.emplace(key, f);
        return f;
    }
    auto it = textureNames_.find(std::to_string(m.texture));
    if (it != textureNames_.end()) return it->second;
    const int unit = textures_++;
    if (unit >= 16) throw ImageError("an image pass reads more than 16 textures");
    const std::string t = "kv_t" + std::to_string(unit);
    code_ += "uniform sampler2D " + t + ";\n";
    UniformValue sampler;
    sampler.name = t;
    sampler.base = "sampler2D";
    sampler.data = {static_cast<float>(unit)};
    sampler.texture = m.texture;
    uniforms.push_back(sampler);
    const double texelsW = m.domain.width / m.grid;
    const double texelsH = m.domain.height / m.grid;
    uniform(t + "_d", "vec4", {float(m.domain.x), float(m.domain.y), float(1 / m.grid), 0});
    uniform(t + "_z", "vec4",
            {float(texelsW), float(texelsH), float(1.0 / m.allocatedWidth), float(1.0 / m.allocatedHeight)});
    const std::string f = "kv_s" + std::to_string(unit);
    code_ += "vec4 " + f + "(vec2 p) { return kv_tex(" + t + ", " + t + "_d, " + t + "_z, p); }\n";
    textureNames_.emplace(std::to_string(m.texture), f);
    return f;
}

std::string PassBuilder::stagedFunction(const ImageNode& n, const ImageRect& roi, bool filtered) {
    const ImagePixels& px = *n.pixels;
    // The rows this pass reads, counted from the top of the picture; a filtered read also the rows around.
    const ImageRect need = (filtered ? roi.insetBy(-1, -1) : roi).intersection(n.extent);
    const int top = static_cast<int>(std::floor(n.extent.maxY() - need.maxY()));
    const int bottom = static_cast<int>(std::ceil(n.extent.maxY() - need.minY()));
    if (planning_) {
        if (plannedTextures_.insert(&n).second) ++textures_;
        auto [it, added] =
            execution_.stagedRows_.try_emplace(&px, RegionScheduler::StagedRows{n.pixels, top, bottom});
        if (!added) {
            it->second.top = std::min(it->second.top, top);
            it->second.bottom = std::max(it->second.bottom, bottom);
        }
        return "kv_zero";
    }
    const Target* staging = execution_.state_.stagedTexture(n.pixels, top, bottom);
    const std::string layout = px.format == ImagePixels::Format::bgra8 ? "1" : "0";
    const std::string premultiplied = px.premultiplied ? "true" : "false";
    const std::string space =
        px.space == ColourSpace::sRGB ? "1" : (px.space == ColourSpace::bt709 ? "2" : "0");
    const std::string key = std::to_string(staging->texture) + "/8";
    if (filtered) {
        if (auto it = textureNames_.find(key + "/filtered"); it != textureNames_.end()) return it->second;
        const std::string texel = stagedFunction(n, roi, false);  // the sampler and its values
        const std::string t = "kv_t" + texel.substr(4);
        if (!filteredHelper_) {
            // Bilinear between the four pixels around p, each matched into the working space first, and clear
            // beyond the picture's edges: what a filtered read of the picture converted into a texture gives.
            code_ += R"(vec4 kv_src8lin(sampler2D s, vec4 d, vec2 p, int order, bool premultiplied, int space) {
    vec2 q = p - 0.5;
    vec2 i = floor(q - d.xy) + d.xy + 0.5;
    vec2 f = q - i + 0.5;
    vec4 c00 = kv_src8(s, d, i, order, premultiplied, space);
    vec4 c10 = kv_src8(s, d, i + vec2(1.0, 0.0), order, premultiplied, space);
    vec4 c01 = kv_src8(s, d, i + vec2(0.0, 1.0), order, premultiplied, space);
    vec4 c11 = kv_src8(s, d, i + vec2(1.0, 1.0), order, premultiplied, space);
    return mix(mix(c00, c10, f.x), mix(c01, c11, f.x), f.y);
}
)";
            filteredHelper_ = true;
        }
        const std::string f = texel + "_l";
        code_ += "vec4 " + f + "(vec2 p) { return kv_src8lin(" + t + ", " + t + "_d, p, " + layout + ", " +
                 premultiplied + ", " + space + "); }\n";
        textureNames_.emplace(key + "/filtered", f);
        return f;
    }
    auto it = textureNames_.find(key);
    if (it != textureNames_.end()) return it->second;
    const int unit = textures_++;
    if (unit >= 16) throw ImageError("an image pass reads more than 16 textures");
    const std::string t = "kv_t" + std::to_string(unit);
    code_ += "uniform sampler2D " + t + ";\n";
    UniformValue sampler;
    sampler.name = t;
    sampler.base = "sampler2D";
    sampler.data = {static_cast<float>(unit)};
    sampler.texture = staging->texture;
    uniforms.push_back(sampler);
    uniform(t + "_d", "vec4", {float(n.extent.x), float(n.extent.y), float(px.width), float(px.height)});
    const std::string f = "kv_s" + std::to_string(unit);
    code_ += "vec4 " + f + "(vec2 p) { return kv_src8(" + t + ", " + t + "_d, p, " + layout + ", " +
             premultiplied + ", " + space + "); }\n";
    textureNames_.emplace(key, f);
    return f;
}

// Whether a sampler kernel can read `n` where it lies instead of from a texture of its own: a picture that is
// a texture anyway (a source, a sampler kernel's output, a node with several consumers), possibly clamped,
// cropped or moved by whole pixels, reads on the same texel grid as a copy of it would.
bool PassBuilder::readsInPlace(const ImageNode& n) const {
    switch (n.kind) {
        case ImageNode::Kind::source:
            return true;
        case ImageNode::Kind::kernel:
            return n.kernel->kind == ImageKernel::Kind::sampler || execution_.consumers(n) > 1;
        case ImageNode::Kind::clamp:
        case ImageNode::Kind::crop:
            return readsInPlace(*n.inputs.front());
        case ImageNode::Kind::transform:
            return isWholeShift(n.inverse) && n.inputs.front()->grid == 1 && readsInPlace(*n.inputs.front());
        case ImageNode::Kind::empty:
            return true;
    }
    return false;
}

std::string PassBuilder::barrierFunction(const ImageNode& n, const ImageRect& area, bool exact) {
    if (planning_) {
        // Counted as the texture it will be, so that planning splits passes where drawing will.
        if (plannedTextures_.insert(&n).second) ++textures_;
        execution_.plan(n, area);
        return "kv_zero";
    }
    const Materialized m = execution_.materialize(n, area);
    if (m.texture == 0) return "kv_zero";
    consumed.push_back(&n);
    return textureFunction(m, exact);
}

std::string PassBuilder::emit(const ImageNode& n, const ImageRect& roi, bool root, bool exact) {
    const ImageRect need = roi.intersection(n.extent);
    if (n.kind == ImageNode::Kind::empty || need.isEmpty()) return "kv_zero";
    // An 8-bit source is read from its bytes where the pass reads it at whole-pixel centres, and, filtered,
    // where the pass reads it once per pixel between them (through a move, say): converting the whole
    // picture into a texture of its own first would cost a pass over all of it, worth it only for a
    // texture that reads many times.
    const bool eightBit = n.kind == ImageNode::Kind::source && (n.pixels->format == ImagePixels::Format::rgba8 ||
                                                                n.pixels->format == ImagePixels::Format::bgra8);
    if (eightBit && !exact && !manyReads_ && !root && n.grid == 1) return stagedFunction(n, roi, true);
    if (eightBit && exact) {
        const std::string f = stagedFunction(n, roi, false);
        if (root && !planning_ && f != "kv_zero") {
            directTexture = f;
            directTexture[3] = 't';  // kv_sN reads texture kv_tN
            directPixels = n.pixels.get();
        }
        return f;
    }
    // Fused passes are kept to a size the compilers handle quickly; deeper parts become passes of their own.
    const bool overBudget = counter_ >= 40 || textures_ >= 12;
    bool barrier = false;
    if (n.kind == ImageNode::Kind::source) {
        barrier = true;
    } else if (n.kind == ImageNode::Kind::kernel && n.kernel->kind == ImageKernel::Kind::sampler) {
        barrier = !root || n.grid != grid_;
    } else if (!root) {
        barrier = overBudget || (n.kind == ImageNode::Kind::kernel && execution_.consumers(n) > 1);
    }
    if (barrier) {
        // A coarser texture is read between its texel centres: one texel more around the area keeps its
        // border fade outside the area.
        const ImageRect area = n.grid > grid_ ? roi.insetBy(-n.grid, -n.grid).intersection(n.extent) : need;
        return barrierFunction(n, area, exact);
    }

    const std::string f = "kv_n" + std::to_string(counter_++);
    switch (n.kind) {
        case ImageNode::Kind::transform: {
            const ImageNode& in = *n.inputs.front();
            const ImageRect childRoi = n.inverse.apply(need).insetBy(-in.grid, -in.grid);
            const std::string child = emit(in, childRoi, false, exact && isWholeShift(n.inverse));
            const auto& m = n.inverse;
            uniform(f + "_m", "vec4", {float(m.a), float(m.b), float(m.c), float(m.d)});
            uniform(f + "_t", "vec2", {float(m.tx), float(m.ty)});
            code_ += "vec4 " + f + "(vec2 p) { return " + child + "(mat2(" + f + "_m.xy, " + f +
                     "_m.zw) * p + " + f + "_t); }\n";
            break;
        }
        case ImageNode::Kind::crop: {
            const ImageNode& in = *n.inputs.front();
            const std::string child = emit(in, need.insetBy(-in.grid, -in.grid), false, exact);
            const ImageRect& r = n.rect;
            uniform(f + "_r", "vec4", {float(r.minX()), float(r.minY()), float(r.maxX()), float(r.maxY())});
            code_ +=
                "vec4 " + f + "(vec2 p) {\n    vec2 c = clamp(p - " + f + "_r.xy + 0.5, 0.0, 1.0) * clamp(" +
                f +
                "_r.zw - p + 0.5, 0.0, 1.0);\n    float k = c.x * c.y;\n    if (k <= 0.0) return vec4(0.0);\n"
                "    return " +
                child + "(p) * k;\n}\n";
            break;
        }
        case ImageNode::Kind::clamp: {
            const ImageNode& in = *n.inputs.front();
            const ImageRect& e = n.rect;
            const double g = in.grid;
            auto pin = [](double v, double lo, double hi) { return std::min(std::max(v, lo), hi); };
            double x0 = pin(need.minX(), e.minX(), e.maxX()), x1 = pin(need.maxX(), e.minX(), e.maxX());
            double y0 = pin(need.minY(), e.minY(), e.maxY()), y1 = pin(need.maxY(), e.minY(), e.maxY());
            const ImageRect childRoi = ImageRect::fromEdges(x0 - g, y0 - g, x1 + g, y1 + g);
            const std::string child = emit(in, childRoi, false, exact && e.integral() == e);
            double lx = e.minX() + g / 2, hx = e.maxX() - g / 2, ly = e.minY() + g / 2, hy = e.maxY() - g / 2;
            if (hx < lx) lx = hx = e.midX();
            if (hy < ly) ly = hy = e.midY();
            uniform(f + "_r", "vec4", {float(lx), float(ly), float(hx), float(hy)});
            code_ += "vec4 " + f + "(vec2 p) { return " + child + "(clamp(p, " + f + "_r.xy, " + f +
                     "_r.zw)); }\n";
            break;
        }
        case ImageNode::Kind::kernel: {
            const auto& def = *n.kernel;
            labels_.insert("\"" + def.name + "\"");
            std::vector<std::string> inputs;
            // A kernel that reads pixel centres only, drawn at full resolution, reads its inputs exactly.
            const bool centres = n.readsPixelCentres && exact && n.grid == 1;
            for (std::size_t i = 0; i < n.inputs.size(); ++i) {
                const ImageNode& in = *n.inputs[i];
                if (def.kind == ImageKernel::Kind::sampler) {
                    const ImageRect r =
                        n.regionOfInterest ? n.regionOfInterest(static_cast<int>(i), need) : need;
                    const ImageRect inNeed = r.intersection(in.extent);
                    if (readsInPlace(in)) {
                        const bool outer = manyReads_;
                        manyReads_ = true;  // a sampler kernel may read its input many times around a pixel
                        inputs.push_back(emit(in, r, false, centres && in.grid == 1));
                        manyReads_ = outer;
                    } else if (in.kind == ImageNode::Kind::empty || inNeed.isEmpty()) {
                        inputs.push_back("kv_zero");
                    } else {
                        inputs.push_back(barrierFunction(in, inNeed, centres && in.grid == 1));
                    }
                } else {
                    inputs.push_back(emit(in, need, false, exact));
                }
            }
            if (!def.helpers.empty() && helpersDone_.insert(&def).second) helpers_ += def.helpers + "\n";
            for (std::size_t j = 0; j < def.parameters.size(); ++j) {
                std::vector<float> data = j < n.values.size() ? n.values[j] : std::vector<float>{};
                uniform(f + "_" + def.parameters[j].name, def.parameters[j].type, std::move(data));
            }
            // Outside its extent a kernel is clear. Read at whole-pixel centres only, and none of those in
            // `roi` outside the extent, it needs no test.
            const bool inside = exact && std::floor(roi.minX()) + 0.5 >= n.extent.minX() &&
                                std::floor(roi.minY()) + 0.5 >= n.extent.minY() &&
                                std::ceil(roi.maxX()) - 0.5 < n.extent.maxX() &&
                                std::ceil(roi.maxY()) - 0.5 < n.extent.maxY();
            const bool bounded = !n.extent.isInfinite() && !inside;
            if (bounded)
                uniform(f + "_e", "vec4",
                        {float(n.extent.minX()), float(n.extent.minY()), float(n.extent.maxX()),
                         float(n.extent.maxY())});
            std::string text;
            for (std::size_t i = 0; i < inputs.size(); ++i)
                text += "#define src" + std::to_string(i) + "(q) " + inputs[i] + "(q)\n";
            for (const auto& parameter : def.parameters)
                text += "#define " + parameter.name + " " + f + "_" + parameter.name + "\n";
            text += "vec4 " + f + "(vec2 p) {\n";
            if (bounded)
                text += "    if (p.x < " + f + "_e.x || p.y < " + f + "_e.y || p.x >= " + f +
                        "_e.z || p.y >= " + f + "_e.w) return vec4(0.0);\n";
            if (def.kind == ImageKernel::Kind::point)
                for (std::size_t i = 0; i < inputs.size(); ++i)
                    text += "    vec4 s" + std::to_string(i) + " = src" + std::to_string(i) + "(p);\n";
            text += "    {\n" + def.body + "\n    }\n}\n";
            for (std::size_t i = 0; i < inputs.size(); ++i) text += "#undef src" + std::to_string(i) + "\n";
            for (const auto& parameter : def.parameters) text += "#undef " + parameter.name + "\n";
            code_ += text;
            break;
        }
        case ImageNode::Kind::empty:
        case ImageNode::Kind::source:
            break;
    }
    label.clear();
    for (const auto& l : labels_) label += (label.empty() ? "" : ", ") + l;
    return f;
}

void PassBuilder::destination(float x, float y, float grid, float rows) {
    uniform("kv_dest", "vec4", {x, y, grid, rows});
}

std::string PassBuilder::vertexSource() const {
    if (vertexValues_.empty()) return {};
    return std::string("#version 300 es\n") + vertexValues_ + vertexMain + vertexCopies_ + "}\n";
}

std::string PassBuilder::source(const std::string& root, const OutputMode& output) const {
    std::string s = fragmentPrelude;
    s += helpers_;
    s += code_;
    s += "vec4 kv_output(vec4 c) {\n";
    if (!output.eightBit) {
        s += "    return c;\n";
    } else {
        // Alpha is clamped before the colour is unpremultiplied, as an 8-bit premultiplied target would clamp
        // it (sums such as addition can exceed 1).
        s += "    float a = clamp(c.a, 0.0, 1.0);\n    vec3 rgb = a > 0.0 ? c.rgb * (1.0 / a) : vec3(0.0);\n";
        // Encoding keeps 0 and 1 where they are, so the colour is clamped before it is encoded.
        s += "    rgb = clamp(rgb, 0.0, 1.0);\n";
        if (output.space == ColourSpace::bt709) s += "    rgb = kv_encode709Unit(rgb);\n";
        if (output.space == ColourSpace::sRGB) s += "    rgb = kv_encodeSRGBUnit(rgb);\n";
        if (output.premultiplied) s += "    rgb *= a;\n";
        s += output.format == PixelFormat::bgra8 ? "    return vec4(rgb.b, rgb.g, rgb.r, a);\n"
                                                 : "    return vec4(rgb, a);\n";
    }
    // kv_dest: the origin, the grid and the direction of rows (−1 when the first row is the top one).
    const ImagePixels* px = directPixels;
    if (!execution_.state_.wholePasses && output.eightBit && px && px->space == output.space &&
        px->premultiplied == output.premultiplied) {
        // An 8-bit picture written out in its own encoding: its bytes are copied, which is what decoding and
        // encoding them again would give.
        const std::string t = directTexture;
        s += "}\nvoid main() {\n    vec2 p = kv_dest.xy + gl_FragCoord.xy * vec2(kv_dest.z, kv_dest.z * "
             "kv_dest.w);\n"
             "    vec4 c = kv_raw8(" +
             t + ", " + t + "_d, p, " + (px->format == ImagePixels::Format::bgra8 ? "1" : "0") + ");\n";
        if (!output.premultiplied) s += "    if (c.a <= 0.0) c = vec4(0.0);\n";
        s += output.format == PixelFormat::bgra8 ? "    kv_out = c.bgra;\n}\n" : "    kv_out = c;\n}\n";
        return s;
    }
    s += "}\nvoid main() {\n    vec2 p = kv_dest.xy + gl_FragCoord.xy * vec2(kv_dest.z, kv_dest.z * "
         "kv_dest.w);\n"
         "    kv_out = kv_output(" +
         root + "(p));\n}\n";
    return s;
}

}  // namespace kestrune::gl
