// A warm leak from beyond the top-right corner floods the outgoing picture, tone-mapped, while the incoming
// picture fades in.
vec2 uv = kvsh_uv(p, kvRect);
float pr = kvP;
vec3 A = KVSH_A(uv);
vec3 B = KVSH_B(uv);
float dist = length(uv - vec2(1.3, -0.2));
float leak = clamp(exp(-1.8 * dist) * 4.0 * pr, 0.0, 1.0);
vec3 warm = mix(kvAccent, kvBright, 0.7 * dist);
float flare = exp(-15.0 * abs(uv.y - (-0.2 + 0.3 * uv.x))) * leak * 0.3;
vec3 lit = A + 3.0 * warm * leak + kvBright * flare;
lit = mix(lit, kvsh_aces(lit), kvsh_smooth(0.0, 0.25, pr));
return kvsh_put(mix(lit, B, kvsh_smooth(0.15, 0.85, pr)));
