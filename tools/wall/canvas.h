#pragma once

#include <string>

// The arithmetic of one canvas spread over a wall of screens. Every
// screen of a wall is taken to be the same size as this one; each draws
// its own rectangle of the canvas, and the gaps between neighbours (the
// bezels) are canvas that no screen shows, so a shape crossing from one
// screen to the next lines up across the gap.

// The wall's settings, the same on every machine, and this machine's place.
struct WallLayout {
    int columns;
    int rows;
    int column; // counted from 0 at the left
    int row;    // counted from 0 at the top
    int gap;    // pixels between neighbouring screens
};

// A rectangle of the canvas in the shader's convention: pixels from the
// canvas's lower-left corner, y up.
struct CanvasRect {
    int x;
    int y;
    int width;
    int height;
};

// The whole canvas, as large as every screen and gap together, for screens
// of width x height pixels.
CanvasRect wallCanvas(const WallLayout &layout, int width, int height);

// This screen's rectangle of the canvas: its lower-left corner is the
// shader's viewportOrigin. Row 0 is the top row, so the highest y.
CanvasRect wallScreenRect(const WallLayout &layout, int width, int height);

// "COLSxROWS" (each 1 to wallMostScreens) into *columns and *rows, or
// false with both left alone.
bool parseWallSize(const std::string &text, int *columns, int *rows);

// "COL,ROW" (each from 0) into *column and *row, or false with both left
// alone; whether the place lies on the wall is wallPlaceFits's to say.
bool parseScreenPlace(const std::string &text, int *column, int *row);

// Whether the screen at layout's column and row is one of the wall's.
bool wallPlaceFits(const WallLayout &layout);

// The most screens along either side of a wall: beyond any room, and small
// enough that the canvas stays well inside a float's exact integers.
inline constexpr int wallMostScreens = 64;
// The widest gap taken, in pixels.
inline constexpr int wallMostGap = 10000;
