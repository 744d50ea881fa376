#version 330 core
// Kettlemoor: moorland under a turning night sky. Hills drift past at their
// own depths, a kettle lake mirrors the far ridges and the moon, mist
// gathers in the hollows, and the moon's halo breathes with the music.
//
// time = (0.05 t, t, 2 t, 3 t), t in seconds since start-up. Every phase is
// wrapped (mod, fract) before it can grow large and the noise repeats every
// 64 cells, so the picture is as crisp after hours as after seconds.
//
// It runs on software renderers too: the noise hashes use no sin(), the
// scene is painted nearest first so hidden layers cost nothing, and the far
// ridges are computed once per pixel and shared with their reflection.
uniform vec2 viewportSize;
uniform vec4 time;
out vec4 fragColor;

const float TAU = 6.2831853;
const float CELLS = 64.0;
// The music (120 BPM, a kick every second) enters about 6 s after start-up;
// from then on the moon's halo swells on each kick.
const float MUSIC_START = 6.0;
const float SHORE = -0.15;

float hash(float n)
{
    n = fract(mod(n, CELLS) * 0.1031);
    n *= n + 33.33;
    return fract(n * (n + n));
}

float hash2(vec2 p)
{
    vec3 q = fract(vec3(mod(p, CELLS).xyx) * 0.1031);
    q += dot(q, q.yzx + 33.33);
    return fract((q.x + q.y) * q.z);
}

float noise1(float x)
{
    float i = floor(x);
    float f = fract(x);
    return mix(hash(i), hash(i + 1.0), f * f * (3.0 - 2.0 * f));
}

float noise2(vec2 p)
{
    vec2 i = floor(p);
    vec2 f = fract(p);
    vec2 u = f * f * (3.0 - 2.0 * f);
    return mix(mix(hash2(i), hash2(i + vec2(1.0, 0.0)), u.x),
               mix(hash2(i + vec2(0.0, 1.0)), hash2(i + vec2(1.0, 1.0)), u.x), u.y);
}

// Ridge height of hill layer k (0 far .. 3 near) at x.
float ridge(float x, float k, float t)
{
    float drift = mod(t * 0.01 * (1.0 + 2.0 * k), CELLS);
    float p = x * (1.2 + 0.9 * k) + drift + 17.0 * k;
    // Whole-number octaves keep the sum periodic in CELLS, so the drift's
    // wrap is invisible.
    float h = noise1(p) * 0.62 + noise1(p * 2.0 + 5.0) * 0.26 + noise1(p * 4.0 + 9.0) * 0.12;
    // The two far layers stand behind the lake, the two near ones in front.
    float base = k < 1.5 ? 0.04 - 0.11 * k : -0.28 - 0.1 * (k - 2.0);
    return base + (0.12 + 0.03 * k) * (h - 0.5);
}

// 0 at dusk, 1 at the deepest night; one cycle every two minutes.
float nightness(float slow)
{
    return 0.5 - 0.5 * cos(TAU * mod(slow, 6.0) / 6.0);
}

vec3 skyColour(float y, float night)
{
    float h = clamp(y * 1.5 + 0.3, 0.0, 1.0);
    vec3 dusk = mix(vec3(0.93, 0.55, 0.38), vec3(0.22, 0.20, 0.42), h);
    vec3 deep = mix(vec3(0.16, 0.22, 0.38), vec3(0.02, 0.03, 0.10), h);
    return mix(dusk, deep, night);
}

vec2 moonPosition(float night)
{
    return vec2(-0.5 + 0.95 * night, 0.08 + 0.26 * sin(1.5708 * night));
}

vec3 moonAndHalo(vec2 uv, vec3 colour, vec2 moon, float night, float pulse)
{
    float d = length(uv - moon);
    colour += vec3(0.55, 0.6, 0.75) * exp(-d * 8.0) * (0.18 + 0.22 * pulse) * (0.4 + 0.6 * night);
    return mix(colour, vec3(0.97, 0.95, 0.87), smoothstep(0.047, 0.043, d));
}

vec3 stars(vec2 uv, vec3 colour, vec2 moon, float night, float t)
{
    vec2 cell = floor(uv * 80.0);
    float star = hash2(cell + 11.0);
    if (star < 0.98) {
        return colour;
    }
    vec2 centre = (cell + 0.25 + 0.5 * vec2(hash2(cell + 3.0), hash2(cell + 5.0))) / 80.0;
    float twinkle = 0.65 + 0.35 * sin(TAU * fract(t * (0.15 + star * 0.3) + star * 50.0));
    float glint = smoothstep(0.4, 0.0, length(uv - centre) * 80.0);
    return colour + vec3(0.85, 0.88, 1.0) * glint * twinkle * night * smoothstep(-0.05, 0.25, uv.y) *
                        step(0.05, length(uv - moon));
}

// The colour of hill layer k at depth below its ridge, under the moon.
vec3 land(float k, float below, float x, vec2 moon, float night, vec3 haze)
{
    float depth = k / 3.0;
    vec3 colour = mix(vec3(0.16, 0.15, 0.24), vec3(0.07, 0.05, 0.08), depth) * (1.0 - 0.45 * night);
    colour = mix(colour, haze, 0.6 * (1.0 - depth) * (1.0 - depth));
    float rim = exp(-below * 90.0) * exp(-abs(x - moon.x) * 1.8);
    return colour + vec3(0.5, 0.55, 0.7) * rim * 0.3 * (0.3 + 0.7 * night);
}

// What lies beyond the lake at p: the two far ridges, else the sky.
vec3 beyond(vec2 p, float top0, float top1, vec2 moon, float night, float t, float pulse, vec3 haze)
{
    if (p.y < top1) {
        return land(1.0, top1 - p.y, p.x, moon, night, haze);
    }
    if (p.y < top0) {
        return land(0.0, top0 - p.y, p.x, moon, night, haze);
    }
    return moonAndHalo(p, skyColour(p.y, night), moon, night, pulse);
}

void main()
{
    // Height spans -0.5 .. 0.5 whatever the window's shape; width follows.
    vec2 uv = (gl_FragCoord.xy - 0.5 * viewportSize) / viewportSize.y;
    float t = time.y;
    float night = nightness(time.x);
    float pulse = t > MUSIC_START ? exp(-5.0 * fract(t - MUSIC_START)) : 0.0;
    vec2 moon = moonPosition(night);
    vec3 haze = skyColour(-0.05, night);

    // Painted nearest first: whatever a near hill hides is never computed.
    vec3 colour;
    float top3 = ridge(uv.x, 3.0, t);
    float top2 = ridge(uv.x, 2.0, t);
    if (uv.y < top3) {
        colour = land(3.0, top3 - uv.y, uv.x, moon, night, haze);
    } else if (uv.y < top2) {
        colour = land(2.0, top2 - uv.y, uv.x, moon, night, haze);
    } else {
        float top1 = ridge(uv.x, 1.0, t);
        float top0 = ridge(uv.x, 0.0, t);
        if (uv.y < SHORE) {
            // The kettle lake mirrors the far ridges and the sky about its
            // shore line, broken by ripples that crowd towards the far bank.
            float depth = SHORE - uv.y;
            float ripple = sin(TAU * fract(0.6 / (depth + 0.02) - 0.4 * t));
            vec2 m = vec2(uv.x + ripple * depth * 0.04, 2.0 * SHORE - uv.y);
            colour = beyond(m, top0, top1, moon, night, t, pulse, haze) * vec3(0.6, 0.66, 0.78) +
                     0.03 * ripple * (0.3 + night);
        } else {
            colour = beyond(uv, top0, top1, moon, night, t, pulse, haze);
            if (uv.y > top0) {
                colour = stars(uv, colour, moon, night, t);
            }
        }
    }

    // Mist hangs low over the water and drifts with the wind.
    float band = exp(-abs(uv.y - SHORE + 0.02) * 14.0);
    if (band > 0.03) {
        float mist = noise2(vec2(uv.x * 2.5 + mod(t * 0.04, CELLS), uv.y * 10.0));
        colour = mix(colour, haze + 0.08, 0.4 * band * mist);
    }

    // A soft vignette; a little dither keeps the gradients from banding.
    colour *= 1.0 - 0.5 * dot(uv * vec2(0.55, 1.0), uv * vec2(0.55, 1.0));
    float dither = fract(52.9829189 * fract(dot(gl_FragCoord.xy, vec2(0.06711056, 0.00583715))));
    colour += (dither - 0.5) / 255.0;
    fragColor = vec4(colour, 1.0);
}
