// The model file: a read either fails and leaves the model exactly as it was,
// or succeeds; then the model writes a file that reads back to the same text,
// its per-label weight vectors hold what the mask marks, and the structure
// lookups for a small sequence stay in range.
#include <sstream>
#include <string>

#include "data/DataSequence.h"
#include "fuzz_common.h"
#include "model/Model.h"

namespace {

std::string text(const Model& m) {
  std::ostringstream out;
  FUZZ_CHECK(m.write(&out) == 0, "write failed");
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  if (size < 1) return 0;
  // A model with some content to be kept by a failed read.
  Model m(3, 2, 0);
  m.setStateMatType(data[0] & 1 ? STATEMAT_LABELS : STATEMAT_ALL);
  m.setNumberOfStateLabels(2);
  Matrix<int> mask;
  mask.create(2, 3);
  mask(0, 0) = mask(1, 0) = mask(0, 1) = mask(2, 1) = 1;
  m.setFeatureMask(mask);
  Vector<double> w(3, 0.5);
  m.setWeights(&w);
  const std::string before = text(m);

  std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (m.read(&in) != 0) {
    FUZZ_CHECK(text(m) == before, "a failed read changed the model");
    return 0;
  }
  const std::string once = text(m);
  Model back;
  std::istringstream again(once);
  FUZZ_CHECK(back.read(&again) == 0, "the written model does not read back:\n%.300s", once.c_str());
  FUZZ_CHECK(text(back) == once, "save and load changed the model");

  const Matrix<int>& fm = *m.getFeatureMask();
  for (int y = 0; y < m.getNumberOfSequenceLabels(); ++y) {
    int marked = 0;
    for (int f = 0; y < fm.getWidth() && f < fm.getHeight(); ++f) marked += fm(f, y) != 0;
    FUZZ_CHECK(m.getWeights(y) && m.getWeights(y)->getLength() == marked, "per-label weights");
  }
  // Structure lookups on a 3-frame sequence with labels.
  DataSequence seq(new Matrix<double>(3, 2), new Vector<int>(3, 1), 0);
  m.getAdjacencyMatrix(&seq);
  if (Matrix<int>* sm = m.getStateMatrix(&seq))
    FUZZ_CHECK(sm->getHeight() >= m.getNumberOfStates() && sm->getWidth() >= 3, "state matrix");
  for (int node = -1; node <= 3; ++node) m.getStateMatrix(&seq, node);
  return 0;
}
