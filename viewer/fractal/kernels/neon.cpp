// The NEON build of the sampler's lane kernel, two lanes per register, built
// and chosen as its row in paths.def says. NEON (Advanced SIMD) is part of
// every AArch64 processor.
//
// Three registers in flight. A block's iteration is 41 vector operations,
// about 20 cycles on the two vector pipes of a core like the Cortex-A76, and
// a chain of about 24 cycles of latency (fold, length, compare, select,
// scale and add), so two blocks already fill the pipes; the third keeps
// them full while a register takes its square root and divisions on the one
// divider. With three blocks the 32 vector registers keep the added
// constants and two counts on the stack, 9 loads and stores an iteration on
// the load and store pipes, which the vector work leaves free; four would
// take 23 and divide no faster.
#include "fractal/kernels/lanes.h"

#include <arm_neon.h>
#include <cfloat>

namespace {

struct neon : vectormasks<neon, float64x2_t, int64x2_t> {
    static constexpr int width = 2, registers = 3;
    static vd sqrt(vd v) { return vsqrtq_f64(v); }
    static vd min(vd a, vd b) { return vminq_f64(a, b); }
    static vd max(vd a, vd b) { return vmaxq_f64(a, b); }
    static vd blend(vm m, vd a, vd b) { return vbslq_f64(vreinterpretq_u64_f64(m), a, b); }
    // A bit per lane: the lanes narrowed to 32 bits side by side in a
    // general register, and a bit taken from each. One vector operation and
    // a move; the rest runs on the integer units, which the kernel leaves
    // mostly idle.
    static int bits(vm m) {
        const uint64_t two =
            vget_lane_u64(vreinterpret_u64_u32(vmovn_u64(vreinterpretq_u64_f64(m))), 0);
        return int((two & 1) | (two >> 31 & 2));
    }
    static void storeint(int* p, vl v) { // the low halves of the two lanes
        vst1_s32(p, vmovn_s64(v));
    }
    // As floats within the positive ones: the larger number, where the
    // quotient was not one, is FLT_MIN.
    static void storedistance(float* p, vd d) {
        const float32x2_t f = vcvt_f32_f64(d);
        vst1_f32(p, vmin_f32(vmaxnm_f32(f, vdup_n_f32(FLT_MIN)), vdup_n_f32(FLT_MAX)));
    }
    // The fused forms of NEON add to or subtract from their first operand,
    // so 2c - v in one rounding would take v negated first: no instruction
    // is saved, and 2c - v stays two rounded operations.
};

} // namespace

void sampleneon(const samplesettings& set, samplechunk& ch) {
    samplelanes<neon>(set, ch);
}
