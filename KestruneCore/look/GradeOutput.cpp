#include "KestruneCore/look/GradeOutput.h"

#include <algorithm>
#include <cmath>

namespace kestrune::gradeOutput {

namespace {

// The engine's 8-bit BT.709 output: clamped, encoded, rounded to codes; the alpha byte kept. A loop without
// branches, so that it is vectorised.
__attribute__((target_clones("avx512f", "avx2", "default"))) void outputByCurve(
    const float* __restrict r, const float* __restrict g, const float* __restrict b, Word* __restrict pixels,
    int width) {
    const auto code = [](float c) {
        const float l = std::min(std::max(c, 0.0f), 1.0f);
        const float u = std::sqrt(std::sqrt(l));
        const float hi = (((-0.08744792969f * u + 1.037944407f) * u + 0.1632622197f) * u + -0.1137586968f);
        const float v = (l < 0.018053968510807f ? l * 4.5f : hi) * 255.0f + 0.5f;
        return static_cast<std::uint32_t>(std::min(std::max(v, 0.0f), 255.0f));
    };
    for (int x = 0; x < width; ++x)
        pixels[x] = (pixels[x] & 0xff000000u) | code(r[x]) | code(g[x]) << 8 | code(b[x]) << 16;
}

// 16 pixels at a time, mostly without square roots; a block with a value that is not a number takes the
// curve's loop.
__attribute__((target("avx512f"))) void outputByRoots(const float* r, const float* g, const float* b, Word* pixels,
                                                      int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __mmask16 kept = 0xffff;
        const __m512i cr = codesOf(_mm512_loadu_ps(r + x), kept), cg = codesOf(_mm512_loadu_ps(g + x), kept),
                           cb = codesOf(_mm512_loadu_ps(b + x), kept);
        if (kept != 0xffff) {
            outputByCurve(r + x, g + x, b + x, pixels + x, 16);
            continue;
        }
        _mm512_storeu_si512(pixels + x, packed(_mm512_loadu_si512(pixels + x), cr, cg, cb));
    }
    if (x < width) outputByCurve(r + x, g + x, b + x, pixels + x, width - x);
}

bool permutes() {
    static const bool p = __builtin_cpu_supports("avx512f");
    return p;
}

}  // namespace

void byCurve(const float* r, const float* g, const float* b, Word* pixels, int width) {
    outputByCurve(r, g, b, pixels, width);
}

void output(const float* r, const float* g, const float* b, Word* pixels, int width) {
    if (permutes())
        outputByRoots(r, g, b, pixels, width);
    else
        outputByCurve(r, g, b, pixels, width);
}

}  // namespace kestrune::gradeOutput
