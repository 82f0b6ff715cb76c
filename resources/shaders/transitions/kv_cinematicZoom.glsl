// A zoom blur through the centre with the colour channels spread a little apart.
vec2 uv = kvsh_uv(p, kvRect);
float pr = kvP;
vec2 c = uv - 0.5;
float fs = 0.08 * pr;
float ts = 0.06 * (1.0 - pr);
vec3 fc = vec3(0.0);
vec3 tc = vec3(0.0);
for (int i = 0; i < 12; ++i) {
    float f = float(i) / 12.0;
    fc.r += KVSH_A(uv - 1.06 * fs * f * c).r;
    fc.g += KVSH_A(uv - fs * f * c).g;
    fc.b += KVSH_A(uv - 0.94 * fs * f * c).b;
    tc.r += KVSH_B(uv + 1.06 * ts * f * c).r;
    tc.g += KVSH_B(uv + ts * f * c).g;
    tc.b += KVSH_B(uv + 0.94 * ts * f * c).b;
}
return kvsh_put(mix(fc / 12.0, tc / 12.0, pr));
