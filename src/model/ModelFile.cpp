// The model file (sizes, structure codes, weights, feature mask) and the
// adjacency / state matrix files.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "data/TextFile.h"
#include "model/Model.h"

namespace {

// Largest number of states, sequence labels or state labels a model file may
// announce, and largest statesPerLabel (states x state labels) it may ask
// for. Sizes are applied before the blocks that would back them are read, so
// they are bounded here rather than by the file content.
constexpr int kMaxCount = 1 << 20;
constexpr long long kMaxStatesPerLabelCells = 1LL << 24;

// Reads one whitespace-separated integer in [lo, hi].
bool readInt(std::istream& in, int lo, int hi, int& out) {
  int v = 0;
  if (!(in >> v)) return false;
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

char* copyName(const char* name) {
  const size_t n = std::strlen(name);
  char* copy = new char[n + 1];
  std::memcpy(copy, name, n + 1);
  return copy;
}

// Reads the first block of the named file into `fresh`. True on success.
template <class T>
bool readBlockFile(const char* fileName, Matrix<T>& fresh) {
  std::ifstream file(fileName);
  if (!file.is_open()) return false;
  return fresh.read(&file) == 0;
}

// The weights block with 17 significant digits ("%.17g"): the shortest
// decimal form that every double reads back from unchanged.
int writeExactColumn(std::ostream& out, const Vector<double>& w) {
  out << w.getHeight() << "," << w.getWidth() << "\n";
  char buf[40];
  for (int r = 0; r < w.getHeight() && out; ++r) {
    for (int c = 0; c < w.getWidth(); ++c) {
      std::snprintf(buf, sizeof buf, "%.17g", w(r, c));
      out << buf << (c + 1 < w.getWidth() ? "," : "");
    }
    out << "\n";
  }
  return out ? 0 : 1;
}

// The feature-scaling section after the mask: the word "featureScaling",
// the number R of raw features, then R lines "mean scale", written with 17
// significant digits so that they read back exactly.
const char* const kScalingTag = "featureScaling";

int writeScalingSection(std::ostream& out, const Vector<double>& mean,
                        const Vector<double>& scale) {
  const std::ios_base::fmtflags flags = out.flags();
  const std::streamsize precision = out.precision();
  out.unsetf(std::ios_base::floatfield);
  out.precision(17);
  out << kScalingTag << "\n" << mean.getLength() << "\n";
  for (int k = 0; k < mean.getLength(); ++k) out << mean[k] << " " << scale[k] << "\n";
  out.flags(flags);
  out.precision(precision);
  return out ? 0 : 1;
}

// Reads the section when the stream holds one; mean and scale stay empty
// when the stream ends (or holds anything else, which is ignored as the
// reader always has). 1 for a section that is cut short or holds a mean
// that is not finite or a scale that is not a finite number above 0.
int readScalingSection(std::istream& in, Vector<double>& mean, Vector<double>& scale) {
  std::string tag;
  if (!(in >> tag) || tag != kScalingTag) return 0;
  int R = 0;
  if (!readInt(in, 1, kMaxCount, R)) return 1;
  Vector<double> m(R, 0.0), s(R, 0.0);
  for (int k = 0; k < R; ++k) {
    if (!(in >> m[k] >> s[k])) return 1;
    if (!std::isfinite(m[k]) || !std::isfinite(s[k]) || !(s[k] > 0)) return 1;
  }
  mean = m;
  scale = s;
  return 0;
}

}  // namespace

int Model::save(const char* fileName) const {
  return saveTextFile(fileName, "model file", [this](std::ostream& file) { return write(&file); });
}

int Model::load(const char* fileName) {
  std::ifstream file;
  if (!openTextInput(file, fileName, "Can't find model definition file: ")) return 1;
  return read(&file);
}

int Model::write(std::ostream* out) const {
  if (!out) return 1;
  const int numbers[6] = {numberOfStates,      numberOfSequenceLabels,
                          numberOfStateLabels, numberOfFeaturesPerLabel,
                          adjMatType,          stateMatType};
  for (int v : numbers) {
    *out << v << "\n";
    if (!*out) return 1;
  }
  if ((weightPrecision == 17 ? writeExactColumn(*out, weights) : weights.write(out)) != 0) return 1;
  if (featureMask.write(out) != 0) return 1;
  if (hasFeatureScaling() && writeScalingSection(*out, featureMean, featureScale) != 0) return 1;
  return 0;
}

int Model::read(std::istream* in) {
  if (!in) return 1;
  std::istream& is = *in;
  // Everything is read and checked before the model changes: a file that
  // fails anywhere leaves the model as it was.
  int nbStates = 0, nbSequenceLabels = 0, nbStateLabels = 0, nbFeaturesPerLabel = 0;
  int adjType = 0, stateType = 0;
  if (!readInt(is, 0, kMaxCount, nbStates) || !readInt(is, 0, kMaxCount, nbSequenceLabels) ||
      !readInt(is, 0, kMaxCount, nbStateLabels) ||
      static_cast<long long>(nbStates) * nbStateLabels > kMaxStatesPerLabelCells ||
      !readInt(is, 0, static_cast<int>(matrix_text::kMaxElements), nbFeaturesPerLabel) ||
      !readInt(is, INT_MIN, INT_MAX, adjType) || !readInt(is, INT_MIN, INT_MAX, stateType))
    return 1;

  // The weights: F finite values, normally one column (a row is taken too).
  Vector<double> w;
  if (w.read(&is) != 0 || (w.getHeight() > 1 && w.getWidth() > 1)) return 1;
  const double* wv = w.getValues();
  for (int f = 0; f < w.getLength(); ++f)
    if (!std::isfinite(wv[f])) return 1;

  // A mask must have one column per sequence label, one row per weight,
  // and nbFeaturesPerLabel marks in every column.
  Matrix<int> mask;
  if (mask.read(&is) != 0) return 1;
  if (mask.getLength() > 0) {
    if (mask.getWidth() != nbSequenceLabels || mask.getHeight() != w.getLength()) return 1;
    for (int y = 0; y < mask.getWidth(); ++y) {
      int marked = 0;
      for (int f = 0; f < mask.getHeight(); ++f)
        if (mask(f, y) != 0) ++marked;
      if (marked != nbFeaturesPerLabel) return 1;
    }
  }

  // The optional last section: the feature scaling. Files without it (all
  // files of models trained without scaling) end after the mask.
  Vector<double> scaleMean, scaleBy;
  if (readScalingSection(is, scaleMean, scaleBy) != 0) return 1;

  // Applied through the setters, in the order of the file.
  setNumberOfStates(nbStates);
  setNumberOfSequenceLabels(nbSequenceLabels);
  setNumberOfStateLabels(nbStateLabels);
  numberOfFeaturesPerLabel = nbFeaturesPerLabel;
  adjMatType = adjType;
  stateMatType = stateType;
  weights = w;
  featureMask = mask;
  featureMean = scaleMean;
  featureScale = scaleBy;
  updateStatesPerLabel();
  refreshWeights();
  return 0;
}

int Model::loadAdjacencyMatrix(const char* fileName) {
  if (!fileName) return 1;
  delete[] adjMatFileName;
  adjMatFileName = copyName(fileName);
  Matrix<unsigned char> fresh;
  // An adjacency matrix is square: N x N.
  if (!readBlockFile(fileName, fresh) || fresh.getHeight() != fresh.getWidth()) {
    delete[] adjMatFileName;
    adjMatFileName = nullptr;
    return 1;
  }
  adjMat = fresh;
  adjMatIsChain = false;
  return 0;
}

int Model::loadStateMatrix(const char* fileName) {
  if (!fileName) return 1;
  delete[] stateMatFileName;
  stateMatFileName = copyName(fileName);
  Matrix<int> fresh;
  if (!readBlockFile(fileName, fresh)) {
    delete[] stateMatFileName;
    stateMatFileName = nullptr;
    return 1;
  }
  stateMat = fresh;
  return 0;
}

std::ostream& operator<<(std::ostream& out, const Model& m) {
  m.write(&out);
  return out;
}

std::istream& operator>>(std::istream& in, Model& m) {
  m.read(&in);
  return in;
}
