// The domain warp's noise field, the same on every frame of the transition: the warp's offsets q in red and
// green and the warped noise n in blue, drawn once and read by kv_domainWarp as its third input. The field is
// kept in half floats: what n loses to them is kept in alpha (the glowing front is steep in n).
vec2 uv = kvsh_uv(p, kvRect);
vec2 s = 3.0 * uv + kvSeed;
vec2 q = vec2(kvsh_fbm(s), kvsh_fbm(s + vec2(5.2, 1.3)));
vec2 w = vec2(kvsh_fbm(s + 4.0 * q + vec2(1.7, 9.2)), kvsh_fbm(s + 4.0 * q + vec2(8.3, 2.8)));
float n = kvsh_fbm(s + 2.0 * w);
float kept = unpackHalf2x16(packHalf2x16(vec2(n, 0.0))).x;
return vec4(q, kept, n - kept);
