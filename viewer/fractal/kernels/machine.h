// Internal to the engine: the few steps of the slab driver (sampler.cpp)
// and of the pool (pool.h) written in the processor's own instructions, in
// a header for each architecture that has lane kernels. Each header gives:
//
//   int keepsixteens(const int* escape, int n, int lowest, uint8_t* escapes)
//       keeps the first n / 16 * 16 escapes that are recorded (those above
//       lowest) as bytes, the others as 0, sixteen at a time; returns how
//       many are recorded
//   rowshare rowof(float x, float z, uint8_t alpha)
//       what the records of a row of the grid share
//   void putfour(point* to, const rowshare& row, int iy, uint32_t escapes)
//       writes the records of four neighbours in a row from iy on, all of
//       them recorded (escapes holds their escapes, a byte each, the first
//       in the low byte), each record's padding zero
//   void streamline(char* to, const char* from)
//       writes the line at from (aligned to a line) to the line at to, past
//       the cache
//   void streamfence()
//       makes the thread's streamed lines out before its later stores
//   void relax()
//       a short wait in a spin loop, which lets a sibling hardware thread run
#pragma once

#include "fractal/fractal.h"

#include <cstddef>
#include <cstdint>

constexpr int linebytes = 64; // a cache line

static_assert(sizeof(point) == 16 && offsetof(point, a) == 12 && offsetof(point, iter) == 13,
              "a record is x, y, z, alpha and iteration in 16 bytes");

#if FOLDSCOPE_X86_64
#include "fractal/kernels/x86_64.h"
#elif FOLDSCOPE_AARCH64
#include "fractal/kernels/aarch64.h"
#elif FOLDSCOPE_LANES
#error "no stores or spin hint for this architecture: its kernels/<architecture>.h belongs here"
#else
// No lane kernel: the plain loop samples, and the pool's spin loop waits
// without a hint.
inline void relax() {}
#endif
