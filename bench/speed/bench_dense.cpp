// The two dense products of the fast chain path, per frame of a block, for
// our register-blocked kernels and for the dense libraries that could take
// their place:
//   node potentials  NT (frames x K) += XT (frames x R) . W (R x K)
//   node gradient    G (R x K)       += XP (R x frames) . D (K x frames)^T
// in the layouts the fast path builds (column-major terms: NT and XT
// frame-contiguous per state / raw feature; XP and D frame-major, XP's rows
// padded to a multiple of 8; G and W state-major). Each product is R K
// multiply-adds per frame; "floor" is that at this core's peak (bench_frames'
// own measurement: fused multiply-adds on the widest vectors).
//
// Candidates, all on one thread:
//   ours        fastkernels::nodeProducts / gradientProducts (the entry points
//               the fast path calls; best instruction set of the processor)
//   eigen       Eigen 3 Matrix<double, Dynamic, Dynamic> products with
//               noalias (Maps on the same buffers), built three times: with
//               the build's flags (SSE2, what every build would get), with
//               AVX2 + FMA and with AVX-512 + FMA (what a build that picks the
//               instruction set at run time could get)
//   refblas     dgemm of the host's BLAS (the libblas.so.3 Octave loads: on
//               Debian the reference BLAS unless the alternatives say else)
//   openblas    OpenBLAS dgemm, openblas_set_num_threads(1) and
//               OPENBLAS_NUM_THREADS=1
// The two BLAS are opened at run time (dlopen, local symbols), so both can
// be measured in one process; the paths come from the configure step
// (BENCH_DENSE_REFBLAS, BENCH_DENSE_OPENBLAS) or from the same names in the
// environment.
//
// Bits: for every shape and block each candidate starts from the same
// accumulator as ours and its result is compared bit for bit with ours and
// with a second call of its own; a hash of all its results is printed, to
// compare across runs (and across OPENBLAS_CORETYPE=Haswell/SkylakeX/Zen).
//
// Usage: bench_dense [repetitions [R K]]  (best of the repetitions; medians
// too). The hashes compare runs with the same arguments.
//
// Measured 2027-01-02 on this machine (AMD Zen 5, AVX-512; peak 61 G
// multiply-adds/s), shared with other builds (load 7-9 on 15 cores):
// `bench_dense 15`, and `OPENBLAS_CORETYPE=SkylakeX bench_dense 15` for the
// last column. Both products, ns per frame, each candidate at its best block
// of 64 / 256 / 1024 / the fast path's 4096 / R frames, and that / ours:
//
//    R  K  floor  ours  eigen     eigen     eigen     refblas    openblas  openblas
//                       SSE2      AVX2 FMA  AVX512    reference  Haswell   SkylakeX
//                                           FMA                  (picked)  (forced)
//   10  2   0.66   2.9   9.0 3.1   6.5 2.3   5.4 1.9   13.7  4.8   6.6 2.3   2.3 0.90
//   10 10   3.28   9.0  26.2 2.9  14.4 1.6  11.2 1.2   69.0  7.7  14.4 1.6   6.3 0.75
//   10 50   16.4  38.4   107 2.8  54.4 1.4  38.1 1.0    333  8.7  50.3 1.3  21.7 0.58
//   40 10   13.1  21.5  86.6 4.0  40.4 1.9  24.4 1.1    209  9.7  49.0 2.3  14.5 0.68
//  200 10   65.6   122   434 3.6   208 1.7   125 1.0   1181  9.7   244 2.0  79.7 0.69
//  200 50    328   469  1795 3.8   728 1.6   401 0.86  6167 13.2   786 1.7   336 0.72
//
// ours-avx2 and ours-plain (our kernels as a processor without AVX-512, or
// without AVX2, runs them) take 9.6-13x and 3.8-9.3x the time of ours: their
// 64-byte vectors have no register that wide there, so GCC keeps them in
// memory. A sketch of the node product with 256-bit (128-bit) vectors gave
// the same bits in 1.1-1.7x (1.7-4.2x) the AVX-512 time, ahead of the node
// products of eigen-avx2 and openblas on every shape. As built now, every
// candidate here beats ours on such a processor.
//
// Bits, over the 42 cells (both products, every shape and block): the
// reference BLAS gives ours in all 42 (the same sums in the same order, one
// product and one addition at a time); Eigen (every build) and OpenBLAS in
// none: both sum a block's products apart and add them to the accumulator
// at the end, split long sums, and use FMA where the build has it (Eigen
// SSE2 from zero accumulators gives our node bits, not our gradient bits at
// R 10 or 1024 frames). Each candidate gives the same bits call after call,
// run after run, and from 4 threads at once; none starts a thread.
// OpenBLAS's bits change with the kernels it takes for the processor (other
// hashes for Haswell and SkylakeX); ours are the same for every instruction
// set.
//
// Choice: keep our kernels (and give their AVX2 and plain versions vectors
// of their own width). The host's BLAS has our bits but is 5-13x slower;
// Eigen as every build compiles it (SSE2) is 2.8-3.8x slower, and even
// compiled for AVX-512 with FMA it only wins at R 200, K 50 (0.86). OpenBLAS
// 0.3.21 (Debian's) takes its Haswell kernels on this processor and is
// 1.3-2.3x slower everywhere; its AVX-512 kernels, forced, take 0.58-0.90 of
// our time on every shape, but they fail the other rules: MATLAB's build links
// its own BLAS and the Octave package cannot count on OpenBLAS; inside
// Octave a linked dgemm_ would bind to the host's libblas.so.3 (loaded
// first; here the reference one), so only a static copy with hidden symbols
// would be ours; its bits depend on the processor and on an environment
// variable. And the products are 4-26 % of an evaluation (bench_frames: 80
// ns per frame at R 10, K 2; 209 at 40 x 10; 1781 at 200 x 50): the forced
// OpenBLAS would save at most 7 % of it.
#if defined(DENSE_EIGEN_VARIANT)

// One Eigen build of the two products (compiled once per instruction set,
// each into its own shared library with hidden symbols, so Eigen's templates
// of one instruction set never stand in for another's).
#include <Eigen/Core>

#define DENSE_JOIN2(a, b) a##_##b
#define DENSE_JOIN(a, b) DENSE_JOIN2(a, b)
#define DENSE_EXPORT __attribute__((visibility("default")))

namespace {
using Mat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic>;
using View = Eigen::Map<Mat, 0, Eigen::OuterStride<>>;
using ConstView = Eigen::Map<const Mat, 0, Eigen::OuterStride<>>;
}  // namespace

// NT (nb x K, column stride ldn) += XT (nb x R, stride ldx) . W (R x K).
extern "C" DENSE_EXPORT void DENSE_JOIN(eigenNodes, DENSE_EIGEN_VARIANT)(double* NT, int ldn,
                                                                         const double* XT, int ldx,
                                                                         const double* W, int R,
                                                                         int K, int nb) {
  View n(NT, nb, K, Eigen::OuterStride<>(ldn));
  const ConstView x(XT, nb, R, Eigen::OuterStride<>(ldx));
  const ConstView w(W, R, K, Eigen::OuterStride<>(R));
  n.noalias() += x * w;
}

// G (R x K) += XP (R x n, stride ldp) . D (K x n)^T.
extern "C" DENSE_EXPORT void DENSE_JOIN(eigenGradient,
                                        DENSE_EIGEN_VARIANT)(double* G, const double* XP, int ldp,
                                                             const double* D, int K, int R, int n) {
  View g(G, R, K, Eigen::OuterStride<>(R));
  const ConstView x(XP, R, n, Eigen::OuterStride<>(ldp));
  const ConstView d(D, K, n, Eigen::OuterStride<>(K));
  g.noalias() += x * d.transpose();
}

// The widest vectors this build of Eigen uses, and whether it fuses.
extern "C" DENSE_EXPORT const char* DENSE_JOIN(eigenSimd, DENSE_EIGEN_VARIANT)() {
#if defined(EIGEN_VECTORIZE_AVX512) && defined(EIGEN_VECTORIZE_FMA)
  return "AVX-512, FMA";
#elif defined(EIGEN_VECTORIZE_AVX2) && defined(EIGEN_VECTORIZE_FMA)
  return "AVX2, FMA";
#elif defined(EIGEN_VECTORIZE_FMA)
  return "FMA";
#elif defined(EIGEN_VECTORIZE_SSE2)
  return "SSE2, no FMA";
#else
  return "no vectors";
#endif
}

#else

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

// The peak measurement of bench_frames, the same code for both programs'
// floors (its main is not used here).
#define main benchFramesMain
#include "bench_frames.cpp"
#undef main

// The Eigen builds this program was linked with (see CMakeLists.txt).
extern "C" {
#define DENSE_DECLARE(v)                                                               \
  void eigenNodes_##v(double*, int, const double*, int, const double*, int, int, int); \
  void eigenGradient_##v(double*, const double*, int, const double*, int, int, int);   \
  const char* eigenSimd_##v();
DENSE_DECLARE(sse2)
#ifdef DENSE_HAVE_EIGEN_AVX2
DENSE_DECLARE(avx2)
#endif
#ifdef DENSE_HAVE_EIGEN_AVX512
DENSE_DECLARE(avx512)
#endif
#undef DENSE_DECLARE
}

namespace {

// Fortran dgemm: C = alpha op(A) op(B) + beta C, with the two hidden
// lengths of the character arguments.
using Dgemm = void (*)(const char*, const char*, const int*, const int*, const int*, const double*,
                       const double*, const int*, const double*, const int*, const double*, double*,
                       const int*, size_t, size_t);

struct Blas {
  std::string path;
  Dgemm dgemm = nullptr;
};

Blas openBlas(const char* variable, const char* configured, bool openblas) {
  Blas blas;
  const char* path = std::getenv(variable);
  if (path == nullptr) path = configured;
  if (path == nullptr || *path == 0) return blas;
  void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    std::printf("%s: %s\n", variable, dlerror());
    return blas;
  }
  blas.dgemm = reinterpret_cast<Dgemm>(dlsym(h, "dgemm_"));
  char real[4096];
  blas.path = realpath(path, real) != nullptr ? real : path;
  if (openblas) {
    using SetThreads = void (*)(int);
    using Name = char* (*)();
    if (auto set = reinterpret_cast<SetThreads>(dlsym(h, "openblas_set_num_threads"))) set(1);
    if (auto core = reinterpret_cast<Name>(dlsym(h, "openblas_get_corename")))
      blas.path += std::string(" (kernels for ") + core() + ")";
  }
  return blas;
}

// The two products of one block, in the layouts of the fast path.
struct Block {
  int R, K, nb, ldp;
  std::vector<double> XT, W, NT, XP, D, G;
  Block(int R_, int K_, int nb_, std::mt19937& rng) : R(R_), K(K_), nb(nb_), ldp((R_ + 7) / 8 * 8) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    auto fill = [&](std::vector<double>& v, size_t n) {
      v.resize(n);
      for (double& a : v) a = u(rng);
    };
    fill(XT, static_cast<size_t>(R) * nb);
    fill(W, static_cast<size_t>(K) * R);
    fill(NT, static_cast<size_t>(K) * nb);
    fill(XP, static_cast<size_t>(nb) * ldp);
    for (int i = 0; i < nb; ++i)  // the padding the fast path leaves as zeros
      std::fill(XP.begin() + static_cast<size_t>(i) * ldp + R,
                XP.begin() + static_cast<size_t>(i + 1) * ldp, 0.0);
    fill(D, static_cast<size_t>(nb) * K);
    fill(G, static_cast<size_t>(K) * R);
  }
};

// One candidate: the node product (into NT) and the gradient product (into G).
struct Candidate {
  std::string name;
  std::function<void(Block&, double*)> nodes, gradient;
  bool present = true;
  const char* target = nullptr;  // our kernels' version to run (null: the best)
  int sameAsOurs = 0, stable = 0, cells = 0;
  uint64_t hash = 1469598103934665603ULL;
};

void hashInto(uint64_t& h, const std::vector<double>& v) {
  for (double a : v) {
    uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    h = (h ^ bits) * 1099511628211ULL;
  }
}

int sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

Candidate blasCandidate(const std::string& name, const Blas& blas) {
  Candidate c;
  c.name = name;
  c.present = blas.dgemm != nullptr;
  const Dgemm dgemm = blas.dgemm;
  c.nodes = [dgemm](Block& b, double* NT) {
    const double one = 1.0;
    dgemm("N", "N", &b.nb, &b.K, &b.R, &one, b.XT.data(), &b.nb, b.W.data(), &b.R, &one, NT, &b.nb,
          1, 1);
  };
  c.gradient = [dgemm](Block& b, double* G) {
    const double one = 1.0;
    dgemm("N", "T", &b.R, &b.K, &b.nb, &one, b.XP.data(), &b.ldp, b.D.data(), &b.K, &one, G, &b.R,
          1, 1);
  };
  return c;
}

template <class Nodes, class Gradient>
Candidate eigenCandidate(const std::string& name, Nodes nodes, Gradient gradient) {
  Candidate c;
  c.name = name;
  c.nodes = [nodes](Block& b, double* NT) {
    nodes(NT, b.nb, b.XT.data(), b.nb, b.W.data(), b.R, b.K, b.nb);
  };
  c.gradient = [gradient](Block& b, double* G) {
    gradient(G, b.XP.data(), b.ldp, b.D.data(), b.K, b.R, b.nb);
  };
  return c;
}

// The threads of this process (Linux), to see that no library started any.
int threadCount() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  int n = -1;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "Threads: %d", &n) == 1) break;
  std::fclose(f);
  return n;
}

// Best and median ns per frame of f over reps repetitions of enough calls
// for about 4 M multiply-adds each.
Result timeProduct(const std::function<void()>& f, int nb, long long perFrame, int reps) {
  const int calls = static_cast<int>(std::max(1LL, 4000000LL / (nb * perFrame)));
  f();  // warm the caches and the library's own buffers
  std::vector<double> times;
  for (int r = 0; r < reps; ++r) {
    const auto a = Clock::now();
    for (int i = 0; i < calls; ++i) f();
    times.push_back(seconds(a, Clock::now()));
  }
  std::sort(times.begin(), times.end());
  const double n = static_cast<double>(calls) * nb;
  return {1e9 * times.front() / n, 1e9 * times[times.size() / 2] / n};
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::vector<std::pair<int, int>> shapes = {{10, 2},  {10, 10},  {10, 50},
                                             {40, 10}, {200, 10}, {200, 50}};
  if (argc > 3) shapes = {{std::atoi(argv[2]), std::atoi(argv[3])}};
  // The frame blocks to time: 64, 256, 1024 and the one the fast path takes
  // for R (4096 / R frames, a multiple of 8 from 8 to 256), marked '*'.
  auto blocksFor = [](int R) {
    const int path = std::max(8, std::min(256, 4096 / std::max(1, R) / 8 * 8));
    std::vector<int> b = {64, 256, 1024};
    if (std::find(b.begin(), b.end(), path) == b.end()) b.push_back(path);
    std::sort(b.begin(), b.end());
    return std::make_pair(b, path);
  };

  // Before OpenBLAS starts: no threads of its own.
  setenv("OPENBLAS_NUM_THREADS", "1", 1);
#ifndef BENCH_DENSE_REFBLAS
#define BENCH_DENSE_REFBLAS ""
#endif
#ifndef BENCH_DENSE_OPENBLAS
#define BENCH_DENSE_OPENBLAS ""
#endif
  const Blas ref = openBlas("BENCH_DENSE_REFBLAS", BENCH_DENSE_REFBLAS, false);
  const Blas open = openBlas("BENCH_DENSE_OPENBLAS", BENCH_DENSE_OPENBLAS, true);

  std::vector<Candidate> cands;
  // Ours with the best instruction set, then with the narrower ones (what
  // a processor without AVX-512, or without AVX2, runs).
  const std::string best = fastkernels::kernelTarget();
  for (const char* target : {"", "avx2", "plain"}) {
    if (*target != 0 && (best == target || !fastkernels::selectKernelTarget(target))) continue;
    fastkernels::selectKernelTarget(nullptr);
    Candidate ours;
    ours.name = *target == 0 ? "ours" : std::string("ours-") + target;
    ours.target = *target == 0 ? nullptr : target;
    ours.nodes = [](Block& b, double* NT) {
      fastkernels::nodeProducts(NT, b.nb, b.XT.data(), b.nb, b.W.data(), b.R, b.K, b.nb / 8);
    };
    ours.gradient = [](Block& b, double* G) {
      fastkernels::gradientProducts(G, b.XP.data(), b.ldp, b.D.data(), b.K, b.R, b.nb);
    };
    cands.push_back(ours);
  }
  cands.push_back(eigenCandidate("eigen", eigenNodes_sse2, eigenGradient_sse2));
#ifdef DENSE_HAVE_EIGEN_AVX2
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
    cands.push_back(eigenCandidate("eigen-avx2", eigenNodes_avx2, eigenGradient_avx2));
#endif
#ifdef DENSE_HAVE_EIGEN_AVX512
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq"))
    cands.push_back(eigenCandidate("eigen-avx512", eigenNodes_avx512, eigenGradient_avx512));
#endif
  cands.push_back(blasCandidate("refblas", ref));
  cands.push_back(blasCandidate("openblas", open));

  const double peak = measurePeak();
  std::printf("peak %.1f G multiply-adds/s on one core; our kernels: %s\n", peak * 1e-9,
              fastkernels::kernelTarget());
  std::printf("eigen: %s", eigenSimd_sse2());
#ifdef DENSE_HAVE_EIGEN_AVX2
  std::printf("; eigen-avx2: %s", eigenSimd_avx2());
#endif
#ifdef DENSE_HAVE_EIGEN_AVX512
  std::printf("; eigen-avx512: %s", eigenSimd_avx512());
#endif
  std::printf("\nrefblas: %s\nopenblas: %s\n", ref.dgemm ? ref.path.c_str() : "not found",
              open.dgemm ? open.path.c_str() : "not found");
  std::printf("ns per frame, best of %d (medians in the second table of each product)\n", reps);

  // table[product][cell][candidate]
  struct Row {
    int R, K, nb;
    bool path;
    std::vector<Result> t[2];
  };
  std::vector<Row> rows;
  std::mt19937 rng(29);
  for (const auto& shape : shapes) {
    const auto blocks = blocksFor(shape.first);
    for (int nb : blocks.first) {
      Row row{shape.first, shape.second, nb, nb == blocks.second, {}};
      Block block(row.R, row.K, nb, rng);
      const std::vector<double> nt0 = block.NT, g0 = block.G;
      std::vector<double> nOurs, gOurs;
      for (Candidate& c : cands) {
        if (!c.present) {
          row.t[0].push_back({0, 0});
          row.t[1].push_back({0, 0});
          continue;
        }
        fastkernels::selectKernelTarget(c.target);
        // Bits first, from the same accumulators as ours.
        std::vector<double> n1 = nt0, n2 = nt0, g1 = g0, g2 = g0;
        c.nodes(block, n1.data());
        c.nodes(block, n2.data());
        c.gradient(block, g1.data());
        c.gradient(block, g2.data());
        if (c.name == "ours") {
          nOurs = n1;
          gOurs = g1;
        }
        c.cells += 2;
        c.sameAsOurs += sameBits(n1, nOurs) + sameBits(g1, gOurs);
        c.stable += sameBits(n1, n2) + sameBits(g1, g2);
        hashInto(c.hash, n1);
        hashInto(c.hash, g1);
        const long long perFrame = static_cast<long long>(row.R) * row.K;
        row.t[0].push_back(
            timeProduct([&] { c.nodes(block, block.NT.data()); }, nb, perFrame, reps));
        row.t[1].push_back(
            timeProduct([&] { c.gradient(block, block.G.data()); }, nb, perFrame, reps));
        fastkernels::selectKernelTarget(nullptr);
      }
      rows.push_back(row);
    }
  }

  const char* titles[2] = {"node potentials N += X W", "node gradient G += X^T D"};
  for (int p = 0; p < 2; ++p)
    for (int median = 0; median < 2; ++median) {
      std::printf("\n%s, ns per frame (%s)\n%4s %3s %6s %7s", titles[p], median ? "median" : "best",
                  "R", "K", "frames", "floor");
      for (const Candidate& c : cands) std::printf(" %12s", c.name.c_str());
      std::printf(" %9s\n", "lib/ours");
      for (const Row& row : rows) {
        std::printf("%4d %3d %5d%c %7.2f", row.R, row.K, row.nb, row.path ? '*' : ' ',
                    1e9 * row.R * row.K / peak);
        double bestOther = 1e30;
        for (size_t i = 0; i < cands.size(); ++i) {
          const Result& r = row.t[p][i];
          const double v = median ? r.median : r.best;
          if (!cands[i].present) {
            std::printf(" %12s", "-");
            continue;
          }
          std::printf(" %12.2f", v);
          if (cands[i].target == nullptr && i > 0) bestOther = std::min(bestOther, v);
        }
        const double ours = median ? row.t[p][0].median : row.t[p][0].best;
        std::printf(" %9.2f\n", bestOther / ours);
      }
    }

  // Each candidate at its best block for the shape, against ours at ours.
  std::printf(
      "\nbest block of each, ns per frame of both products (node + gradient), "
      "and candidate / ours\n%4s %3s %7s",
      "R", "K", "floor");
  for (const Candidate& c : cands) std::printf(" %19s", c.name.c_str());
  std::printf("\n");
  for (const auto& shape : shapes) {
    const int R = shape.first, K = shape.second;
    std::printf("%4d %3d %7.2f", R, K, 2e9 * R * K / peak);
    double ours = 0.0;
    for (size_t i = 0; i < cands.size(); ++i) {
      if (!cands[i].present) {
        std::printf(" %19s", "-");
        continue;
      }
      double node = 1e30, gradient = 1e30;
      for (const Row& row : rows)
        if (row.R == R && row.K == K) {
          node = std::min(node, row.t[0][i].best);
          gradient = std::min(gradient, row.t[1][i].best);
        }
      if (i == 0) ours = node + gradient;
      std::printf(" %6.1f+%6.1f %5.2f", node, gradient, (node + gradient) / ours);
    }
    std::printf("\n");
  }

  std::printf("\nbits (%zu cells: both products of every shape and block)\n", 2 * rows.size());
  std::printf("%12s %14s %14s %18s\n", "", "same as ours", "same twice", "hash");
  for (const Candidate& c : cands) {
    if (!c.present) continue;
    std::printf("%12s %14d %14d %18llx\n", c.name.c_str(), c.sameAsOurs, c.stable,
                static_cast<unsigned long long>(c.hash));
  }
  // Called from several threads at once (as from the fast path's tasks):
  // each call from the same accumulators must give the bits of one call
  // alone, and the library must start no threads of its own.
  const int R = shapes.back().first, K = shapes.back().second, threads = 4, calls = 25;
  Block block(R, K, 256, rng);
  std::printf(
      "\ncalled from %d threads at once, %d calls each (R %d, K %d, 256 frames): "
      "calls with the bits of a call alone\n",
      threads, calls, R, K);
  std::printf("%12s %d\n", "threads now", threadCount());
  for (Candidate& c : cands) {
    if (!c.present) continue;
    fastkernels::selectKernelTarget(c.target);
    std::vector<double> n1 = block.NT, g1 = block.G;
    c.nodes(block, n1.data());
    c.gradient(block, g1.data());
    std::vector<int> same(threads, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        for (int i = 0; i < calls; ++i) {
          std::vector<double> n = block.NT, g = block.G;
          c.nodes(block, n.data());
          c.gradient(block, g.data());
          same[t] += sameBits(n, n1) && sameBits(g, g1);
        }
      });
    for (std::thread& t : pool) t.join();
    int total = 0;
    fastkernels::selectKernelTarget(nullptr);
    for (int v : same) total += v;
    std::printf("%12s %d of %d\n", c.name.c_str(), total, threads * calls);
  }
  return 0;
}

#endif
