// SeededDraws: the random draws of one training (the weight initialisation),
// from a generator object of its own instead of the process-wide rand().
//
// The sequence is that of the GNU C library's rand() after srand(seed): the
// additive feedback generator of random(3) (TYPE_3, x_i = x_(i-3) + x_(i-31)
// mod 2^32, each output x_i >> 1), its 31 words seeded with the
// Park-Miller "minimal standard" 16807 x mod (2^31 - 1) through Schrage's
// method, and the first 310 outputs discarded. So a stored seed gives the
// same weights as it did when the draws came from rand(), on every platform.
#pragma once

#include <cstdint>

class SeededDraws {
 public:
  // The largest draw of next() (RAND_MAX of the GNU C library).
  static constexpr std::int32_t kMax = 2147483647;

  explicit SeededDraws(unsigned seed = 1) { reseed(seed); }

  // Restarts the sequence, as srand(seed) does (seed 0 counts as 1).
  void reseed(unsigned seed) {
    if (seed == 0) seed = 1;
    state[0] = static_cast<std::int32_t>(seed);
    std::int32_t word = static_cast<std::int32_t>(seed);
    for (int i = 1; i < kDegree; ++i) {
      // word = 16807 word mod (2^31 - 1) without overflowing 31 bits.
      const long long hi = word / 127773;
      const long long lo = word % 127773;
      word = static_cast<std::int32_t>(16807 * lo - 2836 * hi);
      if (word < 0) word += 2147483647;
      state[i] = word;
    }
    front = kSeparation;
    rear = 0;
    for (int i = 0; i < 10 * kDegree; ++i) next();
  }

  // The next draw in 0 .. kMax.
  std::int32_t next() {
    const std::uint32_t sum =
        static_cast<std::uint32_t>(state[front]) + static_cast<std::uint32_t>(state[rear]);
    state[front] = static_cast<std::int32_t>(sum);
    front = front + 1 == kDegree ? 0 : front + 1;
    rear = rear + 1 == kDegree ? 0 : rear + 1;
    return static_cast<std::int32_t>(sum >> 1);
  }

  // The next draw scaled to [0, 1].
  double uniform() { return next() / static_cast<double>(kMax); }

 private:
  static constexpr int kDegree = 31;     // words of state
  static constexpr int kSeparation = 3;  // distance of the two taps
  std::int32_t state[kDegree];
  int front = kSeparation, rear = 0;
};
