// Functions shared by the transition kernels. The kernels work on sRGB-encoded values while the engine works
// in linear light: the two pictures arrive already encoded (so that a kernel reading them many times does not
// encode every sample) and results are decoded as they are returned (kvsh_put). uv runs 0…1 across the
// canvas from its top-left corner, v growing downwards.

vec3 kvsh_enc(vec3 c) {
    c = max(c, vec3(0.0));
    return mix(1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, 12.92 * c, vec3(lessThanEqual(c, vec3(0.0031308))));
}

vec3 kvsh_dec(vec3 c) {
    c = max(c, vec3(0.0));
    return mix(pow((c + 0.055) / 1.055, vec3(2.4)), c / 12.92, vec3(lessThanEqual(c, vec3(0.04045))));
}

vec2 kvsh_uv(vec2 p, vec4 r) {
    vec2 u = (p - r.xy) / r.zw;
    return vec2(u.x, 1.0 - u.y);
}

// The canvas point of uv, kept half a pixel inside the canvas.
vec2 kvsh_point(vec2 uv, vec4 r) {
    uv = clamp(uv, 0.0, 1.0);
    vec2 q = r.xy + vec2(uv.x, 1.0 - uv.y) * r.zw;
    return clamp(q, r.xy + 0.5, r.xy + r.zw - 0.5);
}

vec4 kvsh_put(vec3 c) { return vec4(kvsh_dec(c), 1.0); }

// smoothstep that also runs downhill when e0 > e1.
float kvsh_smooth(float e0, float e1, float x) {
    float t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

float kvsh_hash(vec2 v) { return fract(sin(dot(v, vec2(127.1, 311.7))) * 43758.5453); }

float kvsh_rand(vec2 v) { return fract(sin(dot(v, vec2(12.9898, 78.233))) * 43758.5453); }

float kvsh_vnoise(vec2 v) {
    vec2 i = floor(v);
    vec2 f = fract(v);
    f = f * f * f * (f * (f * 6.0 - 15.0) + 10.0);
    float a = kvsh_hash(i);
    float b = kvsh_hash(i + vec2(1.0, 0.0));
    float c = kvsh_hash(i + vec2(0.0, 1.0));
    float d = kvsh_hash(i + vec2(1.0, 1.0));
    return mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
}

float kvsh_fbm(vec2 v) {
    float sum = 0.0;
    float a = 0.5;
    for (int i = 0; i < 5; ++i) {
        sum += a * kvsh_vnoise(v);
        v = vec2(0.8 * v.x - 0.6 * v.y, 0.6 * v.x + 0.8 * v.y) * 2.02;
        a *= 0.5;
    }
    return sum;
}

vec3 kvsh_aces(vec3 x) { return clamp(x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0); }

// The outgoing (A) and incoming (B) pictures at uv, sRGB-encoded (negative values held at 0). They expand
// inside a kernel's body, where src0, src1 and kvRect stand for the kernel's inputs and canvas.
#define KVSH_A(uv) max(src0(kvsh_point((uv), kvRect)).rgb, vec3(0.0))
#define KVSH_B(uv) max(src1(kvsh_point((uv), kvRect)).rgb, vec3(0.0))
