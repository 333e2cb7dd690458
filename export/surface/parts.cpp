/*
 * Decides which connected parts of the solid are kept, holding R planes at a time on one pass
 * along z. Each round samples its planes, labels every plane on its own in parallel, then compares
 * neighbouring planes for labels that touch, and only after that joins them serially in one
 * union-find. Once all planes are in, choose ranks the roots by size and turns its choice into a
 * flag per provisional label. The labels follow from a plane's escape values alone, so running
 * labelplane again on the same values gives the numbers that firstlabel and kept are indexed by.
 */
#include "surface/parts.h"

#include "fractal/field.h"
#include "fractal/parallel.h"
#include "surface/mesh.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace {

// Each step also points a at its grandparent, which shortens the path for later searches. A lookup
// therefore writes to parent, and two threads must not search the same vector at once.
uint32_t findroot(std::vector<uint32_t>& parent, uint32_t a) {
    while (parent[a] != a)
        a = parent[a] = parent[parent[a]];
    return a;
}

// The lower root becomes the root of both: a part is named by its first label.
void unite(std::vector<uint32_t>& parent, uint32_t a, uint32_t b) {
    a = findroot(parent, a), b = findroot(parent, b);
    // With equal roots neither line acts, so a pair may be united any number of times.
    if (a < b) parent[b] = a;
    if (b < a) parent[a] = b;
}

// One plane's labels, the points each holds, and the pairs of its labels
// and the previous plane's that touch.
struct planeparts {
    std::vector<int32_t> labels;
    std::vector<uint32_t> sizes;
    std::vector<std::pair<int32_t, int32_t>> touching;
};

// Pairs the labels found at the same place in two adjacent planes. Only a pair equal to the last
// one stored is dropped, so the list can hold repeats, which unite tolerates. With 0 0 -1 0 below
// and 2 2 2 2 here, (0, 2) is stored once.
void touchingpairs(const std::vector<int32_t>& below, planeparts& p) {
    p.touching.clear();
    for (size_t i = 0; i < below.size(); i++) {
        if (below[i] < 0 || p.labels[i] < 0) continue;
        const std::pair<int32_t, int32_t> t = {below[i], p.labels[i]};
        if (p.touching.empty() || p.touching.back() != t) p.touching.push_back(t);
    }
}

// The union-find over every plane's labels so far, and their sizes.
struct labelforest {
    std::vector<uint32_t> parent;
    std::vector<uint64_t> size;
    std::vector<uint64_t> first; // per plane
};

// Planes must be added in ascending order, as a label's number in the forest is its plane's first
// plus its number in the plane. If plane 1 has 3 labels and plane 2 has 2, plane 2 starts at 3 and
// its label 1 becomes 4.
void addplane(labelforest& lf, int k, const planeparts& p, bool hasbelow) {
    const uint64_t first = lf.parent.size();
    lf.first[size_t(k)] = first;
    for (uint32_t s : p.sizes) {
        lf.parent.push_back(uint32_t(lf.parent.size()));
        lf.size.push_back(s);
    }
    if (!hasbelow) return;
    const uint64_t below = lf.first[size_t(k - 1)];
    for (const auto& [a, b] : p.touching)
        unite(lf.parent, uint32_t(below + uint64_t(a)), uint32_t(first + uint64_t(b)));
}

// Roots are gathered in ascending label order and the sort is stable, so of two equal parts the
// one met first ranks higher. Sizes 5, 9 and 9 with largest 1 keep the first 9; with largest 0 and
// minpoints 6 both are kept.
std::vector<uint8_t> choose(labelforest& lf, long largest, double minpoints, long& found,
                            long& kept) {
    const size_t n = lf.parent.size();
    std::vector<uint64_t> total(n, 0);
    std::vector<uint32_t> roots;
    for (size_t l = 0; l < n; l++) {
        const uint32_t r = findroot(lf.parent, uint32_t(l));
        if (r == l) roots.push_back(r);
        total[r] += lf.size[l];
    }
    std::stable_sort(roots.begin(), roots.end(),
                     [&](uint32_t a, uint32_t b) { return total[a] > total[b]; });
    std::vector<uint8_t> keeproot(n, 0);
    found = long(roots.size()), kept = 0;
    for (uint32_t r : roots)
        if ((largest == 0 || kept < largest) && double(total[r]) >= minpoints)
            keeproot[r] = 1, kept++;
    std::vector<uint8_t> keep(n);
    for (size_t l = 0; l < n; l++)
        keep[l] = keeproot[findroot(lf.parent, uint32_t(l))];
    return keep;
}

} // namespace

// A first pass copies the label of the left or upper neighbour and unites the two where both
// exist; a second replaces each label by its root's final number. A U shape shows why: its top row
// gets 0, -1, 1, its bottom row 0, 0, 0, and the last point there unites 0 with 1, leaving one
// piece.
int labelplane(const uint8_t* escape, int rows, int length, std::vector<int32_t>& labels) {
    const size_t n = size_t(rows) * size_t(length);
    labels.assign(n, -1);
    std::vector<uint32_t> parent;
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < length; j++) {
            const size_t at = size_t(i) * size_t(length) + size_t(j);
            if (escape[at] != 0) continue;
            const int32_t left = j > 0 ? labels[at - 1] : -1;
            const int32_t up = i > 0 ? labels[at - size_t(length)] : -1;
            if (left < 0 && up < 0) {
                labels[at] = int32_t(parent.size());
                parent.push_back(uint32_t(parent.size()));
                continue;
            }
            labels[at] = left >= 0 ? left : up;
            if (left >= 0 && up >= 0) unite(parent, uint32_t(left), uint32_t(up));
        }
    // Each piece by its root, numbered in the order of the pieces' first points.
    std::vector<int32_t> number(parent.size(), -1);
    int32_t count = 0;
    for (int32_t& l : labels) {
        if (l < 0) continue;
        const uint32_t r = findroot(parent, uint32_t(l));
        if (number[r] < 0) number[r] = count++;
        l = number[r];
    }
    return count;
}

partfilter findparts(const samplegrid& g, int T, long largest, double minvolume, double memory,
                     const std::function<void(int planes)>& progress) {
    // The padded border is outside, so only indices 1 to n - 1 of each axis are sampled: n of 100
    // gives 99 planes. However small the memory, R stays at least 1.
    const int rows = g.n[0] - 1, length = g.n[1] - 1, planes = g.n[2] - 1;
    const size_t area = size_t(rows) * size_t(length);
    // Half the memory for the planes in hand, half for the labels.
    const int R = std::clamp(int((memory - meshreserve()) / 2 / planebytes(g, true)), 1, planes);
    std::vector<uint8_t> escape(area * size_t(R));
    std::vector<planeparts> slab(size_t(R) + 1); // [0]: the plane before the round's
    labelforest lf;
    lf.first.assign(size_t(g.n[2]) + 1, 0);
    for (int k0 = 1; k0 <= planes; k0 += R) {
        const int count = std::min(R, planes - k0 + 1);
        samplefield(g, T, k0, count, escape.data(), nullptr);
        // Each task writes only its own slab entry and reads only its own stretch of escape, so no
        // lock is needed.
        inparallel(count, [&](long s) {
            planeparts& p = slab[size_t(s) + 1];
            const int n = labelplane(escape.data() + area * size_t(s), rows, length, p.labels);
            p.sizes.assign(size_t(n), 0);
            for (int32_t l : p.labels)
                if (l >= 0) p.sizes[size_t(l)]++;
        });
        // Once every plane of the round has its labels: which touch the one below.
        inparallel(count, [&](long s) {
            if (k0 + s > 1) touchingpairs(slab[size_t(s)].labels, slab[size_t(s) + 1]);
        });
        for (int s = 0; s < count; s++)
            addplane(lf, k0 + s, slab[size_t(s) + 1], k0 + s > 1);
        // The next round's first plane is compared with this round's last, whose labels move to
        // slot 0. The vector swapped out is refilled by labelplane.
        slab[0].labels.swap(slab[size_t(count)].labels);
        progress(k0 + count - 1);
    }
    lf.first[size_t(g.n[2])] = lf.parent.size();
    // The bounds of an axis may run downwards, hence the absolute value. Dividing by it turns a
    // volume into a number of points: 0.5 with cells of 0.001 asks for 500.
    const double cell = std::fabs((g.hi[0] - g.lo[0]) / g.n[0] * (g.hi[1] - g.lo[1]) / g.n[1] *
                                  (g.hi[2] - g.lo[2]) / g.n[2]);
    partfilter keep;
    keep.firstlabel = lf.first;
    keep.kept = choose(lf, largest, minvolume / cell, keep.found, keep.keptparts);
    return keep;
}
