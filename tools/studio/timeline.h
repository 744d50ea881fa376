#pragma once

// Where the studio's picture is in the show, and how it moves. The music
// follows whatever this says.
struct Timeline {
    // Seconds into the show; never negative.
    double at = 0.0;
    bool paused = false;
    // The marked section, negative where not marked yet, and whether it
    // loops.
    double markStart = -1.0;
    double markEnd = -1.0;
    bool looping = false;
};

// What a key did to the timeline; each but none is one console line.
enum class TimelineEvent { none, paused, resumed, moved, markedStart, markedEnd, loopOn, loopOff, noSection };

// The keys the timeline answers to, apart from GLFW's own numbering so the
// decision can be tested without a window.
enum class TimelineKey { pause, back, forward, frameBack, frameForward, home, markStart, markEnd, loop };

// One frame at the show's 60 frames a second.
constexpr double timelineFrame = 1.0 / 60.0;

// Applies one key press; large moves Left and Right by ten seconds in place
// of one. Frame steps act only while paused.
TimelineEvent timelineKey(Timeline *timeline, TimelineKey key, bool large);

// Moves a playing timeline on by seconds of the clock. Returns true when it
// came round from the end of the looped section to its start.
bool timelineAdvance(Timeline *timeline, double seconds);
