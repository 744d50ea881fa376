#pragma once

// A second-order filter section (the usual audio-cookbook forms), at the
// loop's rate.
struct Biquad {
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    double operator()(double x)
    {
        double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

Biquad lowPass(double hz, double q);
Biquad highPass(double hz, double q);
Biquad highShelf(double hz, double q, double db);
