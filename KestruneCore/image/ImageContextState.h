#pragma once

// What an image context holds, shared by the files that make up the context (inside the image library only):
// EGLSetup (display, contexts, the current scope), TexturePool, PassProgramCache, SourceTextures,
// PassBuilder, RegionScheduler and RenderReadBack. Every member is used with the context's lock held and the
// context current.

#include <EGL/egl.h>
#include <GLES3/gl3.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/image/ImageNode.h"
#include "KestruneCore/image/PassProgramCache.h"
#include "KestruneCore/image/TexturePool.h"

namespace kestrune {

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
    std::unordered_map<std::string, std::unique_ptr<gl::Program>> programs;
    GLuint uploadProgram = 0;
    gl::TexturePool pool;
    long long renders = 0;
    long long programsCompiled = 0;
    long long lastPasses = 0;
    bool wholePasses = false;
    std::string rendererName;
    // Input slots a pass may use for its values (see PassBuilder::uniform), one of them kept for kv_dest.
    int valueSlots = 0;

    /// The program of a pass: its fragment shader and, when the pass hands values through its own vertex
    /// shader, that vertex shader (empty: the shared one).
    gl::Program& program(const std::string& fragment, const std::string& vertex, const std::string& label);
    GLuint compile(const std::string& fragment, const std::string& label, const std::string& vertex = {});
    gl::Target* sourceTexture(const std::shared_ptr<const ImagePixels>& pixels);
    /// The 8-bit pixels as given in a texture, with at least rows `top` to `bottom` (counted from the top)
    /// uploaded: a pass that reads a band of a picture needs only that band.
    gl::Target* stagedTexture(const std::shared_ptr<const ImagePixels>& pixels, int top, int bottom);
    struct SourceEntry {
        std::weak_ptr<const ImagePixels> owner;
        gl::Target* target =
            nullptr;  // converted into the working space; from the pool while the source lives
        gl::Target* staging = nullptr;        // the 8-bit pixels as given, for reads at whole-pixel centres
        int stagedTop = 0, stagedBottom = 0;  // the rows of them uploaded so far
    };
    std::unordered_map<const ImagePixels*, SourceEntry> sources;
    SourceEntry& sourceEntry(const std::shared_ptr<const ImagePixels>& pixels);
    void releaseSource(SourceEntry& entry);
    void pruneSources();
    void destroyObjects();
};

}  // namespace kestrune
