#version 330 core
// Kettlemoor: a moor by a kettle lake, played by its music. Before the
// music the moor lies in a warm dusk. When it enters, night falls: in the
// calm half of the tune the aurora sways over the hills and every kick
// rings across the lake; in the driving half a storm comes through, with
// rain, racing cloud, the light thumping on every beat and lightning at
// every second bar. The hills drift past all the while.
//
// Everything is a function of time alone, and every phase is wrapped, so
// the picture at ten hours is as crisp as at ten seconds (the float clock
// itself still stutters after days).
uniform vec2 viewportSize;
// This screen's lower-left corner on a canvas spread over a wall of
// screens, whose whole size viewportSize then is; (0, 0) on one screen.
uniform vec2 viewportOrigin;
out vec4 fragColor;

// The music's map and every drift come from the vertex stage, worked out
// there once per corner instead of here once per pixel.
flat in vec4 music;  // playing, storm, kick, lightning
flat in vec4 drifts; // far hills, near hills, clouds, cloud detail
flat in vec4 sways;  // aurora, aurora folds, lake waves, rain
flat in float twinkle;

const float TAU = 6.2831853;
// Noise repeats every CELLS units, so drifting patterns can wrap unseen.
const float CELLS = 64.0;
const float HORIZON = -0.02;

float hash1(float n)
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

float valueNoise1(float x)
{
    float i = floor(x);
    float f = fract(x);
    return mix(hash1(i), hash1(i + 1.0), f * f * (3.0 - 2.0 * f));
}

float valueNoise2(vec2 p)
{
    vec2 i = floor(p);
    vec2 f = fract(p);
    vec2 u = f * f * (3.0 - 2.0 * f);
    return mix(mix(hash2(i), hash2(i + vec2(1.0, 0.0)), u.x), mix(hash2(i + vec2(0.0, 1.0)), hash2(i + vec2(1.0, 1.0)), u.x),
               u.y);
}

// Where the music is, and how much of each scene shows.
struct Music {
    float playing; // 0 before the music, 1 once it plays
    float storm;   // 0 in the moor half, 1 in the storm half
    float kick;    // 1 on a kick, falling away within an eighth
    float flash;   // lightning, at every second storm bar
};

// Ridge height of the far hills (k = 0, beyond the lake) or the near ones
// (k = 1, in front of it) at x, drifting past at their own depths.
float ridge(float x, float k)
{
    float p = x * (1.6 + 2.4 * k) + (k < 0.5 ? drifts.x : drifts.y) + 13.0 * k;
    float h = valueNoise1(p) * 0.7 + valueNoise1(p * 2.0 + 7.0) * 0.3;
    return mix(HORIZON + 0.03, -0.31, k) + mix(0.09, 0.16, k) * (h - 0.5);
}

vec3 skyColour(float y, Music m)
{
    float h = clamp((y - HORIZON) * 1.8, 0.0, 1.0);
    vec3 dusk = mix(vec3(0.98, 0.56, 0.32), vec3(0.30, 0.22, 0.48), h);
    vec3 night = mix(vec3(0.08, 0.16, 0.30), vec3(0.01, 0.02, 0.08), h);
    vec3 storm = mix(vec3(0.22, 0.25, 0.30), vec3(0.07, 0.08, 0.12), h);
    vec3 c = mix(dusk, mix(night, storm, m.storm), m.playing);
    return c * (1.0 + 0.35 * m.kick * m.playing) + vec3(0.55, 0.6, 0.75) * m.flash;
}

// Clouds drift; in the storm they race and close in. One octave of 2D
// noise and a cheaper 1D one across it for detail: the sky is most of the
// frame, and this is most of its cost.
float clouds(vec2 p, Music m)
{
    vec2 q = p * vec2(2.0, 4.5) + vec2(drifts.z, 0.0);
    float n = valueNoise2(q) * 0.7 + valueNoise1(q.x * 2.7 + q.y * 3.1 + drifts.w) * 0.3;
    return smoothstep(mix(0.48, 0.3, m.storm), 0.85, n);
}

vec3 sky(vec2 p, Music m, int octaves)
{
    vec3 c = skyColour(p.y, m);
    vec2 moon = vec2(-0.32, 0.24);
    float d = length(p - moon);
    float night = m.playing * (1.0 - m.storm);
    // Stars, only where the night is clear.
    vec2 cell = floor(p * 90.0);
    float star = hash2(cell + 7.0);
    if (star > 0.985 && octaves > 1) {
        vec2 centre = (cell + 0.5) / 90.0;
        float glint = smoothstep(0.3 / 90.0, 0.0, length(p - centre));
        c += vec3(0.8, 0.85, 1.0) * glint * night * (0.6 + 0.4 * fract(star * 77.0 + twinkle));
    }
    // The aurora: curtains that sway along the sky and brighten on the kicks.
    float sway = valueNoise1(p.x * 2.5 + sways.x) * 0.12;
    float curtain = smoothstep(0.0, 0.06, p.y - 0.06 - sway) * smoothstep(0.36, 0.1, p.y - sway);
    float folds = octaves > 1 ? 0.5 + 0.5 * valueNoise1(p.x * 14.0 + sways.y) : 0.7;
    vec3 aurora = mix(vec3(0.15, 0.95, 0.55), vec3(0.55, 0.35, 0.95), clamp(p.y * 2.5, 0.0, 1.0));
    c += aurora * curtain * folds * night * (0.45 + 0.6 * m.kick);
    // The moon's halo, swelling on the kicks.
    c += vec3(0.6, 0.65, 0.8) * exp(-d * 9.0) * (0.15 + 0.45 * m.kick) * m.playing;
    // The lake's broken mirror needs no cloud detail of its own.
    float cover = octaves > 1 ? clouds(p, m) : 0.35;
    vec3 cloudColour = mix(mix(vec3(0.75, 0.45, 0.45), vec3(0.10, 0.11, 0.18), m.playing), vec3(0.3, 0.32, 0.38),
                           m.storm) *
                           (1.0 + 0.6 * m.kick * m.storm) +
                       vec3(0.7, 0.75, 0.9) * m.flash;
    c = mix(c, cloudColour, cover * mix(0.6, 0.9, m.storm));
    // The moon, behind the storm's cloud.
    return mix(c, vec3(0.97, 0.95, 0.86), smoothstep(0.046, 0.042, d) * (1.0 - 0.85 * m.storm * cover));
}

vec3 land(float k, float below, Music m)
{
    vec3 dusk = mix(vec3(0.36, 0.22, 0.30), vec3(0.14, 0.08, 0.11), k);
    vec3 night = mix(vec3(0.07, 0.10, 0.16), vec3(0.03, 0.04, 0.06), k);
    vec3 c = mix(dusk, night, m.playing) * (1.0 + 0.5 * m.kick * m.playing);
    // A rim of light along each ridge.
    c += mix(vec3(0.9, 0.5, 0.3), vec3(0.35, 0.6, 0.55), m.playing) * exp(-below * 70.0) * 0.25;
    return c + vec3(0.35, 0.38, 0.45) * m.flash * (1.0 - 0.4 * k);
}

void main()
{
    vec2 pixel = gl_FragCoord.xy + viewportOrigin;
    // Height spans -0.5 .. 0.5 whatever the window's shape; width follows,
    // so a wider window shows more of the moor and nothing stretches.
    vec2 uv = (pixel - 0.5 * viewportSize) / viewportSize.y;
    Music m = Music(music.x, music.y, music.z, music.w);

    // The far ridge never rises above HORIZON + 0.075: above that, sky only.
    float far = uv.y > HORIZON + 0.08 ? -1.0 : ridge(uv.x, 0.0);
    float shore = HORIZON - 0.02;
    float near = uv.y > shore ? -1.0 : ridge(uv.x, 1.0);
    vec3 c;
    if (uv.y > far) {
        c = sky(uv, m, 2);
    } else if (uv.y > shore) {
        c = land(0.0, far - uv.y, m);
    } else if (uv.y > near) {
        // The lake mirrors the far hills and the sky, broken by waves that
        // crowd together towards the far shore.
        float depth = shore - uv.y;
        float rows = 0.5 / (depth + 0.02) + sways.z;
        float wave = valueNoise1(rows + uv.x * 1.5) * 0.6 + valueNoise1(uv.x * 9.0 + rows * 0.3) * 0.4 - 0.5;
        vec2 mirrored = vec2(uv.x + wave * (0.01 + 0.1 * depth), 2.0 * shore - uv.y);
        c = mirrored.y < far ? land(0.0, far - mirrored.y, m) : sky(mirrored, m, 1);
        c *= 0.65 + 0.25 * wave;
        // Rings spread across the lake from every kick.
        float ring = length((uv - vec2(0.12, shore - 0.09)) * vec2(1.0, 4.0)) - (1.0 - m.kick) * 0.6;
        c += vec3(0.45, 0.55, 0.65) * exp(-abs(ring) * 50.0) * m.kick * m.playing * 0.7;
    } else {
        c = land(1.0, near - uv.y, m);
    }

    // Rain in the storm: long streaks falling slant.
    if (m.storm > 0.01) {
        vec2 r = vec2(uv.x * 70.0 + uv.y * 14.0, uv.y * 3.0 + sways.w);
        float drop = step(0.93, hash2(floor(r))) * smoothstep(0.5, 0.0, abs(fract(r.x) - 0.5));
        c = mix(c, vec3(0.7, 0.75, 0.85), drop * 0.35 * m.storm);
    }

    // A little light falls off towards the corners, then dither, so dark
    // gradients do not band.
    vec2 edge = pixel / viewportSize - 0.5;
    c *= 1.0 - 0.35 * dot(edge, edge);
    float dither = fract(52.9829189 * fract(dot(pixel, vec2(0.06711056, 0.00583715)))) - 0.5;
    fragColor = vec4(c + dither / 255.0, 1.0);
}
