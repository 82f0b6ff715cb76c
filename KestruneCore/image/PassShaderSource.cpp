/*
 * Holds the GLSL that passes are put together from, as pieces to be joined and not as whole
 * shaders. The vertex main stops before its closing brace so that statements can follow, and the
 * fragment prelude ends after its helpers so that a pass adds its uniforms and main. The upload
 * body is such an ending and relies on the prelude's kv_out, kv_unpremultiply and unit decoders.
 * Colours leave the readers premultiplied; 8-bit pictures store their top row first, so those
 * readers count rows from the other end.
 */
#include "KestruneCore/image/PassShaderSource.h"

namespace kestrune::gl {

// One triangle that covers the target; a pass's own vertex shader adds the copies of its values.
const char* const vertexMain = R"(void main() {
    vec2 v = vec2(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0);
    gl_Position = vec4(v, 0.0, 1.0);
)";
// Closes the brace that vertexMain leaves open. The corners come from gl_VertexID alone, so a draw
// of three vertices needs no vertex buffer: vertex 0 gives (-1, -1), vertex 1 gives (3, -1) since
// 1 << 2 is 4, and vertex 2 gives (-1, 3) since 2 << 1 is 4. That triangle contains the whole clip
// square from -1 to 1, and what lies outside is clipped. A caller that appends statements to
// vertexMain has to add the version line and the brace itself, as is done here.
std::string sharedVertexSource() {
    return std::string("#version 300 es\n") + vertexMain + "}\n";
}

// The version directive must stay on the first line of the text, so nothing may be put before it.
// In kv_tex the weight is 0 half a texel outside an edge, 0.5 on it and 1 half a texel inside;
// clamping the coordinate to texel centres keeps the filter from reading texels beyond the
// picture. kv_src8 flips rows: with d.w = 10, q.y = 0.5 reads stored row 9 and q.y = 9.5 reads row
// 0. It divides by alpha before decoding, because the curves apply to straight colour, and
// multiplies afterwards. The unit decoders are declared early because GLSL needs a declaration
// before a call.
const char* const fragmentPrelude = R"(#version 300 es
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
// Divisions are written as multiplications by a reciprocal: where a processor runs the passes, each division
// is a slow instruction of its own (one reciprocal serves three channels; a constant's is worked out once).
vec4 kv_unpremultiply(vec4 c) { return c.a > 0.0 ? vec4(c.rgb * (1.0 / c.a), c.a) : vec4(0.0); }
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
    vec3 hi = pow((a + 0.055) * (1.0 / 1.055), vec3(2.4));
    return sign(v) * mix(hi, a * (1.0 / 12.92), vec3(lessThanEqual(a, vec3(0.04045))));
}
vec3 kv_encodeSRGB(vec3 l) {
    vec3 a = abs(l);
    vec3 hi = 1.055 * pow(a, vec3(1.0 / 2.4)) - 0.055;
    return sign(l) * mix(hi, a * 12.92, vec3(lessThanEqual(a, vec3(0.0031308))));
}
vec3 kv_decode709(vec3 v) {
    vec3 a = abs(v);
    vec3 hi = pow((a + 0.09929682680944) * (1.0 / 1.09929682680944), vec3(1.0 / 0.45));
    return sign(v) * mix(hi, a * (1.0 / 4.5), vec3(lessThan(a, vec3(0.081242858298635))));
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
    return mix(hi, v * (1.0 / 12.92), vec3(lessThanEqual(v, vec3(0.04045))));
}
vec3 kv_encodeSRGBUnit(vec3 l) {
    vec3 u = sqrt(sqrt(l));
    vec3 hi = ((((0.08213670328 * u + -0.3388042482) * u + 1.126819145) * u + 0.1941449468) * u + -0.06429654717);
    return mix(hi, l * 12.92, vec3(lessThanEqual(l, vec3(0.0031308))));
}
vec3 kv_decode709Unit(vec3 v) {
    vec3 hi = ((((-0.04220938177 * v + 0.2133846209) * v + 0.7252129107) * v + 0.09845601185) * v + 0.005155838378);
    return mix(hi, v * (1.0 / 4.5), vec3(lessThan(v, vec3(0.081242858298635))));
}
vec3 kv_encode709Unit(vec3 l) {
    vec3 u = sqrt(sqrt(l));
    vec3 hi = (((-0.08744792969 * u + 1.037944407) * u + 0.1632622197) * u + -0.1137586968);
    return mix(hi, l * 4.5, vec3(lessThan(l, vec3(0.018053968510807))));
}
)";

// Converts uploaded 8-bit pixels (rows top to bottom) into the working space (rows bottom to top).
const char* const uploadBody = R"(uniform highp sampler2D kv_pixels;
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

}  // namespace kestrune::gl
