// Inlining and branch hints for the hot paths (the interpreter loop, the
// operand readers, the number rules).
#pragma once

#if defined(__GNUC__)
#define YB_INLINE inline __attribute__((always_inline))
#define YB_LIKELY(x) __builtin_expect(!!(x), 1)
#define YB_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define YB_INLINE inline
#define YB_LIKELY(x) (x)
#define YB_UNLIKELY(x) (x)
#endif
