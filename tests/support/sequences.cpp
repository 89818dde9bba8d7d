/*
 * Creates the sequences, vectors, feature lists and files that the problem builders and tests
 * share. The makeSequence overloads and gaussianSequence all end in the overload that takes a
 * finished matrix, which is where labels become a vector and the DataSequence is allocated. The
 * caller receives a raw pointer from new and has to hand it to an owner, such as a DataSet.
 */
#include "support/sequences.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

#include "features/EdgeFeatures.h"
#include "features/FeatureGenerator.h"
#include "features/LabelEdgeFeatures.h"
#include "features/WindowRawFeatures.h"

namespace support {

DataSequence* makeSequence(Matrix<double>* raw, const std::vector<int>& labels, int sequenceLabel) {
  // Without labels the sequence gets a null pointer, not a vector of length 0.
  Vector<int>* y = nullptr;
  if (!labels.empty()) {
    y = new Vector<int>(static_cast<int>(labels.size()), 0);
    for (size_t i = 0; i < labels.size(); ++i) (*y)[static_cast<int>(i)] = labels[i];
  }
  return new DataSequence(raw, y, sequenceLabel);
}

DataSequence* makeSequence(const std::vector<std::vector<double>>& frames,
                           const std::vector<int>& labels, int sequenceLabel) {
  const int nbFrames = static_cast<int>(frames.size());
  // The first frame sets the width. Later frames need at least that many values, because the copy
  // reads nbRaw entries from each.
  const int nbRaw = nbFrames > 0 ? static_cast<int>(frames[0].size()) : 0;
  auto* raw = new Matrix<double>(nbFrames, nbRaw);  // nbRaw x nbFrames
  for (int t = 0; t < nbFrames; ++t)
    for (int k = 0; k < nbRaw; ++k) (*raw)(k, t) = frames[t][k];
  return makeSequence(raw, labels, sequenceLabel);
}

DataSequence* makeSequence(int length, const std::vector<int>& labels) {
  std::vector<std::vector<double>> frames;
  for (int t = 0; t < length; ++t) frames.push_back({static_cast<double>(t)});
  return makeSequence(frames, labels);
}

DataSequence* gaussianSequence(const std::vector<int>& labels, int rawFeatures, unsigned seed,
                               int sequenceLabel) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  // The labels also fix the length, so an empty list gives a sequence of zero frames.
  const int T = static_cast<int>(labels.size());
  return makeSequence(support::rawFeatures(T, rawFeatures, [&] { return gauss(rng); }), labels,
                      sequenceLabel);
}

Vector<double> makeVector(std::initializer_list<double> values) {
  Vector<double> v;
  v.create(static_cast<int>(values.size()));
  int i = 0;
  for (double x : values) v[i++] = x;
  return v;
}

void addCrfTypes(FeatureGenerator& gen, int window) {
  gen.addFeature(new WindowRawFeatures(window));
  gen.addFeature(new EdgeFeatures());
}

void addHcrfTypes(FeatureGenerator& gen, int window) {
  addCrfTypes(gen, window);
  gen.addFeature(new LabelEdgeFeatures());
}

std::string writeFile(const std::string& name, const std::string& content) {
  // The stream is flushed and closed on return, so the caller can open the file at once.
  std::ofstream out(name, std::ios::out | std::ios::trunc);
  out << content;
  return name;
}

std::string readFile(const std::string& name) {
  std::ifstream in(name);
  std::stringstream ss;
  // An empty file, or one that did not open, inserts nothing and yields an empty string.
  ss << in.rdbuf();
  return ss.str();
}

TempFile::TempFile() {
  char name[] = "/tmp/objectives_adjXXXXXX";
  // mkstemp creates the file and replaces the X characters in place, hence the writable array. The
  // descriptor is closed because users open the file by path.
  const int fd = mkstemp(name);
  if (fd >= 0) close(fd);
  path = name;
}

TempFile::~TempFile() {
  std::remove(path.c_str());
}

}  // namespace support
