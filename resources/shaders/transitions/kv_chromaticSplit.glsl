// Red and blue pull apart from the centre on the way out and come together on the way in.
vec2 uv = kvsh_uv(p, kvRect);
float pr = kvP;
vec2 c = uv - 0.5;
float fs = 0.06 * pr;
float ts = 0.06 * (1.0 - pr);
vec3 a = vec3(KVSH_A(uv + fs * c).r, KVSH_A(uv).g, KVSH_A(uv - fs * c).b);
vec3 b = vec3(KVSH_B(uv - ts * c).r, KVSH_B(uv).g, KVSH_B(uv + ts * c).b);
return kvsh_put(mix(a, b, pr));
