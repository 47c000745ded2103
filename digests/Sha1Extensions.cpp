#include "digests/Sha1Kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

namespace digests::detail {

bool CpuHasSha1Extensions()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    bool const ssse3 = (ecx & bit_SSSE3) != 0;
    bool const sse41 = (ecx & bit_SSE4_1) != 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return false;
    bool const sha = (ebx & bit_SHA) != 0;
    return ssse3 && sse41 && sha;
}

// One group of four rounds, g from 0 to 19. The schedule lives in four registers M[0..3]; the
// words for group g + 4 are built over the next three groups (sha1msg1, xor, sha1msg2), so the
// last groups skip the steps whose result no later group reads. ABCD holds a in its top lane;
// E[0] and E[1] take turns carrying e into the next group.
#define QUORVANE_SHA1_GROUP(g)                                                                     \
    do {                                                                                           \
        constexpr int m = (g) % 4;                                                                 \
        if constexpr ((g) < 4)                                                                     \
            M[m] = _mm_shuffle_epi8(                                                               \
                _mm_loadu_si128(reinterpret_cast<__m128i const*>(Blocks + 16 * (g))), ByteSwap);   \
        if constexpr ((g) == 0)                                                                    \
            E[0] = _mm_add_epi32(E[0], M[0]);                                                      \
        else                                                                                       \
            E[(g) % 2] = _mm_sha1nexte_epu32(E[(g) % 2], M[m]);                                    \
        E[((g) + 1) % 2] = ABCD;                                                                   \
        if constexpr ((g) >= 3 && (g) <= 18)                                                       \
            M[(m + 1) % 4] = _mm_sha1msg2_epu32(M[(m + 1) % 4], M[m]);                             \
        ABCD = _mm_sha1rnds4_epu32(ABCD, E[(g) % 2], (g) / 5);                                     \
        if constexpr ((g) >= 1 && (g) <= 16)                                                       \
            M[(m + 3) % 4] = _mm_sha1msg1_epu32(M[(m + 3) % 4], M[m]);                             \
        if constexpr ((g) >= 2 && (g) <= 17)                                                       \
            M[(m + 2) % 4] = _mm_xor_si128(M[(m + 2) % 4], M[m]);                                  \
    } while (false)

__attribute__((target("sha,sse4.1,ssse3"))) void Sha1BlocksWithExtensions(
    std::uint32_t* State, std::uint8_t const* Blocks, std::size_t NumBlocks)
{
    // Message words are big-endian: reverse all 16 bytes, which also puts W0 in the top lane.
    __m128i const ByteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);

    __m128i ABCD = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<__m128i const*>(State)), 0x1B);
    __m128i E[2] = { _mm_set_epi32(static_cast<int>(State[4]), 0, 0, 0), _mm_setzero_si128() };
    __m128i M[4];

    for (; NumBlocks > 0; --NumBlocks, Blocks += 64) {
        __m128i const SavedABCD = ABCD;
        __m128i const SavedE = E[0];

        QUORVANE_SHA1_GROUP(0);
        QUORVANE_SHA1_GROUP(1);
        QUORVANE_SHA1_GROUP(2);
        QUORVANE_SHA1_GROUP(3);
        QUORVANE_SHA1_GROUP(4);
        QUORVANE_SHA1_GROUP(5);
        QUORVANE_SHA1_GROUP(6);
        QUORVANE_SHA1_GROUP(7);
        QUORVANE_SHA1_GROUP(8);
        QUORVANE_SHA1_GROUP(9);
        QUORVANE_SHA1_GROUP(10);
        QUORVANE_SHA1_GROUP(11);
        QUORVANE_SHA1_GROUP(12);
        QUORVANE_SHA1_GROUP(13);
        QUORVANE_SHA1_GROUP(14);
        QUORVANE_SHA1_GROUP(15);
        QUORVANE_SHA1_GROUP(16);
        QUORVANE_SHA1_GROUP(17);
        QUORVANE_SHA1_GROUP(18);
        QUORVANE_SHA1_GROUP(19);

        // The last group left a (before its rounds) in E[0]: rotating it by 30 gives the
        // block's e, which sha1nexte adds to the saved one.
        E[0] = _mm_sha1nexte_epu32(E[0], SavedE);
        ABCD = _mm_add_epi32(ABCD, SavedABCD);
    }

    _mm_storeu_si128(reinterpret_cast<__m128i*>(State), _mm_shuffle_epi32(ABCD, 0x1B));
    State[4] = static_cast<std::uint32_t>(_mm_extract_epi32(E[0], 3));
}

#undef QUORVANE_SHA1_GROUP

} // namespace digests::detail

#else

#include <cstdlib>

namespace digests::detail {

bool CpuHasSha1Extensions() { return false; }

void Sha1BlocksWithExtensions(std::uint32_t*, std::uint8_t const*, std::size_t) { std::abort(); }

} // namespace digests::detail

#endif
