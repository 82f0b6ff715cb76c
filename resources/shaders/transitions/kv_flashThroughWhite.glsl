// Out through a flash of colour and back: the outgoing picture burns to the flash colour, the incoming one
// comes out of it.
vec2 uv = kvsh_uv(p, kvRect);
float pr = kvP;
vec3 A = KVSH_A(uv);
vec3 B = KVSH_B(uv);
vec3 F = mix(A, kvFlash, kvsh_smooth(0.0, 0.45, pr));
vec3 T = mix(B, kvFlash, 1.0 - kvsh_smooth(0.5, 1.0, pr));
return kvsh_put(mix(F, T, kvsh_smooth(0.35, 0.65, pr)));
