#pragma once

// The widest vector registers the loops that choose their form by the processor may use. A build with
// KESTRUNE_VECTOR_BITS=256 leaves the 512-bit forms out, so that a machine with AVX-512 runs (and times)
// what a machine with AVX2 alone runs; the same bytes come out either way.

namespace kestrune {

#if defined(KESTRUNE_VECTOR_BITS) && KESTRUNE_VECTOR_BITS == 256
/// Whether the 512-bit forms of the loops are built (they run only where the processor has them).
inline constexpr bool wideVectorsBuilt = false;
/// The 512-bit entry of a target_clones list: target_clones(KESTRUNE_WIDE_CLONE "avx2", "default").
#define KESTRUNE_WIDE_CLONE
#else
inline constexpr bool wideVectorsBuilt = true;
#define KESTRUNE_WIDE_CLONE "avx512f",
#endif

}  // namespace kestrune
