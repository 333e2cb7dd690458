// The surface: the closed surface of the solid whose orbits escape after
// iteration T or never, meshed layer by layer and written as it is meshed,
// with only the parts asked for.
#pragma once

#include "options.h"
#include "progress.h"

// Meshes the request's surface and writes it to the open output.
void exportsurface(const request& r, progress& shown);
