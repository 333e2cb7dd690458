// The volume the surface's benchmarks mesh: the exporter's start-up region
// and settings in normal mode, the solid "escapes after iteration T, or
// never", at a grid of n steps on every axis.
#pragma once

#include "fractal/fractal.h"
#include "fractal/start.h"

constexpr int surfaceT = 8;

inline void setsurfacevolume(int n) {
    mdel.init(startmin, startmin, startmin, startmax, startmax, startmax, startseed, startseed,
              startseed, 0, 0, 0, n, n, n, startscale, startbailout, startmaxiter);
}
