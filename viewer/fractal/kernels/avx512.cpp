// The AVX-512 build of the sampler's lane kernels: eight lanes per register,
// masks in mask registers, the box fold's clamp in one instruction and fused.
// Built with the options of its row in paths.def, and called only where the
// processor has that row's features.
//
// Normal mode takes the generic kernel of lanes.h, in blocks:
// neighbouring orbits start at the same seed and mostly end together (at
// start-up 88% of the lane-iterations of its blocks are work). In julia mode
// neighbouring orbits part soon and only about half would be, so there each
// lane takes the chunk's next point as soon as its own orbit ends. The field,
// in either mode, takes the generic kernel.
#include "fractal/kernels/lanes.h"
#include "fractal/kernels/x86lanes.h"

// This compiler's AVX-512 intrinsics leave the unused source of their
// unmasked forms undefined on purpose, which it then warns about.
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace {

using vd = __m512d;
using vl = __m512i;
using vm = __mmask8;

// The sphere fold's division in the half H of the register: z / (r * r)
// with r the length, sqrt(s), in the lanes of band.
template <int H>
[[gnu::always_inline]] inline void bandhalf(vm band, vd s, vd& zx, vd& zy, vd& zz) {
    const __m256d r = _mm256_sqrt_pd(_mm512_extractf64x4_pd(s, H));
    const __m256d q = r * r;
    const vm half = vm(band & (H ? 0xf0 : 0x0f));
    zx = _mm512_mask_blend_pd(half, zx,
                              _mm512_insertf64x4(zx, _mm512_extractf64x4_pd(zx, H) / q, H));
    zy = _mm512_mask_blend_pd(half, zy,
                              _mm512_insertf64x4(zy, _mm512_extractf64x4_pd(zy, H) / q, H));
    zz = _mm512_mask_blend_pd(half, zz,
                              _mm512_insertf64x4(zz, _mm512_extractf64x4_pd(zz, H) / q, H));
}

// The divider takes as long per lane whatever the register's width: each
// half of the register with a lane of live divides on its own.
[[gnu::always_inline]] inline void bandhalves(vm band, int live, vd s, vd& zx, vd& zy, vd& zz) {
    if (live & 0x0f) bandhalf<0>(band, s, zx, zy, zz);
    if (live & 0xf0) bandhalf<1>(band, s, zx, zy, zz);
}

struct avx512 {
    using vd = __m512d;
    using vl = __m512i;
    using vm = __mmask8;
    static constexpr int width = 8, registers = 4;
    static vd sqrt(vd v) { return _mm512_sqrt_pd(v); }
    static vd min(vd a, vd b) { return _mm512_min_pd(a, b); }
    // v clamped to [-1, 1]: the lesser magnitude of v and 1, with v's sign.
    static vd clamp(vd v) { return _mm512_range_pd(v, _mm512_set1_pd(1), 0x02); }
    static vm lt(vd a, vd b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static vm gt(vd a, vd b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    static vm butnot(vm a, vm b) { return vm(a & ~b); }
    static vm either(vm a, vm b) { return vm(a | b); }
    static int bits(vm m) { return m; }
    static vd blend(vm m, vd a, vd b) { return _mm512_mask_blend_pd(m, b, a); }
    static void bandfold(vm band, int live, vd s, vd& zx, vd& zy, vd& zz) {
        bandhalves(band, live, s, zx, zy, zz);
    }
    static vl countin(vl count, vm m) {
        return _mm512_mask_add_epi64(count, m, count, _mm512_set1_epi64(1));
    }
    static vl minusin(int n, vl count, vm m) {
        return _mm512_maskz_sub_epi64(m, _mm512_set1_epi64(n), count);
    }
    // 2c - v in one rounding: c is v clamped to [-1, 1], so 2c is exact and
    // the fused operation rounds only where the two separate ones round, at
    // the subtraction. The one contraction in the sampler that changes no
    // result; every other operation is rounded on its own.
    static vd twiceminus(vd c, vd v) { return _mm512_fmsub_pd(c, _mm512_set1_pd(2), v); }
    static void storeint(int* p, vl v) { // the low halves of the eight lanes
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_cvtepi64_epi32(v));
    }
    static vd magnitude(vd v) { return _mm512_abs_pd(v); }
    // As floats within the positive ones, each half of the register's alone.
    static void storedistance(float* p, vd d) {
        const __m256 f = _mm512_cvtpd_ps(d);
        _mm_storeu_ps(p, positivefloats(_mm256_castps256_ps128(f)));
        _mm_storeu_ps(p + 4, positivefloats(_mm256_extractf128_ps(f, 1)));
    }
};

// The sphere fold's division for the live lanes of the band la of register a
// and lb of register b: side by side in one register (in its low half when
// they fit there), divided, and put back. Lanes that do not fit in one
// register divide by halves in their own registers.
[[gnu::always_inline]] inline void bandpair(vm la, vm lb, vd sa, vd sb, vd& xa, vd& xb, vd& ya,
                                            vd& yb, vd& za, vd& zb) {
    const int na = __builtin_popcount(la), nb = __builtin_popcount(lb);
    if (!la || !lb || na + nb > 8) {
        if (la) bandhalves(la, la, sa, xa, ya, za);
        if (lb) bandhalves(lb, lb, sb, xb, yb, zb);
        return;
    }
    const vl lanes = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7);
    // The lane each packed lane comes from (b's are 8 to 15), and the packed
    // lane each lane of a and of b went to.
    const vl from = _mm512_mask_expand_epi64(
        _mm512_maskz_compress_epi64(la, lanes), vm(((1 << nb) - 1) << na),
        _mm512_maskz_compress_epi64(lb, _mm512_add_epi64(lanes, _mm512_set1_epi64(8))));
    const vl toa = _mm512_maskz_expand_epi64(la, lanes);
    const vl tob = _mm512_maskz_expand_epi64(lb, _mm512_add_epi64(lanes, _mm512_set1_epi64(na)));
    const vd s = _mm512_permutex2var_pd(sa, from, sb);
    vd x = _mm512_permutex2var_pd(xa, from, xb);
    vd y = _mm512_permutex2var_pd(ya, from, yb);
    vd z = _mm512_permutex2var_pd(za, from, zb);
    if (na + nb <= 4) {
        const __m256d r = _mm256_sqrt_pd(_mm512_castpd512_pd256(s));
        const __m256d q = r * r;
        x = _mm512_castpd256_pd512(_mm512_castpd512_pd256(x) / q);
        y = _mm512_castpd256_pd512(_mm512_castpd512_pd256(y) / q);
        z = _mm512_castpd256_pd512(_mm512_castpd512_pd256(z) / q);
    } else {
        const vd r = _mm512_sqrt_pd(s);
        const vd q = r * r;
        x = x / q, y = y / q, z = z / q;
    }
    xa = _mm512_mask_permutexvar_pd(xa, la, toa, x);
    ya = _mm512_mask_permutexvar_pd(ya, la, toa, y);
    za = _mm512_mask_permutexvar_pd(za, la, toa, z);
    xb = _mm512_mask_permutexvar_pd(xb, lb, tob, x);
    yb = _mm512_mask_permutexvar_pd(yb, lb, tob, y);
    zb = _mm512_mask_permutexvar_pd(zb, lb, tob, z);
}

[[gnu::always_inline]] inline vd square(vd x, vd y, vd z) {
    return x * x + y * y + z * z;
}

// One register's orbits in julia mode, a point of the chunk in each lane.
struct orbits {
    vd zx, zy, zz; // the orbit
    vl l;          // iterations done
    vl at;         // chunk index of the lane's point
    vm live;       // the lanes on a running orbit
    vm ended;      // the lanes whose orbit ended, its result not yet written
    vm escaped;    // the ended lanes whose orbit escaped
};

constexpr int julias = 8;   // registers in flight
constexpr int refillat = 2; // ended lanes that make a register take new points

// Runs f(k) for every register k as straight-line code with constant k, so
// that the orbits stay in registers.
template <class F> void eachorbits(F f) {
    eachregister(f, std::make_integer_sequence<int, julias>{});
}

// Julia mode: every orbit starts at its grid point, the seed is the constant.
// A register takes new points, by expanding loads into exactly its ended
// lanes, once refillat of them have ended; a scatter writes their results
// to their points. So few lanes wait, and the lanes of the band are no
// longer neighbours that agree: the registers divide in pairs.
struct juliakernel {
    samplechunk& ch;
    vd seed[3], scale, scale4, bailout;
    vl last;
    int next = 0; // the chunk's next point to hand out

    juliakernel(const samplesettings& set, samplechunk& ch) : ch(ch) {
        for (int k = 0; k < 3; k++)
            seed[k] = _mm512_set1_pd(set.seed[k]);
        scale = _mm512_set1_pd(set.scale), scale4 = _mm512_set1_pd(4 * set.scale);
        bailout = _mm512_set1_pd(set.bailout);
        last = _mm512_set1_epi64(set.last);
    }

    // Writes the results of the ended lanes: the iteration at which the
    // orbit escaped, or 0.
    [[gnu::always_inline]] void put(orbits& o) {
        const __m256i e = _mm512_cvtepi64_epi32(_mm512_maskz_mov_epi64(o.escaped, o.l));
        _mm512_mask_i64scatter_epi32(ch.escape, o.ended, o.at, e, 4);
        o.ended = o.escaped = 0;
    }

    // Starts the lanes of m on the chunk's next points; lanes left without
    // one stay idle.
    [[gnu::always_inline]] void take(orbits& o, vm m) {
        if (next >= ch.n) return;
        const vl at =
            _mm512_add_epi64(_mm512_set1_epi64(next), _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7));
        o.at = _mm512_mask_expand_epi64(o.at, m, at);
        o.zx = _mm512_mask_expandloadu_pd(o.zx, m, ch.gx + next);
        o.zy = _mm512_mask_expandloadu_pd(o.zy, m, ch.gy + next);
        o.zz = _mm512_mask_expandloadu_pd(o.zz, m, ch.gz + next);
        o.l = _mm512_mask_mov_epi64(o.l, m, _mm512_setzero_si512());
        next += __builtin_popcount(m);
        const vm past = _mm512_mask_cmpge_epi64_mask(m, o.at, _mm512_set1_epi64(ch.n));
        o.live = vm((o.live | m) & ~past);
    }

    // One iteration of every register, each step for all registers at once
    // so that the instructions of independent orbits sit side by side.
    // Returns the registers that should take new points, a bit each.
    [[gnu::always_inline]] int step(orbits (&o)[julias]) {
        vd x[julias], y[julias], z[julias], s[julias];
        vm inner[julias], band[julias];
        int refill = 0;
        eachorbits([&](auto k) {
            x[k] = boxfold<avx512>(o[k].zx), y[k] = boxfold<avx512>(o[k].zy),
            z[k] = boxfold<avx512>(o[k].zz);
            s[k] = square(x[k], y[k], z[k]);
            inner[k] = avx512::lt(s[k], _mm512_set1_pd(0.25));
            band[k] = vm(_mm512_mask_cmp_pd_mask(o[k].live, s[k], _mm512_set1_pd(1), _CMP_LT_OQ) &
                         ~inner[k]);
        });
        eachregister(
            [&](auto p) {
                constexpr int a = 2 * p, b = 2 * p + 1;
                bandpair(band[a], band[b], s[a], s[b], x[a], x[b], y[a], y[b], z[a], z[b]);
            },
            std::make_integer_sequence<int, julias / 2>{});
        eachorbits([&](auto k) {
            const vd f = avx512::blend(inner[k], scale4, scale);
            o[k].zx = f * x[k] + seed[0];
            o[k].zy = f * y[k] + seed[1];
            o[k].zz = f * z[k] + seed[2];
            o[k].l = _mm512_mask_add_epi64(o[k].l, o[k].live, o[k].l, _mm512_set1_epi64(1));
            const vm out = _mm512_mask_cmp_pd_mask(o[k].live, square(o[k].zx, o[k].zy, o[k].zz),
                                                   bailout, _CMP_GT_OQ);
            const vm ended = vm(out | _mm512_mask_cmpge_epi64_mask(o[k].live, o[k].l, last));
            o[k].escaped |= out;
            o[k].ended |= ended;
            o[k].live &= vm(~ended);
            refill |= (__builtin_popcount(o[k].ended) >= refillat) << k;
        });
        return refill;
    }

    void run() {
        orbits o[julias];
        eachorbits([&](auto k) {
            o[k].zx = o[k].zy = o[k].zz = _mm512_setzero_pd();
            o[k].l = o[k].at = _mm512_setzero_si512();
            o[k].live = o[k].ended = o[k].escaped = 0;
            take(o[k], 0xff);
        });
        while (any(o)) {
            const int refill = step(o);
            if (refill)
                eachorbits([&](auto k) {
                    if (!(refill >> k & 1)) return;
                    const vm m = o[k].ended;
                    put(o[k]);
                    take(o[k], m);
                });
        }
        eachorbits([&](auto k) { put(o[k]); });
    }

    // Whether some register has a running orbit.
    static bool any(const orbits (&o)[julias]) {
        int live = 0;
        eachorbits([&](auto k) { live |= o[k].live; });
        return live;
    }
};

} // namespace

void sampleavx512(const samplesettings& set, samplechunk& ch) {
    if (set.julia && !set.field)
        juliakernel(set, ch).run();
    else
        samplelanes<avx512>(set, ch);
}
