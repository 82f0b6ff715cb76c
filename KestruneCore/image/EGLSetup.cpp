/*
 * Opens one EGL display for the process and makes or destroys the OpenGL ES contexts of an image
 * context on it. The display is opened on the first call of sharedDisplay, and what it can do
 * without (a surface, a config) decides which steps createContexts takes. Failed attempts are
 * gathered as text and surface in the ImageError that createContexts throws. destroyContexts
 * undoes a successful createContexts but leaves the display open, since other contexts share it.
 */
#include "KestruneCore/image/EGLSetup.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace kestrune::gl {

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

namespace {

// Matches whole names in a space-separated list, so a name that is only the beginning of a longer
// one does not count. A null list, as eglQueryString returns on failure, holds nothing.
bool hasExtension(const char* list, const char* name) {
    if (list == nullptr) return false;
    const std::size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}

Display openDisplay() {
    Display result;
    std::string log;
    // Extensions asked of EGL_NO_DISPLAY are those of the EGL client itself; they tell which
    // platforms can be tried before any display exists.
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr) {
        result.failure = "EGL cannot open platform displays (no eglGetPlatformDisplayEXT)";
        return result;
    }
    // Sets result.display only once eglInitialize has succeeded, so a failed attempt leaves
    // EGL_NO_DISPLAY there and just adds its reason to the log.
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
    // Devices are tried only when the surfaceless platform gave no display; the loop stops at the
    // first of at most 16 that initialises.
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
        // Each log entry ends in "; ", so the last two characters are cut off.
        result.failure = log.empty() ? "no usable EGL platform" : log.substr(0, log.size() - 2);
        return result;
    }
    // The display's own extension list can be read only after eglInitialize, so these flags are
    // filled in last.
    const char* extensions = eglQueryString(result.display, EGL_EXTENSIONS);
    result.surfaceless = hasExtension(extensions, "EGL_KHR_surfaceless_context");
    result.configless = hasExtension(extensions, "EGL_KHR_no_config_context") ||
                        hasExtension(extensions, "EGL_MESA_configless_context");
    return result;
}

}  // namespace

const Display& sharedDisplay() {
    // The static is initialised once even when several threads arrive together. A failure is kept
    // as well: later calls return the same empty display and do not try again.
    static const Display display = openDisplay();
    return display;
}

void createContexts(ImageContext::State& s) {
    const Display& d = sharedDisplay();
    if (d.display == EGL_NO_DISPLAY) throw ImageError("no EGL display for off-screen rendering", d.failure);
    s.display = d.display;

    // The bound API is state of the calling thread, so it is put back on each way out, including
    // before the throws.
    const EGLenum previousAPI = eglQueryAPI();
    eglBindAPI(EGL_OPENGL_ES_API);
    EGLConfig config = EGL_NO_CONFIG_KHR;
    // A config is needed if contexts cannot do without one, or if a pbuffer has to be made,
    // because eglCreatePbufferSurface takes a config.
    if (!d.configless || !d.surfaceless) {
        const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT_KHR, EGL_SURFACE_TYPE,
                                     EGL_PBUFFER_BIT, EGL_NONE};
        EGLint count = 0;
        if (!eglChooseConfig(s.display, attributes, &config, 1, &count) || count < 1) {
            // Read before eglBindAPI, which would replace the error code. When the call succeeds
            // but finds no config, the name is EGL_SUCCESS.
            const std::string error = eglErrorName(eglGetError());
            if (previousAPI != EGL_NONE) eglBindAPI(previousAPI);
            throw ImageError("EGL has no configuration for OpenGL ES 3", error);
        }
    }
    std::string errors;
    // Newest version first; the loop ends at the first context made, so errors may hold entries
    // for 3.2 and 3.1 although 3.0 worked.
    for (const auto& [major, minor] : {std::pair{3, 2}, std::pair{3, 1}, std::pair{3, 0}}) {
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, major, EGL_CONTEXT_MINOR_VERSION, minor,
                                     EGL_NONE};
        s.context = eglCreateContext(s.display, config, EGL_NO_CONTEXT, attributes);
        if (s.context != EGL_NO_CONTEXT) {
            // Passing s.context as the share context lets the reader see its textures. A reader
            // that cannot be made is no error: it stays EGL_NO_CONTEXT.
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
            // Clearing both handles sends this case to the throw below and leaves no destroyed
            // context in the state.
            s.context = s.reader = EGL_NO_CONTEXT;
        }
    }
    if (previousAPI != EGL_NONE && previousAPI != EGL_OPENGL_ES_API) eglBindAPI(previousAPI);
    // Without a context at least one entry was added to errors, so size() - 2 cannot wrap around.
    if (s.context == EGL_NO_CONTEXT)
        throw ImageError("no OpenGL ES 3 context can be made", errors.substr(0, errors.size() - 2));
}

// Expects a state that createContexts filled without throwing: the reader and the surface may be
// absent, but the drawing context is destroyed unchecked.
void destroyContexts(ImageContext::State& s) {
    if (s.reader != EGL_NO_CONTEXT) eglDestroyContext(s.display, s.reader);
    eglDestroyContext(s.display, s.context);
    if (s.surface != EGL_NO_SURFACE) eglDestroySurface(s.display, s.surface);
}

}  // namespace kestrune::gl
