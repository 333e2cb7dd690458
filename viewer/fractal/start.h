// The viewer's start-up configuration: the grid, the region and the
// iteration settings of its first sampling, and the region its j key sets.
// The shell sets them (setdefaults, initvolume and the j key); the exporter
// samples with them, and the tests that mean the viewer's configuration name
// them. A header of its own, without X, so that the exporter can have it.
#pragma once

constexpr int startgrid = 96; // grid steps on every axis, the shell's nsize
// The start region on every axis, in fractal space.
constexpr double startmin = -3.0, startmax = 3.0;
constexpr double startseed = 0.0;       // the seed on every axis
constexpr double startscale = -2.618;   // factor of the scale-and-add step
constexpr double startbailout = 1024.0; // escape threshold for the squared orbit length
constexpr int startmaxiter = 64;        // at most 63 iterations per grid point
// The region the j key sets on every axis, whichever way it turns julia mode.
constexpr double juliamin = -2.5, juliamax = 2.5;
