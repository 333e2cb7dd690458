// Internal to the sampler: the kernel that follows several orbits at once in
// the lanes of SIMD registers. It is written once over a small table of vector
// operations (V) and compiled once per instruction set, each in a file of its
// own built with that set's options alone (a row of paths.def each).
// Everything but the chunk and the kernels' entry points has internal
// linkage and no function of the standard library is called, so the linker
// never merges code built for one instruction set into another.
//
// The lanes of a register take a block of neighbouring points, whose orbits
// are nearly the same, and the block is handed in when all of them have
// escaped or run their last iteration. Every lane's result is that of the
// plain double-precision loop.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

// Up to this many consecutive interior grid points (in record order) are
// sampled together; the lanes drain only at the end of a chunk.
constexpr int chunkpoints = 4096;
constexpr int spares = 8; // room for the widest register's lanes past the end

// Iteration settings, the same for every chunk of one sampling.
struct samplesettings {
    double seed[3];
    double scale, bailout;
    int last;   // the highest iteration that can still be recorded
    bool julia; // the grid point is the orbit's start, the seed the constant
    // Normal mode: the first iteration takes every orbit from the seed to
    // first + the constant, so the kernel may start there (skipfirst).
    double first[3];
    bool skipfirst;
    // The field as well: each orbit's distance estimate where it ends (at
    // its escape, or after last iterations), from its length less the
    // bailout radius, rootbailout, over its running derivative.
    bool field;
    double rootbailout;
};

// What the field's orbits did on their way, per point of the chunk, each
// as orbitattributes (field.h) defines it, a value's points side by side.
// A kernel may write the spares too.
struct orbitchunk {
    float smooth[chunkpoints + spares];
    float trap[chunkpoints + spares];      // the square root of the least squared length
    float planes[3][chunkpoints + spares]; // the least |x|, |y| and |z|
};

struct samplechunk {
    // The chunk's grid points in fractal space, followed by spares (the
    // origin) for the lanes of a last, partial block and of idle blocks.
    int n;
    double gx[chunkpoints + spares], gy[chunkpoints + spares], gz[chunkpoints + spares];
    // Result per point: the iteration at which its orbit escaped, 0 when it
    // did not escape up to last. A kernel may write results for the spares too.
    int escape[chunkpoints + spares];
    // With the field: the size of each orbit's distance estimate where it
    // ended, |(|z| - rootbailout) / dr| as a float, kept within the positive
    // floats (an orbit that ends on the bailout sphere with dr 0 gives
    // FLT_MIN).
    float distance[chunkpoints + spares];
    // Of the register-steps of the last chunk sampled in this one, the
    // percentage with a live lane in the sphere fold's band: how the kernel
    // that samples the next chunk divides (see lanesfor). 0 at first.
    int bandshare;
    // With the field, where not none: what each orbit did on its way.
    orbitchunk* orbits = nullptr;
};

// Each kernel file's entry point, sample<name>, is declared by its row in
// paths.def, and called only where the running processor has every
// feature its file was built for.

namespace {

template <class V> typename V::vd splat(double s) {
    typename V::vd v;
    for (int k = 0; k < V::width; k++)
        v[k] = s;
    return v;
}

// The part of a table whose masks are vectors, every bit of a lane set where
// the lane is chosen (SSE2, AVX2 and NEON); T is the table, which has blend. A
// table with mask registers supplies these itself.
template <class T, class Vd, class Vl> struct vectormasks {
    using vd = Vd;
    using vl = Vl;
    using vm = Vd;
    static vm lt(vd a, vd b) { return vm(a < b); }
    static vm gt(vd a, vd b) { return vm(a > b); }
    // The lanes of a but not of b.
    static vm butnot(vm a, vm b) { return vm(vl(a) & ~vl(b)); }
    static vm either(vm a, vm b) { return vm(vl(a) | vl(b)); }
    // One more for each lane of m (its lanes read as -1).
    static vl countin(vl count, vm m) { return count - vl(m); }
    // n - count in the lanes of m, 0 elsewhere.
    static vl minusin(int n, vl count, vm m) { return (vl{} + n - count) & vl(m); }
    // The sphere fold's division in the lanes of the band: z / (r * r) with
    // r the length, sqrt(s); z elsewhere. live: the band's lanes still running.
    static void bandfold(vm band, int /*live*/, vd s, vd& zx, vd& zy, vd& zz) {
        const vd r = T::sqrt(s);
        const vd q = r * r;
        zx = T::blend(band, zx / q, zx);
        zy = T::blend(band, zy / q, zy);
        zz = T::blend(band, zz / q, zz);
    }
    // v clamped to [-1, 1].
    static vd clamp(vd v) { return T::min(T::max(v, splat<T>(-1)), splat<T>(1)); }
    // v without its sign.
    static vd magnitude(vd v) { return vd(vl(v) & (vl{} + 0x7fffffffffffffff)); }
    // Twice c minus v, as two rounded operations; c + c is exact.
    static vd twiceminus(vd c, vd v) { return (c + c) - v; }
};

template <class V> typename V::vd load(const double* p) {
    typename V::vd v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

template <class V> void store(double* p, typename V::vd v) {
    __builtin_memcpy(p, &v, sizeof v);
}

// The box fold, exact: twice the clamped value minus the value is 2 - v above
// 1, -2 - v below -1 and v in between (2v - v has no rounding), except that
// -0 becomes +0. The sign of a zero never changes a later comparison or a
// nonzero result, so the orbit escapes at the same iteration.
template <class V> typename V::vd boxfold(typename V::vd v) {
    const typename V::vd c = V::clamp(v);
    return V::twiceminus(c, v);
}

// One register's lanes on a block of consecutive points of the chunk, all
// started together. Neighbouring points have nearly the same orbit, so the
// lanes mostly escape at about the same iteration and mostly agree on
// whether the sphere fold needs a division.
// What a block carries for the field: the running derivative, the squared
// length now, and both as they were where each escaped lane escaped.
template <class V, bool field> struct fieldlanes {};
template <class V> struct fieldlanes<V, true> {
    typename V::vd dr, square, escapesquare, escapedr;
};

// The field's kernel with the orbits' attributes as well (orbitchunk) is
// the kernel of withorbits<V>: a third kind, so that the other two are
// built as they would be without it. Its blocks carry five vectors more, on
// as many registers in flight as the table's own (AVX2 with FMA on Zen 3,
// measured: three run the attributes faster than two).
template <class V> struct withorbits : V {};
template <class V> constexpr bool orbitsof = false;
template <class V> constexpr bool orbitsof<withorbits<V>> = true;

// What a block of the field carries for the attributes: the least squared
// length and the least magnitude of each coordinate so far, and the
// squared length before the escape where each escaped lane escaped.
template <class V, bool orbits = orbitsof<V>> struct orbitlanes {};
template <class V> struct orbitlanes<V, true> {
    typename V::vd least, leastx, leasty, leastz, before;
};

template <class V, bool field> struct block : fieldlanes<V, field>, orbitlanes<V> {
    typename V::vd zx, zy, zz; // the orbit
    typename V::vd cx, cy, cz; // the added constant
    typename V::vm out;        // the lanes whose orbit escaped
    typename V::vl after;      // the iterations each lane ended escaped
    int outbits;               // out as a bit per lane
    int at;                    // chunk index of the block's first point
    int l;                     // iterations done
};

// The settings in every lane, made once: the kernel stores into the chunk,
// so the compiler would load them again for each block.
template <class V> struct lanesettings {
    typename V::vd seed[3], first[3], scale, scale4, bailout;
    typename V::vd quarter = splat<V>(0.25), one = splat<V>(1); // the radii, squared
    explicit lanesettings(const samplesettings& set) {
        for (int k = 0; k < 3; k++)
            seed[k] = splat<V>(set.seed[k]), first[k] = splat<V>(set.first[k]);
        scale = splat<V>(set.scale), scale4 = splat<V>(4 * set.scale);
        bailout = splat<V>(set.bailout);
    }
};

// The field's settings in every lane: the derivative's factors, |scale| and
// 4 |scale|, what each step adds to it (1 where the grid point is the
// constant, else 0) and the bailout radius. (Nothing without the field.)
template <class V, bool field> struct fieldsettings {
    explicit fieldsettings(const samplesettings& /*set*/) {}
};
template <class V> struct fieldsettings<V, true> {
    typename V::vd gain, gain4, rise, rootbailout;
    explicit fieldsettings(const samplesettings& set)
        : gain(splat<V>(magnitude(set.scale))), gain4(splat<V>(4 * magnitude(set.scale))),
          rise(splat<V>(set.julia ? 0 : 1)), rootbailout(splat<V>(set.rootbailout)) {}
    static double magnitude(double v) { return v < 0 ? -v : v; }
};

// The attributes' part of starting a block: nothing so far, and the squared
// length of the orbit's start, from which its first step may escape.
template <class V, bool field> [[gnu::always_inline]] inline void orbitstart(block<V, field>& b) {
    if constexpr (orbitsof<V>) {
        b.least = b.leastx = b.leasty = b.leastz = splat<V>(__builtin_inf());
        b.before = typename V::vd{};
        b.square = b.zx * b.zx + b.zy * b.zy + b.zz * b.zz;
    }
}

// The attributes' part of ending an iteration, before the field's: the
// lanes still running (not out) take the new point into their least
// values, and those that escape now keep the squared length before it.
// Until a lane of the block is out, that is every lane, without a blend:
// most steps, and the branch changes its way once a block.
template <class V, bool field>
[[gnu::always_inline]] inline void orbitstep(block<V, field>& b, typename V::vd square,
                                             typename V::vm now) {
    if constexpr (orbitsof<V>) {
        const typename V::vd x = V::magnitude(b.zx), y = V::magnitude(b.zy), z = V::magnitude(b.zz);
        if (b.outbits == 0) {
            b.least = V::min(b.least, square);
            b.leastx = V::min(b.leastx, x), b.leasty = V::min(b.leasty, y);
            b.leastz = V::min(b.leastz, z);
            b.before = b.square;
            return;
        }
        b.least = V::blend(b.out, b.least, V::min(b.least, square));
        b.leastx = V::blend(b.out, b.leastx, V::min(b.leastx, x));
        b.leasty = V::blend(b.out, b.leasty, V::min(b.leasty, y));
        b.leastz = V::blend(b.out, b.leastz, V::min(b.leastz, z));
        b.before = V::blend(now, b.square, b.before);
    }
}

// Ends an iteration of the block: marks the lanes whose orbit is now past the
// bailout, and counts the iteration for every lane that has escaped. With
// the field, the lanes that escape now keep their squared length and
// derivative.
template <class V, bool field>
[[gnu::always_inline]] inline void endstep(block<V, field>& b, const lanesettings<V>& lanes) {
    const typename V::vd square = b.zx * b.zx + b.zy * b.zy + b.zz * b.zz;
    const typename V::vm past = V::gt(square, lanes.bailout);
    if constexpr (field) {
        const typename V::vm now = V::butnot(past, b.out);
        orbitstep<V, field>(b, square, now);
        b.escapesquare = V::blend(now, square, b.escapesquare);
        b.escapedr = V::blend(now, b.dr, b.escapedr);
        b.square = square;
    }
    b.out = V::either(b.out, past);
    b.after = V::countin(b.after, b.out);
    b.outbits = V::bits(b.out);
}

// An iteration of a block in three parts, each done for every register in
// turn, so that the instructions of independent orbits sit side by side:
// foldof, divide where the band needs it, and scaleadd, which ends the
// iteration.

// The orbit box-folded, its squared length and the lanes inside the inner
// radius and in the band between it and the fixed radius.
template <class V> struct folded {
    typename V::vd zx, zy, zz, s;
    typename V::vm inner, band;
};

template <class V, bool field>
[[gnu::always_inline]] inline folded<V> foldof(const block<V, field>& b,
                                               const lanesettings<V>& lanes) {
    folded<V> f;
    f.zx = boxfold<V>(b.zx), f.zy = boxfold<V>(b.zy), f.zz = boxfold<V>(b.zz);
    f.s = f.zx * f.zx + f.zy * f.zy + f.zz * f.zz;
    f.inner = V::lt(f.s, lanes.quarter);
    f.band = V::butnot(V::lt(f.s, lanes.one), f.inner);
    return f;
}

// The sphere fold in the band's lanes, and the derivative's factor there;
// live: the band's lanes still running.
template <class V, bool field>
[[gnu::always_inline]] inline void divide(block<V, field>& b, folded<V>& f, int live) {
    V::bandfold(f.band, live, f.s, f.zx, f.zy, f.zz);
    if constexpr (field) {
        const typename V::vd r = V::sqrt(f.s);
        b.dr = V::blend(f.band, b.dr / (r * r), b.dr);
    }
}

// The factor 4 inside the inner radius joined to the scale, the constant
// added, and the iteration ended.
template <class V, bool field>
[[gnu::always_inline]] inline void scaleadd(block<V, field>& b, const folded<V>& f,
                                            const lanesettings<V>& lanes,
                                            const fieldsettings<V, field>& derivative) {
    const typename V::vd factor = V::blend(f.inner, lanes.scale4, lanes.scale);
    b.zx = factor * f.zx + b.cx;
    b.zy = factor * f.zy + b.cy;
    b.zz = factor * f.zz + b.cz;
    if constexpr (field)
        b.dr = V::blend(f.inner, derivative.gain4, derivative.gain) * b.dr + derivative.rise;
    b.l++;
    endstep<V, field>(b, lanes);
}

// Starts the block on the points at, at + 1, ... of the chunk. The
// derivative starts at 1 where the grid point starts the orbit, else at 0;
// the first iteration from the seed takes it to 1 (0 times any factor, plus
// 1).
template <class V, bool field>
[[gnu::always_inline]] inline void start(block<V, field>& b, int at, const samplesettings& set,
                                         const samplechunk& ch, const lanesettings<V>& lanes) {
    using vd = typename V::vd;
    const vd x = load<V>(ch.gx + at), y = load<V>(ch.gy + at), z = load<V>(ch.gz + at);
    if (set.julia) {
        b.zx = x, b.zy = y, b.zz = z;
        b.cx = lanes.seed[0], b.cy = lanes.seed[1], b.cz = lanes.seed[2];
    } else {
        b.zx = lanes.seed[0], b.zy = lanes.seed[1], b.zz = lanes.seed[2];
        b.cx = x, b.cy = y, b.cz = z;
    }
    b.out = typename V::vm{};
    b.after = typename V::vl{};
    b.outbits = 0;
    b.at = at;
    b.l = 0;
    if constexpr (field) {
        b.dr = set.julia ? splat<V>(1) : typename V::vd{};
        b.square = b.escapesquare = b.escapedr = typename V::vd{};
        orbitstart<V, field>(b);
    }
    if (!set.skipfirst) return;
    b.zx = lanes.first[0] + x, b.zy = lanes.first[1] + y, b.zz = lanes.first[2] + z;
    if constexpr (field) b.dr = splat<V>(1);
    endstep<V, field>(b, lanes);
    b.l = 1;
}

// The escape iteration of each lane of a finished block, 0 for no escape: a
// lane that escaped at iteration e ended l - e + 1 iterations escaped.
template <class V, bool field> typename V::vl result(const block<V, field>& b) {
    return V::minusin(b.l + 1, b.after, b.out);
}

// Stores v's lanes as the nearest floats.
template <class V> void storefloats(float* p, typename V::vd v) {
    typedef float vf __attribute__((vector_size(4 * V::width)));
    const vf f = __builtin_convertvector(v, vf);
    __builtin_memcpy(p, &f, sizeof f);
}

// The attributes of a finished block, into the chunk's orbits, each
// operation rounded as the plain loop rounds it; length is each lane's |z|
// where it ended, at its escape where it escaped.
template <class V, bool field>
void orbitfinish(const block<V, field>& b, samplechunk& ch, const fieldsettings<V, field>& f,
                 typename V::vd length) {
    if constexpr (orbitsof<V>) {
        using vd = typename V::vd;
        orbitchunk& o = *ch.orbits;
        storefloats<V>(o.trap + b.at, V::sqrt(b.least));
        storefloats<V>(o.planes[0] + b.at, b.leastx);
        storefloats<V>(o.planes[1] + b.at, b.leasty);
        storefloats<V>(o.planes[2] + b.at, b.leastz);
        const vd r = f.rootbailout, a = V::sqrt(b.before), e = length;
        const vd share = ((r - a) * (e + a)) / ((r + a) * (e - a));
        const vd zero{}, one = splat<V>(1);
        const vd kept = V::blend(V::lt(zero, share), V::blend(V::lt(share, one), share, one), zero);
        // The escape iteration, l + 1 - after, as a double: after (0 .. l)
        // in the low bits of 2^52 makes 2^52 + after exactly.
        const vd magic = splat<V>(0x1p52);
        const vd escape = splat<V>(b.l + 1) - (vd(b.after | typename V::vl(magic)) - magic);
        storefloats<V>(o.smooth + b.at, V::blend(b.out, (escape - one) + kept, zero));
    }
}

// Writes a finished block's results to the chunk: the escape iterations and,
// with the field, the size of each lane's estimate where it ended, each
// operation rounded as the plain loop rounds it.
template <class V, bool field>
void finish(const block<V, field>& b, samplechunk& ch, const fieldsettings<V, field>& f) {
    V::storeint(ch.escape + b.at, result(b));
    if constexpr (field) {
        const typename V::vd square = V::blend(b.out, b.escapesquare, b.square);
        const typename V::vd dr = V::blend(b.out, b.escapedr, b.dr);
        const typename V::vd length = V::sqrt(square);
        V::storedistance(ch.distance + b.at, V::magnitude((length - f.rootbailout) / dr));
        orbitfinish<V, field>(b, ch, f, length);
    }
}

// Runs f(k) for k = 0 ... registers - 1 as straight-line code with constant
// k, so that every block stays in registers.
template <class F, int... K> void eachregister(F f, std::integer_sequence<int, K...> /*k*/) {
    (f(std::integral_constant<int, K>{}), ...);
}

// How a table divides: from which bandshare (wholefrom, in percent) every
// register divides at every step, and on how many registers
// (wholeregisters), for a table tuned for processors whose divider makes
// that pay; for any other, never.
template <class V, class = void> struct divides { static constexpr int from = 0, registers = 0; };
template <class V> struct divides<V, std::void_t<decltype(V::wholefrom)>> {
    static constexpr int from = V::wholefrom, registers = V::wholeregisters;
};

// Whether lanesfor chooses the kernel's divides by the chunk's bandshare,
// which the kernel then counts for the next chunk.
template <class V, bool field> constexpr bool bybandshare = divides<V>::from > 0 && !field;

// Samples every point of the chunk, one iteration of all blocks at a time,
// handing out the blocks in order.
//
// The sphere fold compares the length r = sqrt(s) with 0.5 and 1. For the
// correctly rounded square root, r < 0.5 exactly when s < 0.25 and r < 1
// exactly when s < 1 (0.5 and 1 round to themselves and are even), so only
// the band between needs the square root, and the divisions by r * r. They
// are the slow instructions, and most iterations have no lane in the band.
// Multiplying by 4 inside the inner radius commutes exactly with the scale
// factor (both are exact scalings), so it joins the scale.
//
// Each step does one kind of work for all registers at once, so that the
// instructions of independent orbits sit side by side. A register divides
// only when one of its own live lanes is in the band: the divider is the
// slowest unit, and a register's lanes mostly agree. Unless whole: then
// every register divides at every step, under the band's mask, with no
// branch at all, which pays where the branch would be a coin toss and the
// divider is fast (see lanesfor). The loop branches once on "some block
// is done", which cannot be predicted well. The kernel counts the
// register-steps with a live lane in the band into the chunk's bandshare.
//
// With the field, each lane also carries the orbit's running derivative:
// times 4 inside the inner radius, over r * r in the band, then times
// |scale|, plus 1 where the grid point is the constant. As 4 joins the
// scale, 4 joins |scale|: both are exact scalings of the same product.
template <class V, bool field, int registers, bool whole>
void lanekernel(const samplesettings& set, samplechunk& ch) {
    constexpr auto regs = std::make_integer_sequence<int, registers>{};
    constexpr bool counts = bybandshare<V, field>;
    const lanesettings<V> lanes(set);
    const fieldsettings<V, field> derivative(set);
    block<V, field> b[registers];
    int next = 0, busy = 0;          // the next point to hand out, the blocks on points
    int64_t steps = 0, dividing = 0; // register-steps, those with a live lane in the band
    eachregister(
        [&](auto k) {
            busy += next < ch.n;
            start<V, field>(b[k], next < ch.n ? next : ch.n, set, ch, lanes);
            next += V::width;
        },
        regs);
    while (busy) {
        folded<V> f[registers];
        int done = 0;
        eachregister([&](auto k) { f[k] = foldof<V>(b[k], lanes); }, regs);
        eachregister(
            [&](auto k) {
                const int live = V::bits(f[k].band) & ~b[k].outbits;
                if constexpr (whole) {
                    if constexpr (counts) dividing += live != 0;
                } else {
                    if (!live) return;
                    if constexpr (counts) dividing++;
                }
                divide<V>(b[k], f[k], live);
            },
            regs);
        if constexpr (counts) steps += registers;
        eachregister(
            [&](auto k) {
                scaleadd<V>(b[k], f[k], lanes, derivative);
                const int escaped = b[k].outbits == (1 << V::width) - 1;
                done |= (escaped | int(b[k].l >= set.last)) << k;
            },
            regs);
        if (done)
            eachregister(
                [&](auto k) {
                    if (!(done >> k & 1)) return;
                    finish<V, field>(b[k], ch, derivative);
                    busy -= b[k].at < ch.n && next >= ch.n;
                    start<V, field>(b[k], next < ch.n ? next : ch.n, set, ch, lanes);
                    next += V::width;
                },
                regs);
    }
    if constexpr (counts) ch.bandshare = steps ? int(dividing * 100 / steps) : 0;
}

// The kernel that samples the chunk. A table whose processors divide whole
// registers fast (wholefrom above 0) takes whole divides on wholeregisters
// registers for the escapes where the last chunk's bandshare reached
// wholefrom percent: there a register's branch on its band goes either way
// about as often, and its mispredictions cost more than the divisions it
// saves. Not for the field, whose registers divide four times, not three,
// and carry more: there the divisions cost more than the branches.
// Elsewhere, and on every other table, a register divides only where it
// must. Either way the results are the same.
template <class V, bool field> void lanesfor(const samplesettings& set, samplechunk& ch) {
    if constexpr (bybandshare<V, field>)
        if (ch.bandshare >= divides<V>::from)
            return lanekernel<V, field, divides<V>::registers, true>(set, ch);
    lanekernel<V, field, V::registers, false>(set, ch);
}

// The field's kernel, with the orbits' attributes where the chunk has room
// for them. Out of line, so that this choice leaves the entry point, into
// which the compiler may inline the escape kernel, as it is without it.
template <class V> [[gnu::noinline]] void fieldkernel(const samplesettings& set, samplechunk& ch) {
    if (ch.orbits)
        lanesfor<withorbits<V>, true>(set, ch);
    else
        lanesfor<V, true>(set, ch);
}

// The kernel the settings ask for: the escapes alone, or the field too.
template <class V> void samplelanes(const samplesettings& set, samplechunk& ch) {
    if (set.field)
        fieldkernel<V>(set, ch);
    else
        lanesfor<V, false>(set, ch);
}

} // namespace
