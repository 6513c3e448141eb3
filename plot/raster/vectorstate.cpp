#include "plot/raster/vectorstate.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace {

__attribute__((target("avx"))) void zeroUpperHalves()
{
    _mm256_zeroupper();
}

bool hasAvx()
{
    // Also false where the system does not keep the AVX registers (libgcc asks both).
    static const bool avx = (__builtin_cpu_init(), __builtin_cpu_supports("avx"));
    return avx;
}

} // namespace

void ostrel::clearUpperVectorState()
{
    if (hasAvx())
        zeroUpperHalves();
}

#else

void ostrel::clearUpperVectorState()
{
}

#endif
