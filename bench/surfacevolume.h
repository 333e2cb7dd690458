// The volume the surface's benchmarks mesh: the exporter's start-up region
// and settings, the solid "escapes after iteration T, or never", at a grid of
// n steps on every axis; in normal mode, or julia's over its own region.
#pragma once

#include "fractal/grid.h"
#include "fractal/start.h"

constexpr int surfaceT = 8;

inline samplegrid surfacevolume(int n, bool julia = false) {
    const double lo = julia ? juliamin : startmin, hi = julia ? juliamax : startmax;
    return {{lo, lo, lo}, {hi, hi, hi}, {startseed, startseed, startseed}, {n, n, n}, startscale,
            startbailout, julia};
}
