// The cloud: one region sampled with the viewer's own volume, and the grid
// points whose orbit escapes inside the iteration window written as a PLY
// point cloud: each point's position in fractal space, its colour in the
// viewer's palette and its escape iteration.
#pragma once

#include "options.h"
#include "progress.h"

// Samples the request's cloud and writes it to the open output.
void exportcloud(const request& r, progress& shown);
