#pragma once

struct GLFWwindow;

// Writes the frame just drawn in window, before it is shown, as a PNG in
// the working directory named after its time, at seconds into the show; an
// existing still is never overwritten. Says where it went, or why not.
void writeStill(GLFWwindow *window, double at);
