// The engine allocates its work storage once per method call: the number of
// heap allocations of a call does not grow with the number of iterations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "optimizers/UnconstrainedOptim.h"

namespace {
long long allocationCount = 0;
}

void* operator new(std::size_t size) {
  ++allocationCount;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

// Chained Rosenbrock in n variables; F and G allocate nothing.
class Rosenbrock : public UnconstrainedOptim {
 public:
  explicit Rosenbrock(int n) : UnconstrainedOptim(n, 0.0, 0.0, SEARCH_RS) {}
  void F() override {
    double s = 0;
    for (int i = 0; i + 1 < dimension; ++i) {
      const double a = x[i + 1] - x[i] * x[i], b = 1 - x[i];
      s += 100 * a * a + b * b;
    }
    f = s;
  }
  void G() override {
    for (int i = 0; i < dimension; ++i) g[i] = 0;
    for (int i = 0; i + 1 < dimension; ++i) {
      const double a = x[i + 1] - x[i] * x[i];
      g[i] += -400 * x[i] * a - 2 * (1 - x[i]);
      g[i + 1] += 200 * a;
    }
  }
  void start() {
    for (int i = 0; i < dimension; ++i) x[i] = i % 2 ? 1.0 : -1.2;
  }
};

// Allocations made by one call of method m with search s, and its iterations.
template <class Run>
long long allocationsOf(int maxIterations, Run run, int* iterations) {
  Rosenbrock p(10);
  p.start();
  p.setMaxIterations(maxIterations);
  const long long before = allocationCount;
  run(p);
  *iterations = p.getNbIterations();
  return allocationCount - before;
}

TEST(UncOptimAllocations, IndependentOfTheNumberOfIterations) {
  using Runner = void (*)(Rosenbrock&, int);
  const Runner methods[] = {
      [](Rosenbrock& p, int s) { p.BFGSoptimize(s); },
      [](Rosenbrock& p, int s) { p.DFPoptimize(s); },
      [](Rosenbrock& p, int s) { p.FRoptimize(s, 0); },
      [](Rosenbrock& p, int s) { p.FRoptimize(s, 1); },
      [](Rosenbrock& p, int s) { p.PRoptimize(s, 0); },
      [](Rosenbrock& p, int s) { p.PRoptimize(s, 1); },
  };
  for (int m = 0; m < 6; ++m)
    for (int search = 0; search <= 3; ++search) {
      int shortRun = 0, longRun = 0;
      const long long few = allocationsOf(
          0, [&](Rosenbrock& p) { methods[m](p, search); }, &shortRun);
      const long long many = allocationsOf(
          500, [&](Rosenbrock& p) { methods[m](p, search); }, &longRun);
      ASSERT_LT(shortRun, longRun) << "method " << m << " search " << search;
      EXPECT_EQ(few, many) << "method " << m << " search " << search;
      // H, gamma, H gamma and delta for the quasi-Newton methods; nothing else.
      EXPECT_LE(many, m < 2 ? 4 : 0) << "method " << m << " search " << search;
    }
}

}  // namespace
