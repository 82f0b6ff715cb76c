#include "KestruneCore/image/ImageContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "KestruneCore/image/ImageError.h"
#include "KestruneCore/image/ImageNode.h"
#include "KestruneCore/image/ImageRegions.h"

namespace kestrune {

namespace {

// ---------------------------------------------------------------------------------------------------------
// EGL: one display for the process, opened on first use and kept.

std::string eglErrorName(EGLint error) {
    switch (error) {
        case EGL_SUCCESS:
            return "EGL_SUCCESS";
        case EGL_NOT_INITIALIZED:
            return "EGL_NOT_INITIALIZED";
        case EGL_BAD_ACCESS:
            return "EGL_BAD_ACCESS";
        case EGL_BAD_ALLOC:
            return "EGL_BAD_ALLOC";
        case EGL_BAD_ATTRIBUTE:
            return "EGL_BAD_ATTRIBUTE";
        case EGL_BAD_CONFIG:
            return "EGL_BAD_CONFIG";
        case EGL_BAD_CONTEXT:
            return "EGL_BAD_CONTEXT";
        case EGL_BAD_CURRENT_SURFACE:
            return "EGL_BAD_CURRENT_SURFACE";
        case EGL_BAD_DISPLAY:
            return "EGL_BAD_DISPLAY";
        case EGL_BAD_MATCH:
            return "EGL_BAD_MATCH";
        case EGL_BAD_NATIVE_PIXMAP:
            return "EGL_BAD_NATIVE_PIXMAP";
        case EGL_BAD_NATIVE_WINDOW:
            return "EGL_BAD_NATIVE_WINDOW";
        case EGL_BAD_PARAMETER:
            return "EGL_BAD_PARAMETER";
        case EGL_BAD_SURFACE:
            return "EGL_BAD_SURFACE";
        case EGL_CONTEXT_LOST:
            return "EGL_CONTEXT_LOST";
        default:
            return "EGL error 0x" + [&] {
                char buffer[16];
                std::snprintf(buffer, sizeof buffer, "%x", static_cast<unsigned>(error));
                return std::string(buffer);
            }();
    }
}

bool hasExtension(const char* list, const char* name) {
    if (list == nullptr) return false;
    const std::size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}

struct Display {
    EGLDisplay display = EGL_NO_DISPLAY;
    bool surfaceless = false;  // contexts can be current without a surface
    bool configless = false;   // contexts can be made without a config
    std::string failure;       // why no display could be had
};

Display openDisplay() {
    Display result;
    std::string log;
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr) {
        result.failure = "EGL cannot open platform displays (no eglGetPlatformDisplayEXT)";
        return result;
    }
    auto tryDisplay = [&](EGLenum platform, void* native, const std::string& what) {
        EGLDisplay display = getPlatformDisplay(platform, native, nullptr);
        if (display == EGL_NO_DISPLAY) {
            log += what + ": no display (" + eglErrorName(eglGetError()) + "); ";
            return false;
        }
        EGLint major = 0, minor = 0;
        if (!eglInitialize(display, &major, &minor)) {
            log += what + ": eglInitialize failed (" + eglErrorName(eglGetError()) + "); ";
            return false;
        }
        result.display = display;
        return true;
    };
    bool opened = false;
    if (hasExtension(client, "EGL_MESA_platform_surfaceless"))
        opened = tryDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, "surfaceless platform");
    else
        log += "no EGL_MESA_platform_surfaceless; ";
    if (!opened && hasExtension(client, "EGL_EXT_platform_device")) {
        auto queryDevices =
            reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
        EGLDeviceEXT devices[16];
        EGLint count = 0;
        if (queryDevices != nullptr && queryDevices(16, devices, &count)) {
            for (EGLint i = 0; i < count && !opened; ++i)
                opened = tryDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], "device " + std::to_string(i));
        } else {
            log += "no EGL devices; ";
        }
    } else if (!opened) {
        log += "no EGL_EXT_platform_device; ";
    }
    if (!opened) {
        result.failure = log.empty() ? "no usable EGL platform" : log.substr(0, log.size() - 2);
        return result;
    }
    const char* extensions = eglQueryString(result.display, EGL_EXTENSIONS);
    result.surfaceless = hasExtension(extensions, "EGL_KHR_surfaceless_context");
    result.configless = hasExtension(extensions, "EGL_KHR_no_config_context") ||
                        hasExtension(extensions, "EGL_MESA_configless_context");
    return result;
}

const Display& sharedDisplay() {
    static const Display display = openDisplay();
    return display;
}

// ---------------------------------------------------------------------------------------------------------
// GLSL shared by every pass.

// One triangle that covers the target; a pass's own vertex shader adds the copies of its values.
constexpr const char* vertexMain = R"(void main() {
    vec2 v = vec2(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0);
    gl_Position = vec4(v, 0.0, 1.0);
)";
std::string sharedVertexSource() {
    return std::string("#version 300 es\n") + vertexMain + "}\n";
}

constexpr const char* fragmentPrelude = R"(#version 300 es
precision highp float;
precision highp int;
precision highp sampler2D;
out vec4 kv_out;
vec4 kv_zero(vec2 p) { return vec4(0.0); }
// A texture holding the image-space rectangle d.xy + [0, z.xy / d.z]: bilinear inside, fading to clear over
// the outer half texel, as if bordered by clear pixels.
vec4 kv_tex(sampler2D s, vec4 d, vec4 z, vec2 p) {
    vec2 q = (p - d.xy) * d.z;
    vec2 c = clamp(q + 0.5, 0.0, 1.0) * clamp(z.xy - q + 0.5, 0.0, 1.0);
    vec2 qc = clamp(q, vec2(0.5), z.xy - vec2(0.5));
    // An explicit level and no branch keep llvmpipe on its fast sampling path.
    return textureLod(s, qc * z.zw, 0.0) * (c.x * c.y);
}
// The same texture read at whole-pixel centres where it holds whole pixels at whole positions: there the
// bilinear read is the texel itself, and a fetch costs less where a processor runs the passes.
vec4 kv_texel(sampler2D s, vec4 d, vec4 z, vec2 p) {
    vec2 q = p - d.xy;
    if (q.x < 0.0 || q.y < 0.0 || q.x >= z.x || q.y >= z.y) return vec4(0.0);
    return texelFetch(s, ivec2(q), 0);
}
vec4 kv_unpremultiply(vec4 c) { return c.a > 0.0 ? vec4(c.rgb / c.a, c.a) : vec4(0.0); }
vec3 kv_decodeSRGBUnit(vec3 v);
vec3 kv_decode709Unit(vec3 v);
// An 8-bit source (rows top to bottom) read at whole-pixel centres and matched into the working space there;
// d: its image-space origin and its size in pixels.
vec4 kv_src8(sampler2D s, vec4 d, vec2 p, int order, bool premultiplied, int space) {
    vec2 q = p - d.xy;
    if (q.x < 0.0 || q.y < 0.0 || q.x >= d.z || q.y >= d.w) return vec4(0.0);
    vec4 c = texelFetch(s, ivec2(int(q.x), int(d.w) - 1 - int(q.y)), 0);
    if (order == 1) c = c.bgra;
    if (premultiplied) c = kv_unpremultiply(c);
    vec3 rgb = space == 1 ? kv_decodeSRGBUnit(c.rgb) : (space == 2 ? kv_decode709Unit(c.rgb) : c.rgb);
    return vec4(rgb * c.a, c.a);
}
// The same 8-bit source's pixels as they are stored, as RGBA: for a pass that writes them out unchanged.
vec4 kv_raw8(sampler2D s, vec4 d, vec2 p, int order) {
    vec2 q = p - d.xy;
    if (q.x < 0.0 || q.y < 0.0 || q.x >= d.z || q.y >= d.w) return vec4(0.0);
    vec4 c = texelFetch(s, ivec2(int(q.x), int(d.w) - 1 - int(q.y)), 0);
    return order == 1 ? c.bgra : c;
}
vec4 kv_premultiply(vec4 c) { return vec4(c.rgb * c.a, c.a); }
float kv_luma(vec4 c) { return dot(c.rgb, vec3(0.2126, 0.7152, 0.0722)); }
vec3 kv_decodeSRGB(vec3 v) {
    vec3 a = abs(v);
    vec3 hi = pow((a + 0.055) / 1.055, vec3(2.4));
    return sign(v) * mix(hi, a / 12.92, vec3(lessThanEqual(a, vec3(0.04045))));
}
vec3 kv_encodeSRGB(vec3 l) {
    vec3 a = abs(l);
    vec3 hi = 1.055 * pow(a, vec3(1.0 / 2.4)) - 0.055;
    return sign(l) * mix(hi, a * 12.92, vec3(lessThanEqual(a, vec3(0.0031308))));
}
vec3 kv_decode709(vec3 v) {
    vec3 a = abs(v);
    vec3 hi = pow((a + 0.09929682680944) / 1.09929682680944, vec3(1.0 / 0.45));
    return sign(v) * mix(hi, a / 4.5, vec3(lessThan(a, vec3(0.081242858298635))));
}
vec3 kv_encode709(vec3 l) {
    vec3 a = abs(l);
    vec3 hi = 1.09929682680944 * pow(a, vec3(0.45)) - 0.09929682680944;
    return sign(l) * mix(hi, a * 4.5, vec3(lessThan(a, vec3(0.018053968510807))));
}
// The same curves for values already in 0…1 (8-bit pictures read, pictures written out): polynomials (the
// encodings' in the fourth root), much cheaper than pow where a processor runs the passes. Each meets its
// curve exactly where the linear toe ends and at 1, and keeps within about 1.2e-4 between: a thirtieth of an
// 8-bit level, and finer than a half float's step near 1. A degree less would be several times coarser; each
// degree more costs time in every pass that reads or writes 8-bit pixels.
vec3 kv_decodeSRGBUnit(vec3 v) {
    vec3 hi = ((((-0.08986435749 * v + 0.4773593406) * v + 0.5875111396) * v + 0.02381919682) * v + 0.00117468042);
    return mix(hi, v / 12.92, vec3(lessThanEqual(v, vec3(0.04045))));
}
vec3 kv_encodeSRGBUnit(vec3 l) {
    vec3 u = sqrt(sqrt(l));
    vec3 hi = ((((0.08213670328 * u + -0.3388042482) * u + 1.126819145) * u + 0.1941449468) * u + -0.06429654717);
    return mix(hi, l * 12.92, vec3(lessThanEqual(l, vec3(0.0031308))));
}
vec3 kv_decode709Unit(vec3 v) {
    vec3 hi = ((((-0.04220938177 * v + 0.2133846209) * v + 0.7252129107) * v + 0.09845601185) * v + 0.005155838378);
    return mix(hi, v / 4.5, vec3(lessThan(v, vec3(0.081242858298635))));
}
vec3 kv_encode709Unit(vec3 l) {
    vec3 u = sqrt(sqrt(l));
    vec3 hi = (((-0.08744792969 * u + 1.037944407) * u + 0.1632622197) * u + -0.1137586968);
    return mix(hi, l * 4.5, vec3(lessThan(l, vec3(0.018053968510807))));
}
)";

// Converts uploaded 8-bit pixels (rows top to bottom) into the working space (rows bottom to top).
constexpr const char* uploadBody = R"(uniform highp sampler2D kv_pixels;
uniform int kv_height;
uniform int kv_layout;         // 0 RGBA, 1 BGRA, 2 grey coverage
uniform int kv_premultiplied;
uniform int kv_space;          // 0 linear, 1 sRGB, 2 BT.709
void main() {
    ivec2 xy = ivec2(gl_FragCoord.xy);
    vec4 c = texelFetch(kv_pixels, ivec2(xy.x, kv_height - 1 - xy.y), 0);
    if (kv_layout == 2) { kv_out = vec4(c.r); return; }
    if (kv_layout == 1) c = c.bgra;
    if (kv_premultiplied == 1) c = kv_unpremultiply(c);
    vec3 rgb = kv_space == 1 ? kv_decodeSRGBUnit(c.rgb) : (kv_space == 2 ? kv_decode709Unit(c.rgb) : c.rgb);
    kv_out = vec4(rgb * c.a, c.a);
}
)";

// ---------------------------------------------------------------------------------------------------------
// GL objects.

struct Program {
    GLuint id = 0;
    std::unordered_map<std::string, GLint> locations;

    GLint location(const std::string& name) {
        auto it = locations.find(name);
        if (it != locations.end()) return it->second;
        const GLint loc = glGetUniformLocation(id, name.c_str());
        locations.emplace(name, loc);
        return loc;
    }
};

/// A render target: a texture with its framebuffer. Half-float targets hold working-space pictures, 8-bit
/// ones the output of a render.
struct Target {
    GLuint texture = 0;
    GLuint framebuffer = 0;
    int width = 0;
    int height = 0;
    bool eightBit = false;
    long long bytes = 0;
    long long lastUsed = 0;
};

void deleteTarget(Target& t) {
    if (t.framebuffer) glDeleteFramebuffers(1, &t.framebuffer);
    if (t.texture) glDeleteTextures(1, &t.texture);
    t.framebuffer = t.texture = 0;
}

void setSampling(GLenum target) {
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void checkGL(const char* what) {
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR) return;
    if (error == GL_OUT_OF_MEMORY)
        throw ImageError(std::string("the driver ran out of memory while ") + what);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%x", static_cast<unsigned>(error));
    throw ImageError(std::string("OpenGL failed while ") + what, std::string("GL error ") + buffer);
}

/// Sizes of pooled targets are rounded up so that pictures of slightly different sizes share them.
int bucket(int n) {
    if (n <= 16) return 16;
    if (n <= 32) return 32;
    return (n + 63) / 64 * 64;
}

class TexturePool {
public:
    Target* acquire(int width, int height, bool eightBit, long long now) {
        const int w = bucket(width);
        const int h = bucket(height);
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            if ((*it)->width == w && (*it)->height == h && (*it)->eightBit == eightBit) {
                Target* t = it->get();
                inUse_.emplace(t, std::move(*it));
                free_.erase(it);
                t->lastUsed = now;
                return t;
            }
        }
        auto t = std::make_unique<Target>();
        t->width = w;
        t->height = h;
        t->eightBit = eightBit;
        t->bytes = static_cast<long long>(w) * h * (eightBit ? 4 : 8);
        t->lastUsed = now;
        glGenTextures(1, &t->texture);
        glBindTexture(GL_TEXTURE_2D, t->texture);
        glTexStorage2D(GL_TEXTURE_2D, 1, eightBit ? GL_RGBA8 : GL_RGBA16F, w, h);
        setSampling(GL_TEXTURE_2D);
        glGenFramebuffers(1, &t->framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, t->framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->texture, 0);
        const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        if (status != GL_FRAMEBUFFER_COMPLETE) {
            deleteTarget(*t);
            checkGL("making a render target");
            throw ImageError(eightBit ? "the driver cannot render to 8-bit targets"
                                      : "the driver cannot render to half-float targets",
                             "framebuffer status " + std::to_string(status));
        }
        checkGL("making a render target");
        ++created_;
        bytes_ += t->bytes;
        Target* raw = t.get();
        inUse_.emplace(raw, std::move(t));
        return raw;
    }

    void release(Target* t, long long now) {
        auto it = inUse_.find(t);
        if (it == inUse_.end()) return;
        it->second->lastUsed = now;
        free_.push_back(std::move(it->second));
        inUse_.erase(it);
    }

    /// Drops free targets that no render of the last few used.
    void trim(long long now) {
        for (auto it = free_.begin(); it != free_.end();) {
            if ((*it)->lastUsed < now - 3) {
                bytes_ -= (*it)->bytes;
                deleteTarget(**it);
                it = free_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void clear() {
        for (auto& t : free_) deleteTarget(*t);
        for (auto& [raw, t] : inUse_) deleteTarget(*t);
        free_.clear();
        inUse_.clear();
        bytes_ = 0;
    }

    long long created() const { return created_; }
    long long held() const { return static_cast<long long>(free_.size() + inUse_.size()); }
    long long bytes() const { return bytes_; }

private:
    std::vector<std::unique_ptr<Target>> free_;
    std::unordered_map<Target*, std::unique_ptr<Target>> inUse_;
    long long created_ = 0;
    long long bytes_ = 0;
};

struct OutputMode {
    bool eightBit = false;
    bool topRowFirst = false;  // rows drawn from the top of the area down, ready to be read out in order
    PixelFormat format = PixelFormat::rgba8;
    ColourSpace space = ColourSpace::bt709;
    bool premultiplied = false;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------------

struct ImageContext::State {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
    // A second context sharing the textures, used only to read finished renders back. Read in the drawing
    // context, a render waits for every pass queued after it too (llvmpipe finishes all queued work when it
    // maps a texture that a scene it has not reused yet drew), so reading frame n would wait for frame n + 1.
    // EGL_NO_CONTEXT when the driver gives none: renders are then read in the drawing context.
    EGLContext reader = EGL_NO_CONTEXT;
    GLuint readerFramebuffer = 0;  // the reader's own
    std::mutex mutex;
    GLuint vertexShader = 0;
    GLuint vertexArray = 0;
    std::unordered_map<std::string, std::unique_ptr<Program>> programs;
    GLuint uploadProgram = 0;
    TexturePool pool;
    long long renders = 0;
    long long programsCompiled = 0;
    long long lastPasses = 0;
    bool wholePasses = false;
    std::string rendererName;
    // Input slots a pass may use for its values (see PassBuilder::uniform), one of them kept for kv_dest.
    int valueSlots = 0;

    /// The program of a pass: its fragment shader and, when the pass hands values through its own vertex
    /// shader, that vertex shader (empty: the shared one).
    Program& program(const std::string& fragment, const std::string& vertex, const std::string& label);
    GLuint compile(const std::string& fragment, const std::string& label, const std::string& vertex = {});
    Target* sourceTexture(const std::shared_ptr<const ImagePixels>& pixels);
    /// The 8-bit pixels as given in a texture, with at least rows `top` to `bottom` (counted from the top)
    /// uploaded: a pass that reads a band of a picture needs only that band.
    Target* stagedTexture(const std::shared_ptr<const ImagePixels>& pixels, int top, int bottom);
    struct SourceEntry {
        std::weak_ptr<const ImagePixels> owner;
        Target* target = nullptr;   // converted into the working space; from the pool while the source lives
        Target* staging = nullptr;  // the 8-bit pixels as given, for reads at whole-pixel centres
        int stagedTop = 0, stagedBottom = 0;  // the rows of them uploaded so far
    };
    std::unordered_map<const ImagePixels*, SourceEntry> sources;
    SourceEntry& sourceEntry(const std::shared_ptr<const ImagePixels>& pixels);
    void releaseSource(SourceEntry& entry);
    void pruneSources();
    void destroyObjects();
};

namespace {

/// Makes the context current on the calling thread for one call and puts back what was current before.
class CurrentScope {
public:
    explicit CurrentScope(ImageContext::State& s) : state_(s) {
        previousAPI_ = eglQueryAPI();
        if (previousAPI_ != EGL_OPENGL_ES_API) eglBindAPI(EGL_OPENGL_ES_API);
        previousDisplay_ = eglGetCurrentDisplay();
        previousContext_ = eglGetCurrentContext();
        previousDraw_ = eglGetCurrentSurface(EGL_DRAW);
        previousRead_ = eglGetCurrentSurface(EGL_READ);
        if (previousContext_ == s.context) {
            same_ = true;
            return;
        }
        if (!eglMakeCurrent(s.display, s.surface, s.surface, s.context)) {
            const std::string error = eglErrorName(eglGetError());
            restoreAPI();
            throw ImageError("the image context cannot be made current on this thread", error);
        }
    }
    ~CurrentScope() {
        if (!same_) {
            if (previousContext_ != EGL_NO_CONTEXT)
                eglMakeCurrent(previousDisplay_, previousDraw_, previousRead_, previousContext_);
            else
                eglMakeCurrent(state_.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        restoreAPI();
    }
    CurrentScope(const CurrentScope&) = delete;
    CurrentScope& operator=(const CurrentScope&) = delete;

private:
    void restoreAPI() {
        if (previousAPI_ != EGL_OPENGL_ES_API && previousAPI_ != EGL_NONE) eglBindAPI(previousAPI_);
    }

    ImageContext::State& state_;
    EGLenum previousAPI_ = EGL_NONE;
    EGLDisplay previousDisplay_ = EGL_NO_DISPLAY;
    EGLContext previousContext_ = EGL_NO_CONTEXT;
    EGLSurface previousDraw_ = EGL_NO_SURFACE;
    EGLSurface previousRead_ = EGL_NO_SURFACE;
    bool same_ = false;
};

std::string shaderLog(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
    glGetShaderInfoLog(shader, length, nullptr, log.data());
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
    return log;
}

std::string programLog(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
    glGetProgramInfoLog(program, length, nullptr, log.data());
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
    return log;
}

GLuint compileShader(GLenum kind, const std::string& source, const std::string& label) {
    const GLuint shader = glCreateShader(kind);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        const std::string log = shaderLog(shader);
        glDeleteShader(shader);
        throw ImageError("the image pass " + label + " does not compile", log);
    }
    return shader;
}

}  // namespace

GLuint ImageContext::State::compile(const std::string& fragment, const std::string& label,
                                    const std::string& vertex) {
    const GLuint shader = compileShader(GL_FRAGMENT_SHADER, fragment, label);
    GLuint ownVertex = 0;
    if (!vertex.empty()) {
        try {
            ownVertex = compileShader(GL_VERTEX_SHADER, vertex, label);
        } catch (...) {
            glDeleteShader(shader);
            throw;
        }
    }
    const GLuint id = glCreateProgram();
    glAttachShader(id, ownVertex ? ownVertex : vertexShader);
    glAttachShader(id, shader);
    glLinkProgram(id);
    glDeleteShader(shader);
    if (ownVertex) glDeleteShader(ownVertex);
    GLint ok = GL_FALSE;
    glGetProgramiv(id, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        const std::string log = programLog(id);
        glDeleteProgram(id);
        throw ImageError("the image pass " + label + " does not link", log);
    }
    ++programsCompiled;
    return id;
}

Program& ImageContext::State::program(const std::string& fragment, const std::string& vertex,
                                      const std::string& label) {
    // The vertex shader follows from the fragment one's inputs; it is part of the key all the same.
    const std::string source = vertex.empty() ? fragment : fragment + '\0' + vertex;
    auto it = programs.find(source);
    if (it != programs.end()) return *it->second;
    if (programs.size() >= 2048) {
        // A bound on the cache for recipes whose shapes keep changing; every program is rebuilt on demand.
        for (auto& [text, p] : programs) glDeleteProgram(p->id);
        programs.clear();
    }
    auto p = std::make_unique<Program>();
    p->id = compile(fragment, label, vertex);
    return *programs.emplace(source, std::move(p)).first->second;
}

ImageContext::State::SourceEntry& ImageContext::State::sourceEntry(
    const std::shared_ptr<const ImagePixels>& pixels) {
    auto it = sources.find(pixels.get());
    if (it != sources.end() && it->second.owner.expired()) {
        // The address belongs to new pixels now; the old ones are gone.
        releaseSource(it->second);
        sources.erase(it);
        it = sources.end();
    }
    if (it == sources.end()) it = sources.emplace(pixels.get(), SourceEntry{pixels, nullptr, nullptr}).first;
    return it->second;
}

void ImageContext::State::releaseSource(SourceEntry& entry) {
    if (entry.target) pool.release(entry.target, renders);
    if (entry.staging) pool.release(entry.staging, renders);
    entry.target = entry.staging = nullptr;
}

namespace {

// Puts rows `top` to `bottom` of 8-bit RGBA or BGRA pixels into `target`, top row at texel row 0.
void uploadRows(Target* target, const ImagePixels& px, int top, int bottom) {
    glBindTexture(GL_TEXTURE_2D, target->texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, top, px.width, bottom - top, GL_RGBA, GL_UNSIGNED_BYTE,
                    px.data() + static_cast<std::size_t>(top) * px.width * 4);
    checkGL("uploading a picture");
}

// A texture of its own holding all of an 8-bit picture as given (grey in the red channel), top row at texel
// row 0; the caller deletes it.
GLuint rawTexture(const ImagePixels& px) {
    const bool grey = px.format == ImagePixels::Format::grey8;
    GLuint raw = 0;
    glGenTextures(1, &raw);
    glBindTexture(GL_TEXTURE_2D, raw);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexStorage2D(GL_TEXTURE_2D, 1, grey ? GL_R8 : GL_RGBA8, px.width, px.height);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, px.width, px.height, grey ? GL_RED : GL_RGBA, GL_UNSIGNED_BYTE,
                    px.data());
    try {
        checkGL("uploading a picture");
    } catch (...) {
        glDeleteTextures(1, &raw);
        throw;
    }
    return raw;
}

}  // namespace

Target* ImageContext::State::stagedTexture(const std::shared_ptr<const ImagePixels>& pixels, int top, int bottom) {
    SourceEntry& entry = sourceEntry(pixels);
    const ImagePixels& px = *pixels;
    top = std::clamp(top, 0, px.height);
    bottom = std::clamp(bottom, top, px.height);
    if (!entry.staging) {
        entry.staging = pool.acquire(px.width, px.height, true, renders);
        entry.stagedTop = entry.stagedBottom = top;
    }
    if (top >= bottom || (top >= entry.stagedTop && bottom <= entry.stagedBottom)) return entry.staging;
    // What is uploaded stays one band of rows: the gap to a band further away is filled too.
    if (entry.stagedTop == entry.stagedBottom) {
        uploadRows(entry.staging, px, top, bottom);
        entry.stagedTop = top, entry.stagedBottom = bottom;
        return entry.staging;
    }
    if (top < entry.stagedTop) uploadRows(entry.staging, px, top, entry.stagedTop);
    if (bottom > entry.stagedBottom) uploadRows(entry.staging, px, entry.stagedBottom, bottom);
    entry.stagedTop = std::min(top, entry.stagedTop);
    entry.stagedBottom = std::max(bottom, entry.stagedBottom);
    return entry.staging;
}

Target* ImageContext::State::sourceTexture(const std::shared_ptr<const ImagePixels>& pixels) {
    SourceEntry& entry = sourceEntry(pixels);
    if (entry.target) return entry.target;
    // Sources live in pooled targets, so that the frames of a video, each a new source, reuse one texture.
    const ImagePixels& px = *pixels;
    Target* target = pool.acquire(px.width, px.height, false, renders);
    GLuint raw = 0;  // the 8-bit pixels in a texture made for this conversion only
    try {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        if (px.format == ImagePixels::Format::rgbaFloat) {
            glBindTexture(GL_TEXTURE_2D, target->texture);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, px.width, px.height, GL_RGBA, GL_FLOAT, px.floats.data());
        } else {
            // The 8-bit pixels are read from a texture and one pass converts them into the working space. The
            // staging texture serves when it holds all of them; otherwise they go to a new texture, deleted
            // after the pass: writing one that passes already queued read (a band staged for this render, a
            // pooled texture an earlier conversion read) waits until the driver has drawn all queued passes.
            const bool grey = px.format == ImagePixels::Format::grey8;
            const bool staged = !grey && entry.staging && entry.stagedTop == 0 && entry.stagedBottom == px.height;
            if (!staged) raw = rawTexture(px);
            if (uploadProgram == 0)
                uploadProgram = compile(std::string(fragmentPrelude) + uploadBody, "\"upload\"");
            glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer);
            glUseProgram(uploadProgram);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, staged ? entry.staging->texture : raw);
            glUniform1i(glGetUniformLocation(uploadProgram, "kv_pixels"), 0);
            glUniform1i(glGetUniformLocation(uploadProgram, "kv_height"), px.height);
            glUniform1i(glGetUniformLocation(uploadProgram, "kv_layout"),
                        grey ? 2 : (px.format == ImagePixels::Format::bgra8 ? 1 : 0));
            glUniform1i(glGetUniformLocation(uploadProgram, "kv_premultiplied"), px.premultiplied ? 1 : 0);
            glUniform1i(glGetUniformLocation(uploadProgram, "kv_space"),
                        px.space == ColourSpace::sRGB ? 1 : (px.space == ColourSpace::bt709 ? 2 : 0));
            glViewport(0, 0, px.width, px.height);
            glBindVertexArray(vertexArray);
            glDrawArrays(GL_TRIANGLES, 0, 3);
        }
        checkGL("uploading a picture");
    } catch (...) {
        if (raw) glDeleteTextures(1, &raw);
        pool.release(target, renders);
        throw;
    }
    if (raw) glDeleteTextures(1, &raw);  // the driver keeps it until the pass has read it
    entry.target = target;
    return target;
}

void ImageContext::State::pruneSources() {
    for (auto it = sources.begin(); it != sources.end();) {
        if (it->second.owner.expired()) {
            releaseSource(it->second);
            it = sources.erase(it);
        } else {
            ++it;
        }
    }
}

void ImageContext::State::destroyObjects() {
    for (auto& [text, p] : programs) glDeleteProgram(p->id);
    programs.clear();
    if (uploadProgram) glDeleteProgram(uploadProgram);
    sources.clear();  // their targets belong to the pool
    pool.clear();
    if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
    if (vertexShader) glDeleteShader(vertexShader);
    uploadProgram = vertexArray = vertexShader = 0;
}

// ---------------------------------------------------------------------------------------------------------
// One render: the recipe is cut into passes. Geometry and point kernels are fused into the pass of their
// consumer; sources, sampler kernels and point kernels with several consumers become textures ("barriers")
// rendered before the pass that reads them.

namespace {

struct Materialized {
    GLuint texture = 0;
    ImageRect domain;  // image-space rectangle the texture holds
    double grid = 1;   // image-space pixels per texel
    int allocatedWidth = 0;
    int allocatedHeight = 0;
    Target* target = nullptr;  // pooled, or nothing for a source
};

/// The rectangle on whole multiples of `grid` that holds `r`.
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

struct UniformValue {
    std::string name;
    std::string base;  // float, int, vec2, …, sampler2D
    std::vector<float> data;
    int elementSize = 1;
    GLuint texture = 0;  // sampler2D
};

int baseSize(const std::string& base) {
    if (base == "vec2") return 2;
    if (base == "vec3") return 3;
    if (base == "vec4") return 4;
    if (base == "mat3") return 9;
    if (base == "mat4") return 16;
    return 1;
}

class Execution;

class PassBuilder {
public:
    /// A planning builder only walks the recipe to collect the areas that barrier nodes are read over.
    PassBuilder(Execution& execution, double grid, bool planning = false)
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
    std::string stagedFunction(const ImageNode& n, const ImageRect& roi);
    bool readsInPlace(const ImageNode& n) const;
    std::string uniform(const std::string& name, const std::string& type, std::vector<float> data);

    Execution& execution_;
    double grid_;
    bool planning_ = false;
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

class Execution {
public:
    Execution(ImageContext::State& state, const ImageNode& root) : state_(state) {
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
    ~Execution() {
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
                  const OutputMode& output, const PassTarget& target, std::vector<const ImageNode*>& consumed);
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
    bool holdingReleases_ = false;                // see drawRegions
    std::vector<const ImageNode*> heldReleases_;
    int planSteps_ = 0;

    friend class PassBuilder;
};

int inputSlots(const std::string& base) {
    if (base == "float" || base == "int" || base == "vec2" || base == "vec3" || base == "vec4") return 1;
    if (base == "mat3") return 3;
    if (base == "mat4") return 4;
    return 0;  // samplers, and what cannot be a fragment input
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

bool isWholeShift(const ImageTransform& m) {
    return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.tx == std::floor(m.tx) &&
           m.ty == std::floor(m.ty);
}

std::string PassBuilder::stagedFunction(const ImageNode& n, const ImageRect& roi) {
    const ImagePixels& px = *n.pixels;
    // The rows this pass reads, counted from the top of the picture.
    const ImageRect need = roi.intersection(n.extent);
    const int top = static_cast<int>(std::floor(n.extent.maxY() - need.maxY()));
    const int bottom = static_cast<int>(std::ceil(n.extent.maxY() - need.minY()));
    if (planning_) {
        if (plannedTextures_.insert(&n).second) ++textures_;
        auto [it, added] =
            execution_.stagedRows_.try_emplace(&px, Execution::StagedRows{n.pixels, top, bottom});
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
    if (n.kind == ImageNode::Kind::source && exact && n.pixels->format != ImagePixels::Format::grey8 &&
        n.pixels->format != ImagePixels::Format::rgbaFloat) {
        const std::string f = stagedFunction(n, roi);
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
            for (std::size_t i = 0; i < n.inputs.size(); ++i) {
                const ImageNode& in = *n.inputs[i];
                if (def.kind == ImageKernel::Kind::sampler) {
                    const ImageRect r =
                        n.regionOfInterest ? n.regionOfInterest(static_cast<int>(i), need) : need;
                    const ImageRect inNeed = r.intersection(in.extent);
                    if (readsInPlace(in)) {
                        inputs.push_back(emit(in, r, false));
                    } else if (in.kind == ImageNode::Kind::empty || inNeed.isEmpty()) {
                        inputs.push_back("kv_zero");
                    } else {
                        inputs.push_back(barrierFunction(in, inNeed, false));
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
        s += "    float a = clamp(c.a, 0.0, 1.0);\n    vec3 rgb = a > 0.0 ? c.rgb / a : vec3(0.0);\n";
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
        s += "}\nvoid main() {\n    vec2 p = kv_dest.xy + gl_FragCoord.xy * vec2(kv_dest.z, kv_dest.z * kv_dest.w);\n"
             "    vec4 c = kv_raw8(" + t + ", " + t + "_d, p, " +
             (px->format == ImagePixels::Format::bgra8 ? "1" : "0") + ");\n";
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

void Execution::planRender(const ImageNode& root, const ImageRect& rect, double grid) {
    PassBuilder planner(*this, grid, true);
    planner.emit(root, rect, true, grid == 1);
}

void Execution::stagePlanned() {
    for (const auto& [pixels, rows] : stagedRows_) state_.stagedTexture(rows.pixels, rows.top, rows.bottom);
    stagedRows_.clear();
}

void Execution::plan(const ImageNode& n, const ImageRect& area) {
    if (n.kind == ImageNode::Kind::source || n.kind == ImageNode::Kind::empty) return;
    const ImageRect need = area.intersection(n.extent);
    if (need.isEmpty()) return;
    auto it = planned_.find(&n);
    if (it != planned_.end() && it->second.contains(need)) return;
    // A bound on the walk for recipes with very many shared parts; what is not planned is drawn on demand.
    if (++planSteps_ > 4096) return;
    const ImageRect area2 = it == planned_.end() ? need : it->second.unionWith(need);
    planned_[&n] = area2;
    PassBuilder planner(*this, n.grid, true);
    planner.emit(n, onGrid(area2, n.grid), true, n.grid == 1);
}

Materialized Execution::materialize(const ImageNode& n, const ImageRect& roi) {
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
    const double w = std::round(domain.width / g);
    const double h = std::round(domain.height / g);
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
        state_.pool.release(t, state_.renders);
        throw;
    }
    done_[&n].push_back(m);
    return m;
}

std::vector<ImageRegions::Region> Execution::regions(const ImageNode& root, const ImageRect& domain, double grid) {
    // The simplified recipes live as long as the execution, since the textures drawn for their parts are
    // kept by node.
    const std::shared_ptr<const ImageNode> whole(std::shared_ptr<const ImageNode>(), &root);
    if (grid != 1 || !(domain.integral() == domain) || state_.wholePasses) return {{domain, whole}};
    auto found = ImageRegions::regions(whole, domain, [this](const ImageNode& n) { return consumers(n) > 1; });
    for (const auto& r : found)
        if (r.node.get() != &root) kept_.push_back(r.node);
    return found;
}

void Execution::runPass(const ImageNode& root, const ImageRect& domain, double grid, GLuint framebuffer,
                        int width, int height, const OutputMode& output) {
    drawRegions(root, regions(root, domain, grid), domain, grid, framebuffer, width, height, output);
}

void Execution::drawRegions(const ImageNode& root, const std::vector<ImageRegions::Region>& regions,
                            const ImageRect& domain, double grid, GLuint framebuffer, int width, int height,
                            const OutputMode& output) {
    // Drawn in regions, each with the recipe as it is there.
    const bool cut = regions.size() > 1 || !(regions.front().rect == domain);
    // Regions of one pass read the same textures: what the passes for one region's textures read is kept
    // until every region is drawn, since a later region may read it again.
    const bool holds = cut && !holdingReleases_;
    if (holds) holdingReleases_ = true;

    std::vector<const ImageNode*> consumed;
    try {
        for (const auto& region : regions) {
            PassTarget target{framebuffer, width, height, std::nullopt};
            if (cut) {
                const ImageRect& r = region.rect;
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
        if (n == &root || shared_.count(n) || n->kind == ImageNode::Kind::source) continue;
        auto it = done_.find(n);
        if (it == done_.end()) continue;
        for (auto& m : it->second)
            if (m.target) state_.pool.release(m.target, state_.renders);
        done_.erase(it);
    }
}

void Execution::drawPass(const ImageNode& root, const ImageRect& area, const ImageRect& domain, double grid,
                         const OutputMode& output, const PassTarget& target, std::vector<const ImageNode*>& consumed) {
    // Emitting draws the textures this pass reads, each in passes of its own; the target is bound after.
    PassBuilder builder(*this, grid);
    const std::string rootFunction = builder.emit(root, area, true, grid == 1);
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
        if (loc < 0) continue;
        if (u.base == "sampler2D") {
            const int unit = static_cast<int>(u.data.front());
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(GL_TEXTURE_2D, u.texture);
            glUniform1i(loc, unit);
            continue;
        }
        if (u.data.empty()) continue;
        std::vector<float> data = u.data;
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
    ++passes;
    consumed.insert(consumed.end(), builder.consumed.begin(), builder.consumed.end());
}

void checkArea(const ImageRect& rect) {
    const bool whole = std::isfinite(rect.x) && std::isfinite(rect.y) && rect.x == std::floor(rect.x) &&
                       rect.y == std::floor(rect.y) && rect.width == std::floor(rect.width) &&
                       rect.height == std::floor(rect.height);
    if (!whole || !(rect.width >= 1) || !(rect.height >= 1) || rect.width > maxImageSide ||
        rect.height > maxImageSide)
        throw ImageError("a render needs a rectangle of whole pixels between 1 and " +
                         std::to_string(maxImageSide) + " on each side");
}

void checkRows(const ImageRect& rect, const std::uint8_t* data, std::size_t stride) {
    if (data == nullptr || stride < static_cast<std::size_t>(rect.width) * 4)
        throw ImageError("the rows to render into are shorter than the area is wide");
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------

ImageContext::ImageContext() : state_(std::make_unique<State>()) {
    const Display& d = sharedDisplay();
    if (d.display == EGL_NO_DISPLAY) throw ImageError("no EGL display for off-screen rendering", d.failure);
    State& s = *state_;
    s.display = d.display;

    const EGLenum previousAPI = eglQueryAPI();
    eglBindAPI(EGL_OPENGL_ES_API);
    EGLConfig config = EGL_NO_CONFIG_KHR;
    if (!d.configless || !d.surfaceless) {
        const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT_KHR, EGL_SURFACE_TYPE,
                                     EGL_PBUFFER_BIT, EGL_NONE};
        EGLint count = 0;
        if (!eglChooseConfig(s.display, attributes, &config, 1, &count) || count < 1) {
            const std::string error = eglErrorName(eglGetError());
            if (previousAPI != EGL_NONE) eglBindAPI(previousAPI);
            throw ImageError("EGL has no configuration for OpenGL ES 3", error);
        }
    }
    std::string errors;
    for (const auto& [major, minor] : {std::pair{3, 2}, std::pair{3, 1}, std::pair{3, 0}}) {
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, major, EGL_CONTEXT_MINOR_VERSION, minor,
                                     EGL_NONE};
        s.context = eglCreateContext(s.display, config, EGL_NO_CONTEXT, attributes);
        if (s.context != EGL_NO_CONTEXT) {
            s.reader = eglCreateContext(s.display, config, s.context, attributes);
            break;
        }
        errors += "ES " + std::to_string(major) + "." + std::to_string(minor) + ": " +
                  eglErrorName(eglGetError()) + "; ";
    }
    if (s.context != EGL_NO_CONTEXT && !d.surfaceless) {
        const EGLint attributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        s.surface = eglCreatePbufferSurface(s.display, config, attributes);
        if (s.surface == EGL_NO_SURFACE) {
            errors += "pbuffer: " + eglErrorName(eglGetError()) + "; ";
            if (s.reader != EGL_NO_CONTEXT) eglDestroyContext(s.display, s.reader);
            eglDestroyContext(s.display, s.context);
            s.context = s.reader = EGL_NO_CONTEXT;
        }
    }
    if (previousAPI != EGL_NONE && previousAPI != EGL_OPENGL_ES_API) eglBindAPI(previousAPI);
    if (s.context == EGL_NO_CONTEXT)
        throw ImageError("no OpenGL ES 3 context can be made", errors.substr(0, errors.size() - 2));

    try {
        CurrentScope current(s);
        const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        s.rendererName = std::string(renderer ? renderer : "?") + " (" + (version ? version : "?") + ")";
        s.vertexShader = compileShader(GL_VERTEX_SHADER, sharedVertexSource(), "\"vertex\"");
        // Flat inputs a pass may take: what both stages allow, one vector kept spare.
        GLint vectors = 0, vertexOut = 0, fragmentIn = 0;
        glGetIntegerv(GL_MAX_VARYING_VECTORS, &vectors);
        glGetIntegerv(GL_MAX_VERTEX_OUTPUT_COMPONENTS, &vertexOut);
        glGetIntegerv(GL_MAX_FRAGMENT_INPUT_COMPONENTS, &fragmentIn);
        s.valueSlots = std::max(0, std::min({int(vectors), int(vertexOut) / 4 - 1, int(fragmentIn) / 4}) - 1);
        glGenVertexArrays(1, &s.vertexArray);
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_DITHER);
        // Half-float render targets are the working format; check once that the driver has them.
        Target* probe = s.pool.acquire(16, 16, false, 0);
        s.pool.release(probe, 0);
        checkGL("setting up the image context");
    } catch (...) {
        {
            CurrentScope current(s);
            s.destroyObjects();
        }
        if (s.reader != EGL_NO_CONTEXT) eglDestroyContext(s.display, s.reader);
        eglDestroyContext(s.display, s.context);
        if (s.surface != EGL_NO_SURFACE) eglDestroySurface(s.display, s.surface);
        throw;
    }
}

ImageContext::~ImageContext() {
    State& s = *state_;
    try {
        CurrentScope current(s);
        s.destroyObjects();
    } catch (...) {
        // The context cannot be made current any more; its objects go with it.
    }
    if (s.reader != EGL_NO_CONTEXT) eglDestroyContext(s.display, s.reader);  // its framebuffer goes with it
    eglDestroyContext(s.display, s.context);
    if (s.surface != EGL_NO_SURFACE) eglDestroySurface(s.display, s.surface);
}

void ImageContext::drawWholePasses(bool whole) {
    std::lock_guard lock(state_->mutex);
    state_->wholePasses = whole;
}

ImageContext& ImageContext::forThisThread() {
    thread_local std::unique_ptr<ImageContext> context;
    if (!context) context = std::make_unique<ImageContext>();
    return *context;
}

namespace {

/// Whether a region whose recipe is `n` is the bytes of an 8-bit picture as `output` wants them.
bool copiesOut(const ImageNode& n, const ImageRect& region, const ImageContext::Output& output) {
    if (n.kind != ImageNode::Kind::source) return false;
    const ImagePixels& px = *n.pixels;
    return (px.format == ImagePixels::Format::rgba8 || px.format == ImagePixels::Format::bgra8) &&
           px.space == output.space && px.premultiplied == output.premultiplied && n.extent.contains(region);
}

/// Copies `region` of source `n` into the rows of a render of `rect` (top row first), in the output's order;
/// clear pixels of straight-alpha pictures come out as zeros, as a drawn pass writes them.
void copyRegion(const ImageNode& n, const ImageRect& region, const ImageRect& rect, std::uint8_t* data,
                std::size_t stride, const ImageContext::Output& output) {
    const ImagePixels& px = *n.pixels;
    const bool swap = (px.format == ImagePixels::Format::bgra8) != (output.format == PixelFormat::bgra8);
    const bool clearZeros = !output.premultiplied && !px.opaque();
    const int width = static_cast<int>(region.width);
    const int x0 = static_cast<int>(region.x - n.extent.x);
    for (int y = static_cast<int>(region.minY()); y < static_cast<int>(region.maxY()); ++y) {
        const int sourceRow = px.height - 1 - (y - static_cast<int>(n.extent.y));
        const std::uint8_t* from = px.data() + (static_cast<std::size_t>(sourceRow) * px.width + x0) * 4;
        std::uint8_t* to = data + stride * static_cast<std::size_t>(rect.maxY() - 1 - y) +
                           static_cast<std::size_t>(region.x - rect.x) * 4;
        if (!swap && !clearZeros) {
            std::memcpy(to, from, static_cast<std::size_t>(width) * 4);
            continue;
        }
        for (int x = 0; x < width; ++x, from += 4, to += 4) {
            if (clearZeros && from[3] == 0) {
                std::memset(to, 0, 4);
                continue;
            }
            to[0] = swap ? from[2] : from[0];
            to[1] = from[1];
            to[2] = swap ? from[0] : from[2];
            to[3] = from[3];
        }
    }
}

}  // namespace

struct ImageContext::Pending::Data {
    ImageContext::State* state = nullptr;
    Image image;  // keeps the recipe the execution refers to
    ImageRect rect;
    Output output;
    std::unique_ptr<Execution> execution;
    std::vector<ImageRegions::Region> drawn, copied;
    Target* target = nullptr;
    GLsync drawnSync = nullptr;  // signalled once the passes are drawn, for reads in the reader context

    /// Gives back what the render holds; the context is current and locked.
    void release() {
        if (drawnSync) glDeleteSync(drawnSync);
        drawnSync = nullptr;
        if (target) state->pool.release(target, state->renders);
        target = nullptr;
        execution.reset();
    }
    ~Data() {
        if (!execution && !target && !drawnSync) return;
        try {
            std::lock_guard lock(state->mutex);
            CurrentScope current(*state);
            release();
        } catch (...) {
            // The context cannot be made current any more; what the render held goes with it.
        }
    }
};

ImageContext::Pending::Pending() = default;
ImageContext::Pending::Pending(Pending&&) noexcept = default;
ImageContext::Pending& ImageContext::Pending::operator=(Pending&&) noexcept = default;
ImageContext::Pending::~Pending() = default;

ImageContext::Pending ImageContext::begin(const Image& image, const ImageRect& rect, const Output& output) {
    checkArea(rect);
    const int w = static_cast<int>(rect.width);
    const int h = static_cast<int>(rect.height);
    State& s = *state_;
    auto d = std::make_unique<Pending::Data>();
    d->state = &s;
    d->image = image;
    d->rect = rect;
    d->output = output;
    std::lock_guard lock(s.mutex);
    CurrentScope current(s);
    ++s.renders;
    s.pruneSources();
    try {
        const ImageNode& root = *d->image.node();
        d->execution = std::make_unique<Execution>(s, root);
        Execution& execution = *d->execution;
        // Regions that show an 8-bit picture in the output's own encoding are its bytes, copied when the
        // render finishes, while the driver draws; the rest is drawn.
        for (auto& region : execution.regions(root, rect, 1)) {
            if (!s.wholePasses && copiesOut(*region.node, region.rect, output))
                d->copied.push_back(std::move(region));
            else
                d->drawn.push_back(std::move(region));
        }
        if (!d->drawn.empty()) {
            for (const auto& region : d->drawn) execution.planRender(*region.node, region.rect, 1);
            execution.stagePlanned();
            d->target = s.pool.acquire(w, h, true, s.renders);
            OutputMode mode;
            mode.eightBit = true;
            mode.topRowFirst = true;
            mode.format = output.format;
            mode.space = output.space;
            mode.premultiplied = output.premultiplied;
            execution.drawRegions(root, d->drawn, rect, 1, d->target->framebuffer, w, h, mode);
            if (s.reader != EGL_NO_CONTEXT) d->drawnSync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            glFlush();
        }
        s.lastPasses = execution.passes;
    } catch (...) {
        d->release();
        throw;
    }
    Pending pending;
    pending.data_ = std::move(d);
    return pending;
}

namespace {

/// Reads the drawn regions of a finished render from the read framebuffer of the current context.
void readDrawnRegions(const ImageContext::Pending::Data& d, std::uint8_t* data, std::size_t stride) {
    const ImageRect& rect = d.rect;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (const auto& region : d.drawn) {
        const int rx = static_cast<int>(region.rect.x - rect.x);
        const int ry = static_cast<int>(rect.maxY() - region.rect.maxY());
        const int rw = static_cast<int>(region.rect.width);
        const int rh = static_cast<int>(region.rect.height);
        std::uint8_t* at = data + stride * static_cast<std::size_t>(ry) + static_cast<std::size_t>(rx) * 4;
        if (stride % 4 == 0) {
            glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(stride / 4));
            glReadPixels(rx, ry, rw, rh, GL_RGBA, GL_UNSIGNED_BYTE, at);
            glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        } else {
            for (int y = 0; y < rh; ++y)
                glReadPixels(rx, ry + y, rw, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                             at + stride * static_cast<std::size_t>(y));
        }
    }
}

/// Reads a finished render in the reader context once its own passes are drawn, so that the renders begun
/// after it go on drawing meanwhile. False when there is no reader or it cannot be made current: the caller
/// then reads in the drawing context, current on return either way.
bool readInReader(ImageContext::State& s, const ImageContext::Pending::Data& d, std::uint8_t* data,
                  std::size_t stride) {
    if (s.reader == EGL_NO_CONTEXT || !d.drawnSync) return false;
    for (;;) {
        const GLenum waited = glClientWaitSync(d.drawnSync, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000);
        if (waited == GL_ALREADY_SIGNALED || waited == GL_CONDITION_SATISFIED) break;
        if (waited != GL_TIMEOUT_EXPIRED) return false;
    }
    if (!eglMakeCurrent(s.display, s.surface, s.surface, s.reader)) return false;
    // The drawing context is current again however the read ends.
    struct Back {
        ImageContext::State& s;
        ~Back() { eglMakeCurrent(s.display, s.surface, s.surface, s.context); }
    } back{s};
    if (!s.readerFramebuffer) glGenFramebuffers(1, &s.readerFramebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s.readerFramebuffer);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, d.target->texture, 0);
    readDrawnRegions(d, data, stride);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    checkGL("reading a rendered picture");
    return true;
}

}  // namespace

void ImageContext::finish(Pending& pending, std::uint8_t* data, std::size_t stride) {
    if (!pending.data_) throw ImageError("no render to finish");
    const std::unique_ptr<Pending::Data> d = std::move(pending.data_);
    const ImageRect& rect = d->rect;
    checkRows(rect, data, stride);
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    CurrentScope current(s);
    try {
        for (const auto& region : d->copied)
            copyRegion(*region.node, region.rect, rect, data, stride, d->output);
        if (d->target) {
            // The rows are drawn top first, so they are read straight into the caller's memory.
            if (!readInReader(s, *d, data, stride)) {
                glBindFramebuffer(GL_FRAMEBUFFER, d->target->framebuffer);
                readDrawnRegions(*d, data, stride);
            }
            checkGL("reading a rendered picture");
        }
    } catch (...) {
        d->release();
        throw;
    }
    d->release();
    s.pool.trim(s.renders);
}

void ImageContext::render(const Image& image, const ImageRect& rect, std::uint8_t* data, std::size_t stride,
                          const Output& output) {
    // Rows too short are refused before anything is drawn.
    checkArea(rect);
    checkRows(rect, data, stride);
    Pending pending = begin(image, rect, output);
    finish(pending, data, stride);
}

Bitmap ImageContext::renderBitmap(const Image& image, const ImageRect& rect, ColourSpace space) {
    checkArea(rect);
    Bitmap bitmap(static_cast<int>(rect.width), static_cast<int>(rect.height));
    Output output;
    output.format = PixelFormat::rgba8;
    output.space = space;
    render(image, rect, bitmap.rgba.data(), static_cast<std::size_t>(bitmap.width) * 4, output);
    return bitmap;
}

Image ImageContext::renderImage(const Image& image, const ImageRect& rect) {
    checkArea(rect);
    const int w = static_cast<int>(rect.width);
    const int h = static_cast<int>(rect.height);
    State& s = *state_;
    std::vector<float> pixels(static_cast<std::size_t>(w) * h * 4);
    {
        std::lock_guard lock(s.mutex);
        CurrentScope current(s);
        ++s.renders;
        s.pruneSources();
        {
            Execution execution(s, *image.node());
            execution.planRender(*image.node(), rect, 1);
            execution.stagePlanned();
            Target* target = s.pool.acquire(w, h, false, s.renders);
            try {
                execution.runPass(*image.node(), rect, 1, target->framebuffer, w, h, OutputMode{});
                glPixelStorei(GL_PACK_ALIGNMENT, 4);
                glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, pixels.data());
                checkGL("reading a rendered picture");
            } catch (...) {
                s.pool.release(target, s.renders);
                throw;
            }
            s.pool.release(target, s.renders);
            s.lastPasses = execution.passes;
        }
        s.pool.trim(s.renders);
    }
    return Image::fromLinearPixels(w, h, std::move(pixels)).translated(rect.x, rect.y);
}

void ImageContext::check(const ImageKernel& kernel) {
    std::vector<Image> inputs(static_cast<std::size_t>(kernel.inputCount()),
                              Image::colour(ImageColour::clear()));
    const Image probe =
        kernel.apply(ImageRect{0, 0, 1, 1}, inputs, ImageKernel::Values(kernel.parameters().size()));
    renderImage(probe, ImageRect{0, 0, 1, 1});
}

ImageContext::Statistics ImageContext::statistics() const {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    Statistics st;
    st.texturesCreated = s.pool.created();
    st.texturesHeld = s.pool.held();
    st.bytesHeld = s.pool.bytes();
    st.programsCompiled = s.programsCompiled;
    st.sourcesHeld = static_cast<long long>(s.sources.size());
    st.lastPasses = s.lastPasses;
    return st;
}

std::string ImageContext::rendererName() const {
    return state_->rendererName;
}

}  // namespace kestrune
