// A warped noise field eats the outgoing picture away: it stays where the noise lies above the progress,
// with a glowing front along the line where the two meet.
vec2 uv = kvsh_uv(p, kvRect);
float pr = kvP;
vec2 s = 3.0 * uv + kvSeed;
vec2 q = vec2(kvsh_fbm(s), kvsh_fbm(s + vec2(5.2, 1.3)));
vec2 w = vec2(kvsh_fbm(s + 4.0 * q + vec2(1.7, 9.2)), kvsh_fbm(s + 4.0 * q + vec2(8.3, 2.8)));
float n = kvsh_fbm(s + 2.0 * w);
vec2 warp = (q - 0.5) * 0.4;
vec3 A = KVSH_A(uv + pr * warp);
vec3 B = KVSH_B(uv - (1.0 - pr) * warp);
float e = kvsh_smooth(pr - 0.08, pr + 0.08, n);
float ed = abs(n - pr);
float em = kvsh_smooth(0.1, 0.0, ed) * (1.0 - step(1.0, pr));
vec3 ec = mix(kvDark, kvBright, kvsh_smooth(0.0, 0.1, ed));
return kvsh_put(mix(B, A, e) + 2.0 * ec * em);
