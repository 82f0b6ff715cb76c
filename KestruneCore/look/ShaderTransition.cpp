#include "KestruneCore/look/ShaderTransition.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/image/ImageError.h"
#include "KestruneCore/look/ColourHelpers.h"
#include "KestruneCore/platform/DataFolder.h"

namespace kestrune {

namespace {

/// The extra parameters of each kernel, after kvP and kvRect.
const std::vector<ImageKernel::Parameter>& extraParameters(std::string_view name) {
    static const std::map<std::string, std::vector<ImageKernel::Parameter>, std::less<>> extras = {
        {"kv_flashThroughWhite", {{"kvFlash", "vec3"}}},
        {"kv_lightLeak", {{"kvAccent", "vec3"}, {"kvBright", "vec3"}}},
        {"kv_whipPan", {{"kvDir", "vec2"}}},
        {"kv_cinematicZoom", {}},
        {"kv_chromaticSplit", {}},
        {"kv_glitch", {{"kvSeed", "float"}}},
        {"kv_sdfIris", {{"kvBright", "vec3"}}},
        {"kv_domainWarp", {{"kvDark", "vec3"}, {"kvBright", "vec3"}, {"kvSeed", "float"}}},
        {"kv_domainWarpField", {{"kvSeed", "float"}}},
    };
    static const std::vector<ImageKernel::Parameter> none;
    auto it = extras.find(name);
    return it == extras.end() ? none : it->second;
}

struct KernelCache {
    std::mutex lock;
    std::map<std::string, std::optional<ImageKernel>, std::less<>> kernels;
    std::filesystem::path folder;              // empty: the data folder's
    std::set<std::filesystem::path> reported;  // source files said to be missing or unreadable
};

KernelCache& cache() {
    static KernelCache instance;
    return instance;
}

/// The whole text of `file`, or none with the reason in `why`.
std::optional<std::string> readText(const std::filesystem::path& file, std::string& why) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), std::fclose);
    if (!in) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    std::string text;
    char buffer[8192];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) text.append(buffer, n);
    if (std::ferror(in.get())) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    return text;
}

std::filesystem::path defaultFolder() { return DataFolder::file("shaders/transitions"); }

/// One line of a compiler's message: line breaks become spaces, runs of blanks one space.
std::string oneLine(const std::string& text) {
    std::string line;
    for (char c : text) {
        const bool blank = c == '\n' || c == '\r' || c == '\t' || c == ' ';
        if (blank) {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::vector<float> rgb(const std::array<float, 3>& c) { return {c[0], c[1], c[2]}; }

// The domain warp's noise field does not change with the progress: a point kernel of its own draws it
// (warp offsets in red and green, the noise in blue) once for a canvas and seed, and the transition reads it
// as its third input.
constexpr std::string_view warpFieldKernel = "kv_domainWarpField";

/// The inputs a kernel reads: the field none, the domain warp the field as well as the two pictures.
int inputCount(std::string_view name) {
    if (name == warpFieldKernel) return 0;
    return name == "kv_domainWarp" ? 3 : 2;
}

struct WarpFields {
    std::mutex lock;
    struct Entry {
        ImageRect canvas;
        float seed = 0;
        std::filesystem::path folder;
        Image field;
    };
    std::vector<Entry> entries;  // the latest last
};

WarpFields& warpFields() {
    static WarpFields instance;
    return instance;
}

/// The domain warp's field over `canvas`, drawn on the calling thread's image context the first time and
/// kept (for the two canvases used last: a preview and a render may take turns), or none when its kernel
/// cannot be had.
std::optional<Image> warpField(const ImageRect& canvas, float seed) {
    const std::filesystem::path folder = shaderTransitionFolder();
    WarpFields& fields = warpFields();
    {
        std::lock_guard guard(fields.lock);
        for (const auto& e : fields.entries)
            if (e.canvas == canvas && e.seed == seed && e.folder == folder) return e.field;
    }
    const std::optional<ImageKernel> kernel = shaderKernel(std::string(warpFieldKernel));
    if (!kernel) return std::nullopt;
    const Image recipe = kernel->apply(
        canvas, {}, {{0.0f}, {float(canvas.x), float(canvas.y), float(canvas.width), float(canvas.height)}, {seed}});
    // Drawn over whole pixels: the transition reads it at the centres of its own.
    Image field = ImageContext::forThisThread().renderImage(recipe, canvas.integral());
    std::lock_guard guard(fields.lock);
    if (fields.entries.size() >= 2) fields.entries.erase(fields.entries.begin());
    fields.entries.push_back({canvas, seed, folder, field});
    return field;
}

/// The outgoing picture as the kernels read it (over black, cut to the canvas, sRGB-encoded). The picture
/// before a cut is the same on every frame of its transition: from the second frame that asks for one
/// picture, it is drawn once and kept (the values its pass would give, in the engine's half floats), for as
/// long as the picture lives. Pictures that are new every frame are never kept.
struct EncodedOutgoing {
    std::mutex lock;
    struct Entry {
        std::weak_ptr<const ImageNode> picture;
        ImageRect canvas;
        std::optional<Image> kept;
        bool is(const Image& p, const ImageRect& c) const { return picture.lock() == p.node() && canvas == c; }
    };
    // Pictures seen once, and those kept (few: each holds a frame's pixels, and a texture in every context
    // that drew it). The latest last in each.
    std::vector<Entry> seen, kept;
};

Image encodedOutgoing(const Image& from, const Image& encoded, const ImageRect& canvas) {
    static EncodedOutgoing cache;
    {
        std::lock_guard guard(cache.lock);
        const auto gone = [](const EncodedOutgoing::Entry& e) { return e.picture.expired(); };
        std::erase_if(cache.seen, gone);
        std::erase_if(cache.kept, gone);
        for (const auto& e : cache.kept)
            if (e.is(from, canvas)) return *e.kept;
        const auto it = std::find_if(cache.seen.begin(), cache.seen.end(),
                                     [&](const EncodedOutgoing::Entry& e) { return e.is(from, canvas); });
        if (it == cache.seen.end()) {
            if (cache.seen.size() >= 8) cache.seen.erase(cache.seen.begin());
            cache.seen.push_back({from.node(), canvas, std::nullopt});
            return encoded;
        }
        cache.seen.erase(it);
    }
    Image kept = ImageContext::forThisThread().renderImage(encoded, canvas);
    std::lock_guard guard(cache.lock);
    if (cache.kept.size() >= 2) cache.kept.erase(cache.kept.begin());
    cache.kept.push_back({from.node(), canvas, kept});
    return kept;
}

}  // namespace

const std::map<std::string, std::string, std::less<>>& shaderTransitionKernels() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"flash-through-white", "kv_flashThroughWhite"},
        {"light-leak", "kv_lightLeak"},
        {"whip-pan", "kv_whipPan"},
        {"cinematic-zoom", "kv_cinematicZoom"},
        {"chromatic-split", "kv_chromaticSplit"},
        {"glitch-blend", "kv_glitch"},
        {"sdf-iris", "kv_sdfIris"},
        {"domain-warp", "kv_domainWarp"},
    };
    return table;
}

std::optional<Image> domainWarpField(const ImageRect& canvas, float seed) { return warpField(canvas, seed); }

std::filesystem::path shaderTransitionFolder() {
    KernelCache& c = cache();
    std::lock_guard guard(c.lock);
    if (!c.folder.empty()) return c.folder;
    return defaultFolder();
}

void setShaderTransitionFolder(const std::filesystem::path& folder) {
    {
        WarpFields& fields = warpFields();
        std::lock_guard guard(fields.lock);
        fields.entries.clear();
    }
    KernelCache& c = cache();
    std::lock_guard guard(c.lock);
    c.folder = folder;
    c.kernels.clear();
    c.reported.clear();
}

std::optional<ImageKernel> shaderKernel(const std::string& name) {
    KernelCache& c = cache();
    std::lock_guard guard(c.lock);
    if (auto it = c.kernels.find(name); it != c.kernels.end()) return it->second;

    // Only names of the table have a kernel file; anything else (a path, say) is never read.
    const auto& table = shaderTransitionKernels();
    const bool known = name == warpFieldKernel ||
                       std::any_of(table.begin(), table.end(), [&](const auto& entry) { return entry.second == name; });
    if (!known) return std::nullopt;

    // A source that cannot be read is said once (per file) and not stored: it is looked for again next time.
    const std::filesystem::path folder = c.folder.empty() ? defaultFolder() : c.folder;
    const auto read = [&](const std::filesystem::path& file) {
        std::string why;
        std::optional<std::string> text = readText(file, why);
        if (!text && c.reported.insert(file).second)
            std::fprintf(stderr, "shader transition %s: cannot read %s (%s); drawn as a dissolve\n", name.c_str(),
                         file.c_str(), why.c_str());
        return text;
    };
    const std::optional<std::string> prelude = read(folder / "prelude.glsl");
    if (!prelude) return std::nullopt;
    const std::optional<std::string> body = read(folder / (name + ".glsl"));
    if (!body) return std::nullopt;

    std::optional<ImageKernel> kernel;
    try {
        std::vector<ImageKernel::Parameter> parameters = {{"kvP", "float"}, {"kvRect", "vec4"}};
        for (const auto& extra : extraParameters(name)) parameters.push_back(extra);
        // The prelude is guarded so that two transition kernels can share one pass.
        const std::string helpers = "#ifndef KVSH_PRELUDE\n#define KVSH_PRELUDE\n" + *prelude + "\n#endif\n";
        const int inputs = inputCount(name);
        ImageKernel made(name, inputs == 0 ? ImageKernel::Kind::point : ImageKernel::Kind::sampler, inputs,
                         std::move(parameters), *body, helpers);
        ImageContext::forThisThread().check(made);
        kernel = std::move(made);
    } catch (const ImageError& error) {
        std::string message = error.description();
        if (!error.log().empty()) message += ": " + oneLine(error.log());
        std::fprintf(stderr, "shader transition %s: %s\n", name.c_str(), message.c_str());
    }
    c.kernels.emplace(name, kernel);
    return kernel;
}

ShaderPalette shaderPalette(const std::optional<edit::Colour>& colour) {
    ShaderPalette palette;
    if (!colour) return palette;
    const std::array<double, 3> c = {colour->r, colour->g, colour->b};
    for (int i = 0; i < 3; ++i) {
        palette.accent[i] = float(c[i]);
        palette.dark[i] = float(0.35 * c[i]);
        palette.bright[i] = float(std::min(1.5 * c[i] + 0.2, 1.0));
    }
    return palette;
}

Image applyShaderTransition(const EditDocument::Transition& transition, const Image& from, const Image& to,
                            double progress, const ImageRect& canvas) {
    double q = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
    q = q < 0.5 ? 2 * q * q : 1 - (2 - 2 * q) * (2 - 2 * q) / 2;

    const Image black = Image::colour(ImageColour::black()).cropped(canvas);
    const Image outgoing = from.composited(black).cropped(canvas);
    const Image incoming = to.composited(black).cropped(canvas);
    const Image fallback = dissolve(outgoing, incoming, q);
    if (canvas.isEmpty()) return fallback;

    auto entry = shaderTransitionKernels().find(transition.kind);
    if (entry == shaderTransitionKernels().end()) return fallback;
    const std::string& name = entry->second;
    const std::optional<ImageKernel> kernel = shaderKernel(name);
    if (!kernel) return fallback;

    const std::optional<edit::Colour> colour =
        transition.color ? edit::Colour::parse(*transition.color) : std::nullopt;
    const ShaderPalette palette = shaderPalette(colour);

    ImageKernel::Values values = {{float(q)},
                                  {float(canvas.x), float(canvas.y), float(canvas.width), float(canvas.height)}};
    if (name == "kv_flashThroughWhite") {
        values.push_back(colour ? std::vector<float>{float(colour->r), float(colour->g), float(colour->b)}
                                : std::vector<float>{1, 1, 1});
    } else if (name == "kv_lightLeak") {
        values.push_back(rgb(palette.accent));
        values.push_back(rgb(palette.bright));
    } else if (name == "kv_whipPan") {
        const auto [dx, dy] = directionVector(
            transition.dir ? std::optional<std::string_view>(*transition.dir) : std::nullopt);
        values.push_back({float(-dx), float(-dy)});
    } else if (name == "kv_glitch") {
        values.push_back({0.0f});
    } else if (name == "kv_sdfIris") {
        values.push_back(rgb(palette.bright));
    } else if (name == "kv_domainWarp") {
        values.push_back(rgb(palette.dark));
        values.push_back(rgb(palette.bright));
        values.push_back({0.0f});
    }

    ImageKernel::Options options;
    options.regionOfInterest = [canvas](int, const ImageRect&) { return canvas; };
    try {
        // The kernels read the pictures sRGB-encoded; they are encoded once here rather than at every tap.
        const ImageRect whole = canvas.integral();
        std::vector<Image> inputs = {
            whole == canvas ? encodedOutgoing(from, outgoing.matchedFromWorkingSpace(ColourSpace::sRGB), canvas)
                            : outgoing.matchedFromWorkingSpace(ColourSpace::sRGB),
            incoming.matchedFromWorkingSpace(ColourSpace::sRGB)};
        if (name == "kv_domainWarp") {
            const std::optional<Image> field = warpField(canvas, values.back().front());
            if (!field) return fallback;
            inputs.push_back(*field);
        }
        const Image drawn = kernel->apply(canvas, inputs, values, options);
        if (drawn.isEmpty()) return fallback;
        return drawn.cropped(canvas);
    } catch (const ImageError&) {
        return fallback;
    }
}

}  // namespace kestrune
