#version 330 core
// A bar spectrum along the foot and a scope line above it, from the music
// texture. Copy it over assets/shader.frag to try it.
uniform vec2 viewportSize;
uniform vec4 time;
uniform sampler2D musicSpectrum;
out vec4 color;

const int bars = 64;

void main()
{
    vec2 uv = gl_FragCoord.xy / viewportSize;
    vec3 picture = mix(vec3(0.02, 0.03, 0.06), vec3(0.05, 0.04, 0.10), uv.y);

    // Each bar is the loudest of its bins; the bins widen towards the top
    // of the range, as pitch does.
    int bar = int(uv.x * float(bars));
    int first = int(pow(512.0, float(bar) / float(bars)));
    int last = max(first, int(pow(512.0, float(bar + 1) / float(bars))) - 1);
    float level = 0.0;
    for (int bin = first; bin <= last; bin++) {
        level = max(level, texelFetch(musicSpectrum, ivec2(bin, 0), 0).r);
    }
    float inBar = fract(uv.x * float(bars));
    if (uv.y < 0.6 * level && inBar > 0.1 && inBar < 0.9) {
        picture = mix(vec3(0.1, 0.5, 0.8), vec3(0.9, 0.4, 0.6), uv.y / 0.6);
    }

    // The scope: the waveform's sample under this column, 0.5 its middle.
    float sample = texelFetch(musicSpectrum, ivec2(int(uv.x * 511.0), 1), 0).r;
    float line = 0.8 + 0.3 * (sample - 0.5);
    float distance = abs(uv.y - line) * viewportSize.y;
    picture = mix(picture, vec3(0.9, 0.95, 1.0), smoothstep(2.5, 0.5, distance));

    color = vec4(picture, 1.0);
}
