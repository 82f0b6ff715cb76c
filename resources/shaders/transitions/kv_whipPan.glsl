// Both pictures streak along kvDir (the negated direction, in uv space) with ten taps each.
vec2 uv = kvsh_uv(p, kvRect);
float pr = kvP;
vec3 F = vec3(0.0);
vec3 T = vec3(0.0);
for (int i = 0; i < 10; ++i) {
    float f = float(i) / 10.0;
    F += KVSH_A(uv + kvDir * (1.5 * pr + 0.08 * pr * f));
    T += KVSH_B(uv - kvDir * (1.5 * (1.0 - pr) + 0.08 * (1.0 - pr) * f));
}
return kvsh_put(mix(F / 10.0, T / 10.0, pr));
