// Internal to the sampler, included by machine.h alone, which says what each
// of these does: AArch64's stores of the slab driver and its spin hint, in
// NEON, which every AArch64 processor has.
#pragma once

#include <arm_neon.h>

inline int keepsixteens(const int* escape, int n, int lowest, uint8_t* escapes) {
    const int32x4_t above = vdupq_n_s32(lowest);
    uint16x8_t kept = vdupq_n_u16(0); // the recorded ones so far, in pairs of bytes
    for (int k = 0; k + 16 <= n; k += 16) {
        uint16x4_t l[4];
        for (int q = 0; q < 4; q++) {
            const int32x4_t e = vld1q_s32(escape + k + 4 * size_t(q));
            l[q] = vqmovun_s32(vandq_s32(e, vreinterpretq_s32_u32(vcgtq_s32(e, above))));
        }
        const uint8x16_t bytes =
            vcombine_u8(vqmovn_u16(vcombine_u16(l[0], l[1])), vqmovn_u16(vcombine_u16(l[2], l[3])));
        vst1q_u8(escapes + k, bytes);
        kept = vpadalq_u8(kept, vminq_u8(bytes, vdupq_n_u8(1)));
    }
    return vaddvq_u16(kept);
}

// Each in every lane.
struct rowshare {
    float32x4_t x, z;
    uint32x4_t alpha;
};

inline rowshare rowof(float x, float z, uint8_t alpha) {
    return {vdupq_n_f32(x), vdupq_n_f32(z), vdupq_n_u32(alpha)};
}

// One store that interleaves the row's x and z, each record's y and its word
// of alpha and iteration.
inline void putfour(point* to, const rowshare& row, int iy, uint32_t escapes) {
    const int32x4_t next = {0, 1, 2, 3};
    const uint32x4_t iter = vmovl_u16(vget_low_u16(vmovl_u8(vcreate_u8(escapes))));
    float32x4x4_t records;
    records.val[0] = row.x;
    records.val[1] = vcvtq_f32_s32(vaddq_s32(vdupq_n_s32(iy), next));
    records.val[2] = row.z;
    records.val[3] = vreinterpretq_f32_u32(vorrq_u32(row.alpha, vshlq_n_u32(iter, 8)));
    vst4q_f32(reinterpret_cast<float*>(to), records);
}

// In pairs of registers marked as not to be kept in the cache.
inline void streamline(char* to, const char* from) {
    static_assert(linebytes == 64, "a line is four registers");
    const uint8x16_t a = vld1q_u8(reinterpret_cast<const uint8_t*>(from)),
                     b = vld1q_u8(reinterpret_cast<const uint8_t*>(from + 16)),
                     c = vld1q_u8(reinterpret_cast<const uint8_t*>(from + 32)),
                     d = vld1q_u8(reinterpret_cast<const uint8_t*>(from + 48));
    struct half {
        char bytes[linebytes / 2];
    };
    half* const halves = reinterpret_cast<half*>(to);
    asm volatile("stnp %q2, %q3, %0\n\tstnp %q4, %q5, %1"
                 : "=Q"(halves[0]), "=Q"(halves[1])
                 : "w"(a), "w"(b), "w"(c), "w"(d));
}

// Stores of a pair not to be kept are ordered as any others: the release
// that marks the slabs written orders them.
inline void streamfence() {}

// The yield instruction.
inline void relax() {
    asm volatile("yield");
}
