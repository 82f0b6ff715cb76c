// A circle opens from the centre onto the incoming picture, with glowing rings along its edge; it reaches
// the corners at progress 0.85 whatever the aspect ratio (1.0198 is the corner distance of a 16:9 frame).
vec2 uv = kvsh_uv(p, kvRect);
float pr = kvP;
vec3 A = KVSH_A(uv);
vec3 B = KVSH_B(uv);
float aspect = kvRect.z / kvRect.w;
vec2 v = (uv - 0.5) * vec2(aspect, 1.0);
float corner = length(vec2(0.5 * aspect, 0.5)) / 1.0198;
float dist = length(v);
float radius = 1.2 * pr * corner;
float edge = kvsh_smooth(radius + 0.003, radius - 0.003, dist) * step(0.0001, pr);
float ring1 = exp(-25.0 * abs(dist - radius));
float ring2 = 0.5 * exp(-20.0 * abs(dist - radius + 0.04));
float ring3 = 0.25 * exp(-15.0 * abs(dist - radius + 0.08));
float glow = (ring1 + ring2 + ring3) * 4.0 * pr * (1.0 - pr);
return kvsh_put(mix(A, B, edge) + 0.6 * kvBright * glow);
