// Sequences, vectors and feature lists for the tests and benchmarks: the
// common pieces of every problem builder in this folder.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "data/DataSequence.h"
#include "data/DataSet.h"
#include "data/Matrix.h"

class FeatureGenerator;

namespace support {

// Raw features of T frames (a R x T matrix), filled frame by frame: draw()
// gives the R values of frame 0, then those of frame 1, and so on.
template <class Draw>
Matrix<double>* rawFeatures(int T, int R, Draw&& draw) {
  auto* raw = new Matrix<double>(T, R);  // R x T
  for (int t = 0; t < T; ++t)
    for (int r = 0; r < R; ++r) (*raw)(r, t) = draw();
  return raw;
}

// A sequence owning raw, with the given frame labels (empty: none) and
// sequence label.
DataSequence* makeSequence(Matrix<double>* raw, const std::vector<int>& labels,
                           int sequenceLabel = 0);
// A sequence with raw features given frame by frame (each inner list is one
// frame, R values) and optional state labels.
DataSequence* makeSequence(const std::vector<std::vector<double>>& frames,
                           const std::vector<int>& labels = {}, int sequenceLabel = 0);
// A sequence of `length` frames with one raw feature each (value = frame index).
DataSequence* makeSequence(int length, const std::vector<int>& labels = {});
// A sequence of labels.size() frames with standard Gaussian raw features
// (drawn from a generator seeded with seed) and the given frame labels
// (empty: none) and sequence label.
DataSequence* gaussianSequence(const std::vector<int>& labels, int rawFeatures, unsigned seed,
                               int sequenceLabel = 0);

Vector<double> makeVector(std::initializer_list<double> values);

// The entries of a vector, for comparing with EXPECT_EQ.
template <class T>
std::vector<T> entries(const Vector<T>& v) {
  return std::vector<T>(v.getValues(), v.getValues() + v.getLength());
}

// The toolboxes' feature lists: crf WindowRawFeatures(window), EdgeFeatures;
// hcrf the same followed by LabelEdgeFeatures.
void addCrfTypes(FeatureGenerator& gen, int window = 0);
void addHcrfTypes(FeatureGenerator& gen, int window = 0);

// A file under the working folder with the given content; returns its name.
std::string writeFile(const std::string& name, const std::string& content);
std::string readFile(const std::string& name);

// A temporary file removed with the object.
struct TempFile {
  std::string path;
  TempFile();
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
};

}  // namespace support
