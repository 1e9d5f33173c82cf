// Which of the faster code paths this processor can run. The default build
// runs on any x86-64 (and the Windows build on any i686 with SSE2); the
// AVX2 paths are compiled for their functions alone and chosen at run time.
#pragma once

namespace rawrgb {

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define RAWRGB_X86 1
inline bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#else
inline bool HasAvx2() { return false; }
#endif

}  // namespace rawrgb
