// The fast reading of the matrix blocks against the stream readers it
// stands for: on any file, readBlocks (one thread, and three threads cut at
// the block starts the index finds) gives the blocks, the failing block
// and the message that the stream reader of its rules gives reading the
// blocks one after another, bit for bit.
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "data/BlockReader.h"
#include "data/DataFiles.h"
#include "fuzz_common.h"

namespace {
ScratchDir scratch;

template <class C>
bool sameBits(const C* a, const C* b) {
  if (!a || !b) return a == b;
  if (a->getHeight() != b->getHeight() || a->getWidth() != b->getWidth()) return false;
  return a->getLength() == 0 ||
         std::memcmp(a->getValues(), b->getValues(), sizeof(*a->getValues()) * a->getLength()) == 0;
}

template <class C>
void compare(const std::string& name, blocktext::Rules rules, long long count,
             const std::vector<blocktext::Mark>& marks) {
  std::vector<std::unique_ptr<C>> want(static_cast<size_t>(count));
  long long failed = -1;
  std::string why;
  {
    std::ifstream in(name, std::ios::binary);
    for (long long k = 0; k < count && failed < 0; ++k) {
      std::unique_ptr<C> m(new C());
      const bool ok = rules == blocktext::Rules::kLenient ? m->read(&in) == 0
                                                          : blocktext::readChecked(in, *m, why);
      if (ok)
        want[static_cast<size_t>(k)] = std::move(m);
      else
        failed = k;
    }
  }
  for (int threads : {1, 3}) {
    std::vector<std::unique_ptr<C>> got;
    const blocktext::Failure f = blocktext::readBlocks(name, rules, marks, count, threads, got, 1);
    FUZZ_CHECK(f.block == failed, "failing block %lld, the stream reader's %lld (%d threads)",
               f.block, failed, threads);
    FUZZ_CHECK(f.why == why, "'%s', the stream reader's '%s'", f.why.c_str(), why.c_str());
    for (long long k = 0; k < (failed < 0 ? count : failed); ++k)
      FUZZ_CHECK(sameBits(got[static_cast<size_t>(k)].get(), want[static_cast<size_t>(k)].get()),
                 "block %lld differs (%d threads)", k, threads);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string name = scratch.file("blocks.txt");
  writeBytes(name, std::string(reinterpret_cast<const char*>(data), size));
  long long indexed = 0;
  std::vector<long long> starts;
  datafiles::indexFile(datafiles::kFeatures, name, 1, indexed, starts);
  if (indexed < 0) indexed = -1 - indexed;  // the good blocks before a bad one
  std::vector<blocktext::Mark> marks{blocktext::Mark()};
  for (size_t b = 1; b < starts.size(); ++b)
    marks.push_back({static_cast<long long>(b), starts[b]});
  // The blocks the index found and one more (the reader must stop there).
  const long long count = std::min<long long>(indexed, 64) + 1;
  if (marks.size() > static_cast<size_t>(count)) marks.resize(static_cast<size_t>(count));
  for (auto rules : {blocktext::Rules::kLenient, blocktext::Rules::kChecked}) {
    compare<Matrix<double>>(name, rules, count, marks);
    compare<Vector<int>>(name, rules, count, marks);
    compare<Matrix<unsigned char>>(name, rules, count, marks);
  }
  return 0;
}
