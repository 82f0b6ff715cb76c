// Shifted lines, jumping blocks, a colour split, scan lines, flicker and posterising, strongest midway.
vec2 uv0 = kvsh_uv(p, kvRect);
float pr = kvP;
float w = 4.0 * pr * (1.0 - pr);
float line = floor(60.0 * uv0.y) / 60.0;
float lineShift = (kvsh_rand(vec2(line, floor(17.0 * pr)) + kvSeed) - 0.5) * 0.18 * w;
vec2 block = floor(uv0 * vec2(12.0, 8.0));
float jump = step(0.83, kvsh_rand(block + floor(11.0 * pr) + kvSeed)) * w;
vec2 bd = vec2(kvsh_rand(2.1 * block + kvSeed) - 0.5, kvsh_rand(3.7 * block + kvSeed) - 0.5) * 0.35 * jump;
vec2 uv = clamp(uv0 + vec2(lineShift, 0.0) + bd, 0.0, 1.0);
float shift = 0.035 * w;
vec3 col = vec3(KVSH_A(uv + vec2(shift, 0.0)).r, KVSH_A(uv).g, KVSH_A(uv - vec2(shift, 0.0)).b);
col -= step(0.5, fract(0.5 * uv0.y * kvRect.w)) * 0.05 * w;
col *= 1.0 + (kvsh_rand(vec2(floor(23.0 * pr) + kvSeed)) - 0.5) * 0.3 * w;
float levels = mix(256.0, 8.0, 0.5 * w);
col = floor(col * levels) / levels;
return kvsh_put(mix(col, KVSH_B(uv0), pr));
