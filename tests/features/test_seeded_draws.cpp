// The initialisation's own generator: the sequence of the C library's
// rand() after srand(seed), so stored seeds give the numbers they gave.
#include <gtest/gtest.h>

#include <cstdlib>

#include "features/SeededDraws.h"

TEST(SeededDraws, KnownSequenceOfSeedOneAndSeedZero) {
  // The first draws of the GNU C library's rand() without srand (seed 1);
  // seed 0 counts as 1.
  const int expected[] = {1804289383, 846930886, 1681692777, 1714636915, 1957747793};
  for (unsigned seed : {1u, 0u}) {
    SeededDraws d(seed);
    for (int e : expected) EXPECT_EQ(d.next(), e) << "seed " << seed;
  }
  SeededDraws d;
  EXPECT_DOUBLE_EQ(d.uniform(), 1804289383 / 2147483647.0);
}

#ifdef __GLIBC__
TEST(SeededDraws, SameAsTheCLibraryForAnySeed) {
  // Seeds whose 32-bit pattern is negative as a signed word, and the largest.
  for (unsigned seed : {2u, 42u, 2147483647u, 2147483648u, 3000000000u, 4294967295u}) {
    std::srand(seed);
    SeededDraws d(seed);
    for (int i = 0; i < 2000; ++i)
      ASSERT_EQ(d.next(), std::rand()) << "seed " << seed << " draw " << i;
  }
}
#endif

TEST(SeededDraws, ReseedRestartsTheSequence) {
  SeededDraws d(7);
  const int first = d.next(), second = d.next();
  d.next();
  d.reseed(7);
  EXPECT_EQ(d.next(), first);
  EXPECT_EQ(d.next(), second);
}
