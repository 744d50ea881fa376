#include "canvas.h"

#include <cstdlib>

CanvasRect wallCanvas(const WallLayout &layout, int width, int height)
{
    return {0, 0, layout.columns * width + (layout.columns - 1) * layout.gap,
            layout.rows * height + (layout.rows - 1) * layout.gap};
}

CanvasRect wallScreenRect(const WallLayout &layout, int width, int height)
{
    // The canvas counts up from its bottom row, the wall down from its top.
    int fromBottom = layout.rows - 1 - layout.row;
    return {layout.column * (width + layout.gap), fromBottom * (height + layout.gap), width, height};
}

// A count of decimal digits alone, from 0 to most; no sign, no spaces.
static bool parseCount(const std::string &text, int most, int *value)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    long parsed = std::strtol(text.c_str(), nullptr, 10);
    if (parsed > most) {
        return false;
    }
    *value = static_cast<int>(parsed);
    return true;
}

// text split at its one separator into two counts up to most.
static bool parsePair(const std::string &text, char separator, int most, int *first, int *second)
{
    size_t at = text.find(separator);
    if (at == std::string::npos) {
        return false;
    }
    int a = 0;
    int b = 0;
    if (!parseCount(text.substr(0, at), most, &a) || !parseCount(text.substr(at + 1), most, &b)) {
        return false;
    }
    *first = a;
    *second = b;
    return true;
}

bool parseWallSize(const std::string &text, int *columns, int *rows)
{
    int a = 0;
    int b = 0;
    if (!parsePair(text, 'x', wallMostScreens, &a, &b) || a < 1 || b < 1) {
        return false;
    }
    *columns = a;
    *rows = b;
    return true;
}

bool parseScreenPlace(const std::string &text, int *column, int *row)
{
    return parsePair(text, ',', wallMostScreens - 1, column, row);
}

bool wallPlaceFits(const WallLayout &layout)
{
    return layout.column >= 0 && layout.row >= 0 && layout.column < layout.columns &&
           layout.row < layout.rows;
}
