// Limits and helpers the scaled forward-backward runs share (FastChain and
// MultiChain), internal to src/inference.
//
// Node factors whose logarithm lies below kSmallestNormalLog are subnormal
// or zero: the paths through them are lost. That is sound only where those
// paths weigh nothing beside a kept one: the path that takes the frame's
// best allowed state instead differs by the state's gap and by two
// transitions, at most twice the range of the run's transition table. A gap
// larger than that plus kNegligibleGap (e^-64 ~ 1.6e-28 relative, summed
// over every path of dropped states still far below rounding) may be
// dropped; a smaller one below kSmallestNormalLog makes the run refuse (the
// forward pass alone would not notice the lost mass). With a narrow table
// (range below 322, as trained models have) no gap is refused. Transition
// tables whose range exceeds kLargestTransitionRange (factors that could
// themselves underflow) are refused.
#pragma once

#include <cstdint>
#include <cstring>

namespace scaledchain {

constexpr double kSmallestNormalLog = -708.0;
constexpr double kNegligibleGap = 64.0;
constexpr double kLargestTransitionRange = 644.0;
constexpr double kLn2 = 0.693147180559945309417232121458176568;

// Writes x (positive, normal) as m 2^e with m in [1, 2): x becomes m, e is
// returned.
inline long long takeExponent(double& x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const long long e = static_cast<long long>((bits >> 52) & 0x7ff) - 1023;
  bits = (bits & 0x800fffffffffffffULL) | (0x3ffULL << 52);
  std::memcpy(&x, &bits, sizeof x);
  return e;
}

}  // namespace scaledchain
