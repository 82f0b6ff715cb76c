// A warped noise field eats the outgoing picture away: it stays where the noise lies above the progress,
// with a glowing front along the line where the two meet. The field (kv_domainWarpField) is src2: the warp's
// offsets in red and green, the noise in blue and alpha (what blue's half float leaves out).
vec2 uv = kvsh_uv(p, kvRect);
float pr = kvP;
vec4 field = src2(p);
vec2 q = field.xy;
float n = field.z + field.w;
vec2 warp = (q - 0.5) * 0.4;
vec3 A = KVSH_A(uv + pr * warp);
vec3 B = KVSH_B(uv - (1.0 - pr) * warp);
float e = kvsh_smooth(pr - 0.08, pr + 0.08, n);
float ed = abs(n - pr);
float em = kvsh_smooth(0.1, 0.0, ed) * (1.0 - step(1.0, pr));
vec3 ec = mix(kvDark, kvBright, kvsh_smooth(0.0, 0.1, ed));
return kvsh_put(mix(B, A, e) + 2.0 * ec * em);
