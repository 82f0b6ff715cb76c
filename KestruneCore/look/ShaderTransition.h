#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "KestruneCore/document/Colour.h"
#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageKernel.h"
#include "KestruneCore/image/ImageRect.h"

namespace kestrune {

// The eight cut transitions drawn by GLSL kernels. Their source lives in the program's data folder
// (`shaders/transitions`, see DataFolder; in the source tree resources/shaders/transitions): `prelude.glsl`
// holds the functions every kernel shares, and one file per kernel, named after it, holds the kernel's body.
// A kernel is compiled (the prelude and that one body) on first use, kept for the life of the process, and a
// kernel that fails to compile is drawn as a dissolve from then on.
//
// Kernel inputs: src0 the outgoing picture, src1 the incoming one, both opaque, exactly the canvas and
// already sRGB-encoded (bilinear reads between pixels therefore mix encoded values). The
// parameters every kernel sees, in this order: `kvP` (float, the eased progress) and `kvRect` (vec4, the
// canvas x, y, width, height), then its own extras. The kernels work on sRGB-encoded values and return
// opaque colours.

/// The accent, dark and bright colours a kernel draws its glows with, as sRGB-encoded components.
struct ShaderPalette {
    std::array<float, 3> accent{1.0f, 0.6f, 0.2f};
    std::array<float, 3> dark{0.4f, 0.15f, 0.0f};
    std::array<float, 3> bright{1.0f, 0.85f, 0.5f};
};

/// Transition kind → kernel name: "flash-through-white" → "kv_flashThroughWhite", "light-leak" → "kv_lightLeak",
/// "whip-pan" → "kv_whipPan", "cinematic-zoom" → "kv_cinematicZoom", "chromatic-split" → "kv_chromaticSplit",
/// "glitch-blend" → "kv_glitch", "sdf-iris" → "kv_sdfIris", "domain-warp" → "kv_domainWarp".
const std::map<std::string, std::string, std::less<>>& shaderTransitionKernels();

/// The compiled kernel named `name`, or none. Takes the process-wide kernel lock for the whole call. The
/// first call for a name reads the prelude and the kernel's file and compiles them with the calling thread's
/// image context; the result, kernel or failure, is kept and returned from then on. A compile failure
/// writes one line "shader transition <name>: <error>" to standard error. A name whose source file (or the
/// prelude) is missing or unreadable gives none and is looked for again on the next call; each such file is
/// named once on standard error, "shader transition <name>: cannot read <file> (<reason>); drawn as a
/// dissolve", however often it is looked for.
std::optional<ImageKernel> shaderKernel(const std::string& name);

/// The palette of a transition colour: accent (r, g, b), dark 0.35 × that, bright min(1.5 c + 0.2, 1); the
/// fixed warm palette when there is no colour.
ShaderPalette shaderPalette(const std::optional<edit::Colour>& colour);

/// The shader kind of `transition` from `from` (outgoing) to `to` (incoming) at `progress` (clamped to 0…1
/// and eased in and out quadratically), over `canvas`. Both pictures are laid over black and cut to the
/// canvas first; the result covers the canvas exactly. A kind outside the table, or whose kernel cannot be
/// had, gives the dissolve of those two pictures.
Image applyShaderTransition(const EditDocument::Transition& transition, const Image& from, const Image& to,
                            double progress, const ImageRect& canvas);

/// The domain warp's noise field over `canvas` for `seed`, as the transition reads it (drawn once and kept):
/// the warp's offsets in red and green, the noise in blue plus alpha; none when its kernel cannot be had.
std::optional<Image> domainWarpField(const ImageRect& canvas, float seed);

/// The folder the kernel sources are read from: `shaders/transitions` of the data folder unless changed.
std::filesystem::path shaderTransitionFolder();
/// Reads the kernel sources from `folder` from now on and forgets every kernel compiled so far and every
/// file reported (for tests that check the fallback with a broken source; an empty path restores the default
/// folder).
void setShaderTransitionFolder(const std::filesystem::path& folder);

}  // namespace kestrune
