// The solid's parts: its 6-connected components, found slab by slab with a
// union-find over provisional labels (each plane's own 4-connected pieces),
// so that memory grows with the number of labels, not with the volume. A
// second sampling labels every plane again the same way, and keeps the
// points whose part was kept.
#pragma once

#include "fractal/grid.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct partfilter {
    std::vector<uint64_t> firstlabel; // per plane of the padded grid: its first provisional label
    std::vector<uint8_t> kept;        // per provisional label: its part is kept
    long found = 0, keptparts = 0;    // parts of the solid, and those kept
};

// Labels the solid points (escape 0) of one plane of rows by length interior
// points, 4-connected in the plane, from 0 in the order of their first
// point; labels gets one per point, -1 where not solid. Returns the count.
int labelplane(const uint8_t* escape, int rows, int length, std::vector<int32_t>& labels);

inline bool keptpoint(const partfilter& keep, int plane, int32_t label) {
    return label >= 0 && keep.kept[keep.firstlabel[size_t(plane)] + uint64_t(label)] != 0;
}

// Finds the parts of g's solid for T, and keeps the largest (all when
// largest is 0) of those that hold at least minvolume of fractal space (a
// part's volume: its grid points times the volume of one grid cell). Ties
// in size go to the part met first in record order. progress has the
// planes done so far.
partfilter findparts(const samplegrid& g, int T, long largest, double minvolume, double memory,
                     const std::function<void(int planes)>& progress);
