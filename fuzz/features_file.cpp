// The features file, read into the feature lists of the four toolboxes
// (chosen by the first byte). A read either fails and leaves every type as it
// was, or succeeds; then the layout writes out and reads back the same, and
// when it fits a small model (checkLayout), every feature listed for the
// nodes and edges of a short sequence has ids inside the weights it scores.
#include <sstream>
#include <string>

#include "features/EdgeFeatures.h"
#include "features/FeatureGenerator.h"
#include "features/FeaturesOne.h"
#include "features/LabelEdgeFeatures.h"
#include "features/RawFeatures.h"
#include "features/RawFeaturesSquare.h"
#include "features/WindowRawFeatures.h"
#include "fuzz_common.h"

namespace {

void addTypes(FeatureGenerator& gen, int kind) {
  switch (kind) {
    case 0:  // crf and ldcrf
      gen.addFeature(new WindowRawFeatures(kind));
      gen.addFeature(new EdgeFeatures());
      break;
    case 1:  // hcrf
      gen.addFeature(new WindowRawFeatures(1));
      gen.addFeature(new EdgeFeatures());
      gen.addFeature(new LabelEdgeFeatures());
      break;
    default:  // ghcrf
      gen.addFeature(new EdgeFeatures());
      gen.addFeature(new LabelEdgeFeatures());
      gen.addFeature(new RawFeatures());
      gen.addFeature(new FeaturesOne());
      gen.addFeature(new RawFeaturesSquare());
      break;
  }
}

std::string text(const FeatureGenerator& gen) {
  std::ostringstream out;
  FUZZ_CHECK(gen.write(out) == 0, "write failed");
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  if (size < 2) return 0;
  const int kind = data[0] % 3;
  const int nbStates = 1 + (data[1] & 3), nbLabels = (data[1] >> 2) & 3,
            nbRaw = 1 + (data[1] >> 4) % 4;
  FeatureGenerator gen;
  addTypes(gen, kind);
  // A layout of a real toolbox to be kept by a failed read.
  DataSet set;
  Matrix<double>* raw = new Matrix<double>(3, nbRaw);
  for (int i = 0; i < raw->getLength(); ++i) raw->getValues()[i] = 0.25 * i - 1;
  set.push_back(new DataSequence(raw, new Vector<int>(3, 0), 0));
  Model m(nbStates, nbLabels, 0);
  gen.initFeatures(set, m);
  const std::string before = text(gen);

  std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
  if (gen.read(in) != 0) {
    FUZZ_CHECK(text(gen) == before, "a failed read changed the layout");
    return 0;
  }
  const std::string once = text(gen);
  FeatureGenerator back;
  addTypes(back, kind);
  std::istringstream again(once);
  FUZZ_CHECK(back.read(again) == 0, "the written layout does not read back");
  FUZZ_CHECK(text(back) == once, "save and load changed the layout");

  const int F = gen.getNumberOfFeatures(ALL_FEATURE_TYPES, -1);
  FUZZ_CHECK(F >= 0, "negative number of features");
  if (F > 4096) return 0;
  // Every label sees every weight.
  Vector<double> w(F, 0.5);
  m.setWeights(&w);
  if (nbLabels > 0) {
    Matrix<int> mask;
    mask.create(nbLabels, F);
    for (int i = 0; i < mask.getLength(); ++i) mask.getValues()[i] = 1;
    m.setFeatureMask(mask);
    m.refreshWeights();
  }
  if (gen.checkLayout(m) != 0) return 0;
  DataSequence* seq = set.at(0);
  for (int y = -1; y < nbLabels; ++y) {
    const Vector<double>* scoring = m.getWeights(y);
    const int limit = scoring ? scoring->getLength() : 0;
    for (int node = 0; node < 3; ++node)
      for (int prev = -1; prev<node; prev += node> 0 ? node : 1) {
        for (const feature& f : *gen.getFeatures(seq, &m, node, prev, y)) {
          FUZZ_CHECK(f.id >= 0 && f.id < limit, "id %d outside %d weights (label %d)", f.id, limit,
                     y);
          FUZZ_CHECK(f.globalId >= 0 && f.globalId < F, "global id %d outside %d", f.globalId, F);
        }
      }
    gen.evaluateLabels(seq, &m, y);
  }
  gen.getAllFeatures(&m, nbRaw);
  return 0;
}
