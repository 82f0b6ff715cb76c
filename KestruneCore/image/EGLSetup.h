#pragma once

// The EGL side of an image context (inside the image library only): the process's one display, the contexts
// a context draws and reads back in, and the scope that makes the drawing context current for one call.

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <string>

#include "KestruneCore/image/ImageContextState.h"
#include "KestruneCore/image/ImageError.h"

namespace kestrune::gl {

/// EGL's name of an error code ("EGL_BAD_MATCH", …).
std::string eglErrorName(EGLint error);

struct Display {
    EGLDisplay display = EGL_NO_DISPLAY;
    bool surfaceless = false;  // contexts can be current without a surface
    bool configless = false;   // contexts can be made without a config
    std::string failure;       // why no display could be had
};

/// The process's display (Mesa's surfaceless platform, else the first EGL device that initialises), opened on
/// first use and kept; `failure` says why there is none.
const Display& sharedDisplay();

/// Makes the drawing context of `s` on the shared display (OpenGL ES 3.2, 3.1 or 3.0), the reader context
/// that shares its textures where the driver gives one, and a 1 × 1 pbuffer where contexts need a surface.
/// Throws ImageError when there is no display or no context can be made; nothing is left made then.
void createContexts(ImageContext::State& s);
/// Destroys what createContexts made (the reader's framebuffer goes with the reader).
void destroyContexts(ImageContext::State& s);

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

}  // namespace kestrune::gl
