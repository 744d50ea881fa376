#version 330 core
// Passes each corner through, and works out once per corner (rather than
// once per pixel) everything the picture takes from the time alone: where
// the music is, and how far each drifting thing has drifted. The fragment
// stage receives these as flat values, the same for every pixel.
layout(location = 0) in vec3 position;
uniform vec4 time;

flat out vec4 music;  // playing, storm, kick, lightning
flat out vec4 drifts; // far hills, near hills, clouds, cloud detail
flat out vec4 sways;  // aurora, aurora folds, lake waves, rain
flat out float twinkle;

// The music's map, as tools/make_music/main.cpp composes it: 120 BPM, a bar
// every 2 s, 16 bars and 32 s a loop, entering about 6.04 s after start-up
// (the program's gate). Bars 0-7, the moor: kick on beats 1 and 3. Bars
// 8-15, the storm: kick on every beat, clap on 2 and 4.
const float MUSIC_START = 6.04;
const float LOOP = 32.0;
const float BEAT = 0.5;
const float BAR = 2.0;
const float STORM_START = 16.0;
// Every drift wraps at the period of the fragment stage's noise.
const float CELLS = 64.0;

void main()
{
    gl_Position = vec4(position, 1.0);

    float t = time.y;
    float slow = time.x; // t / 20, exact
    float since = max(t - MUSIC_START, 0.0);
    float p = mod(since, LOOP);
    float playing = smoothstep(MUSIC_START - 1.5, MUSIC_START + 0.5, t);
    // The scene turns over the last half beat before each half begins.
    float storm = playing * (smoothstep(STORM_START - 0.5 * BEAT, STORM_START, p) -
                             smoothstep(LOOP - 0.5 * BEAT, LOOP, p));
    bool inStorm = p >= STORM_START && t > MUSIC_START;
    float sinceKick = inStorm ? mod(p, BEAT) : mod(p, 2.0 * BEAT);
    float kick = t > MUSIC_START ? exp(-sinceKick * 14.0) : 0.0;
    float lightning = inStorm ? exp(-mod(p - STORM_START, 2.0 * BAR) * 9.0) : 0.0;
    music = vec4(playing, storm, kick, lightning);

    // Seconds spent in storms so far: the clouds race through those.
    float loops = floor(since / LOOP);
    float stormy = mod(loops * 16.0 * 0.19, CELLS) + clamp(p - STORM_START, 0.0, 16.0) * 0.19;
    drifts = vec4(mod(slow * 0.3, CELLS), mod(slow * 1.5, CELLS), mod(mod(t * 0.075, CELLS) + stormy, CELLS),
                  mod(t * 0.2, CELLS));
    sways = vec4(mod(slow * 4.0, CELLS), mod(slow * 9.0, CELLS), mod(t * 0.9, CELLS), mod(t * 5.0, CELLS));
    twinkle = fract(slow * 3.0);
}
