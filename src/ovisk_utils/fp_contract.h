// Every floating-point expression of the library rounds as written: no
// compiler may fuse a multiplication and an addition into one instruction
// (a fused multiply-add rounds once instead of twice). Compilers for arm64
// fuse by default, and a fused product can move a probability across a
// decision threshold, so samples would differ between processors.
//
// Included first by every source file of the library, so that it covers the
// whole translation unit, headers included. GCC takes the setting per
// function (it overrides -ffp-contract on the command line); clang takes the
// pragma at file scope (it overrides its default, -ffp-contract=on).
#pragma once

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif
