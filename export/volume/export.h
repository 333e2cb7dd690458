// The volume: the cloud's fog or the surface's level set as an OpenVDB file
// (.vdb), sampled slab by slab beyond the viewer's buffer, within the memory
// given, its leaves kept in a temporary file until the file is written.
#pragma once

#include "options.h"
#include "progress.h"
#include "volume/volume.h"

// What the request's volume is made of.
volumeoptions volumeof(const request& r);

// Samples the request's volume and writes it to the open output.
void exportvolume(const request& r, progress& shown);
