#include "digests/MessageDigests.h"
#include "digests/Sha1Kernels.h"

#include <bit> // endian
#include <cstring>
#include <utility> // integer_sequence, swap

// The portable SHA-1 compression. The 80 steps of a block form one long chain through a..e, at
// best two cycles a step; everything else has to fit beside that chain. So:
//
// - The message schedule is computed four words at a time in 128-bit vectors (GCC and Clang
//   vector extensions: SSE2 on x86-64, NEON on ARM, plain words elsewhere) and stored with the
//   step constant already added, 80 words per block.
// - It is computed one block ahead: while the steps of block n run, the schedule of block n + 1
//   is filled in, one vector after every fourth step, so the vector work hides behind the chain
//   and the steps read words stored long before (a load right behind a wider store of the same
//   words would stall on store forwarding).
// - The steps are fully unrolled; the working variables are renamed rather than moved.
//
//   schedule[0]: W+K of block n    <- read by the steps of block n
//   schedule[1]: W+K of block n+1  <- written between those steps; the two swap after the block
//
// Words 16..31 follow W[t] = rol1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]); the newest lane needs
// W[t-3] from its own vector and is fixed up. From word 32 on the equivalent
// W[t] = rol2(W[t-6] ^ W[t-16] ^ W[t-28] ^ W[t-32]) reaches back far enough for whole vectors.

namespace digests::detail {

namespace {

using TWords = std::uint32_t __attribute__((vector_size(16)));

constexpr std::uint32_t K0 = 0x5A827999, K1 = 0x6ED9EBA1, K2 = 0x8F1BBCDC, K3 = 0xCA62C1D6;

inline TWords Rotate(TWords X, int N)
{
    return (X << N) | (X >> (32 - N));
}

inline TWords LoadBigEndian(std::uint8_t const* P)
{
    TWords x;
    std::memcpy(&x, P, sizeof x);
    if constexpr (std::endian::native == std::endian::big)
        return x;
    x = (x << 16) | (x >> 16);
    return ((x & 0x00FF00FFu) << 8) | ((x >> 8) & 0x00FF00FFu);
}

/// Words 4I..4I+3 of the schedule of Block into V[I], and with the step constant added into WK.
template <int I>
[[gnu::always_inline]] inline void ScheduleWords(TWords* V, std::uint32_t* WK, std::uint8_t const* Block)
{
    if constexpr (I < 4) {
        V[I] = LoadBigEndian(Block + 16 * I);
    } else if constexpr (I < 8) {
        TWords const zero = {};
        TWords const w3 = __builtin_shufflevector(V[I - 1], zero, 1, 2, 3, 4); // newest lane still missing
        TWords const w14 = __builtin_shufflevector(V[I - 4], V[I - 3], 2, 3, 4, 5);
        TWords const sum = w3 ^ V[I - 2] ^ w14 ^ V[I - 4];
        // Lane 3 lacks W[t] of lane 0: rol1(rol1(sum0)) joins it.
        V[I] = Rotate(sum, 1) ^ __builtin_shufflevector(zero, Rotate(sum, 2), 0, 1, 2, 4);
    } else {
        TWords const w6 = __builtin_shufflevector(V[I - 2], V[I - 1], 2, 3, 4, 5);
        V[I] = Rotate(w6 ^ V[I - 4] ^ V[I - 7] ^ V[I - 8], 2);
    }
    constexpr std::uint32_t k = I < 5 ? K0 : I < 10 ? K1 : I < 15 ? K2 : K3;
    TWords const withK = V[I] + k;
    std::memcpy(WK + 4 * I, &withK, sizeof withK);
}

template <int... I>
[[gnu::always_inline]] inline void ScheduleBlock(
    std::uint32_t* WK, std::uint8_t const* Block, std::integer_sequence<int, I...>)
{
    TWords V[20];
    (ScheduleWords<I>(V, WK, Block), ...);
}

inline std::uint32_t Ch(std::uint32_t B, std::uint32_t C, std::uint32_t D)
{
    return D ^ (B & (C ^ D));
}
inline std::uint32_t Parity(std::uint32_t B, std::uint32_t C, std::uint32_t D)
{
    return B ^ C ^ D;
}
inline std::uint32_t Maj(std::uint32_t B, std::uint32_t C, std::uint32_t D)
{
    return (B & C) + (D & (B ^ C)); // the two terms share no bit, so + is |
}

// rol5(a) is added last: it is what the next step waits for.
#define QUORVANE_STEP(a, b, c, d, e, F, t)                                                         \
    e += WK[t];                                                                                    \
    e += F(b, c, d);                                                                               \
    e += RotateLeft(a, 5);                                                                         \
    b = RotateLeft(b, 30)

#define QUORVANE_SCHEDULE(i)                                                                       \
    if constexpr (ScheduleNext)                                                                    \
    ScheduleWords<i>(V, NextWK, Next)

// Twenty steps with one function; the names come back to a..e every five steps.
#define QUORVANE_TWENTY_STEPS(F, t)                                                                \
    QUORVANE_SCHEDULE((t) / 4 + 0);                                                                \
    QUORVANE_STEP(a, b, c, d, e, F, (t) + 0);                                                      \
    QUORVANE_STEP(e, a, b, c, d, F, (t) + 1);                                                      \
    QUORVANE_STEP(d, e, a, b, c, F, (t) + 2);                                                      \
    QUORVANE_STEP(c, d, e, a, b, F, (t) + 3);                                                      \
    QUORVANE_SCHEDULE((t) / 4 + 1);                                                                \
    QUORVANE_STEP(b, c, d, e, a, F, (t) + 4);                                                      \
    QUORVANE_STEP(a, b, c, d, e, F, (t) + 5);                                                      \
    QUORVANE_STEP(e, a, b, c, d, F, (t) + 6);                                                      \
    QUORVANE_STEP(d, e, a, b, c, F, (t) + 7);                                                      \
    QUORVANE_SCHEDULE((t) / 4 + 2);                                                                \
    QUORVANE_STEP(c, d, e, a, b, F, (t) + 8);                                                      \
    QUORVANE_STEP(b, c, d, e, a, F, (t) + 9);                                                      \
    QUORVANE_STEP(a, b, c, d, e, F, (t) + 10);                                                     \
    QUORVANE_STEP(e, a, b, c, d, F, (t) + 11);                                                     \
    QUORVANE_SCHEDULE((t) / 4 + 3);                                                                \
    QUORVANE_STEP(d, e, a, b, c, F, (t) + 12);                                                     \
    QUORVANE_STEP(c, d, e, a, b, F, (t) + 13);                                                     \
    QUORVANE_STEP(b, c, d, e, a, F, (t) + 14);                                                     \
    QUORVANE_STEP(a, b, c, d, e, F, (t) + 15);                                                     \
    QUORVANE_SCHEDULE((t) / 4 + 4);                                                                \
    QUORVANE_STEP(e, a, b, c, d, F, (t) + 16);                                                     \
    QUORVANE_STEP(d, e, a, b, c, F, (t) + 17);                                                     \
    QUORVANE_STEP(c, d, e, a, b, F, (t) + 18);                                                     \
    QUORVANE_STEP(b, c, d, e, a, F, (t) + 19)

/// The 80 steps of one block over its schedule WK; with ScheduleNext, fills NextWK with the
/// schedule of the block at Next on the way.
template <bool ScheduleNext>
[[gnu::always_inline]] inline void RunBlock(
    std::uint32_t* State, std::uint32_t const* WK, std::uint32_t* NextWK, std::uint8_t const* Next)
{
    [[maybe_unused]] TWords V[20];
    std::uint32_t a = State[0], b = State[1], c = State[2], d = State[3], e = State[4];
    QUORVANE_TWENTY_STEPS(Ch, 0);
    QUORVANE_TWENTY_STEPS(Parity, 20);
    QUORVANE_TWENTY_STEPS(Maj, 40);
    QUORVANE_TWENTY_STEPS(Parity, 60);
    State[0] += a;
    State[1] += b;
    State[2] += c;
    State[3] += d;
    State[4] += e;
}

#undef QUORVANE_TWENTY_STEPS
#undef QUORVANE_SCHEDULE
#undef QUORVANE_STEP

} // namespace

void Sha1BlocksPortable(std::uint32_t* State, std::uint8_t const* Blocks, std::size_t NumBlocks)
{
    if (NumBlocks == 0)
        return;
    alignas(16) std::uint32_t schedules[2][80];
    std::uint32_t* current = schedules[0];
    std::uint32_t* next = schedules[1];
    ScheduleBlock(current, Blocks, std::make_integer_sequence<int, 20> {});
    for (; NumBlocks > 1; --NumBlocks, Blocks += 64) {
        RunBlock<true>(State, current, next, Blocks + 64);
        std::swap(current, next);
    }
    RunBlock<false>(State, current, nullptr, nullptr);
}

} // namespace digests::detail
