// Adjacency and state matrix files: the input is split at a NUL byte into
// the two files. A failed load keeps the previous matrix and type; after a
// load the lookups for sequences of several lengths return matrices that
// cover the sequence, or null.
#include <string>

#include "data/DataSequence.h"
#include "fuzz_common.h"
#include "model/Model.h"

namespace {
ScratchDir scratch;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  if (size < 1) return 0;
  std::string parts[2];
  splitInput(data + 1, size - 1, '\0', parts, 2);
  const std::string adjName = scratch.file("adjacency.txt"), stateName = scratch.file("states.txt");
  writeBytes(adjName, parts[0]);
  writeBytes(stateName, parts[1]);

  Model m(1 + (data[0] & 7), 0, 1 + ((data[0] >> 3) & 3));
  const Matrix<unsigned char> adjBefore = *m.getInternalAdjencyMatrix();
  const int adjType = m.getAdjencyMatType();
  if (m.setAdjacencyMatType(ADJMAT_PREDEFINED, adjName.c_str()) != 0) {
    FUZZ_CHECK(m.getAdjencyMatType() == adjType, "a failed load changed the type");
    FUZZ_CHECK(m.getInternalAdjencyMatrix()->getHeight() == adjBefore.getHeight() &&
                   m.getInternalAdjencyMatrix()->getWidth() == adjBefore.getWidth(),
               "a failed load changed the matrix");
  } else {
    const Matrix<unsigned char>& a = *m.getInternalAdjencyMatrix();
    FUZZ_CHECK(a.getHeight() == a.getWidth(), "adjacency not square");
  }
  const int stateType = data[0] & 64 ? STATEMAT_LABELS : STATEMAT_PREDEFINED;
  if (stateType == STATEMAT_LABELS) m.setStateMatType(STATEMAT_LABELS);
  const int before = m.getStateMatType();
  if (m.setStateMatType(STATEMAT_PREDEFINED, stateName.c_str()) != 0)
    FUZZ_CHECK(m.getStateMatType() == before, "a failed load changed the type");

  for (int length = 0; length <= 5; ++length) {
    DataSequence seq(new Matrix<double>(length, 1), new Vector<int>(length, length % 3), 0);
    if (Matrix<unsigned char>* a = m.getAdjacencyMatrix(&seq))
      FUZZ_CHECK(a->getHeight() >= length && a->getWidth() >= length, "adjacency too small");
    if (Matrix<int>* s = m.getStateMatrix(&seq))
      FUZZ_CHECK(s->getHeight() >= m.getNumberOfStates() && s->getWidth() >= length,
                 "state matrix too small");
    for (int node = -1; node <= length; ++node)
      if (Vector<int>* row = m.getStateMatrix(&seq, node))
        FUZZ_CHECK(row->getLength() == m.getNumberOfStates(), "state row");
  }
  return 0;
}
