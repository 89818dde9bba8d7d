#include "Fixtures.h"

#include <fstream>
#include <sstream>

#include "features/EdgeFeatures.h"
#include "features/FeatureGenerator.h"
#include "features/LabelEdgeFeatures.h"
#include "features/WindowRawFeatures.h"

DataSequence* makeSequence(const std::vector<std::vector<double>>& frames,
                           const std::vector<int>& labels, int sequenceLabel) {
  const int nbFrames = static_cast<int>(frames.size());
  const int nbRaw = nbFrames > 0 ? static_cast<int>(frames[0].size()) : 0;
  Matrix<double>* raw = new Matrix<double>();
  raw->create(nbFrames, nbRaw);  // nbRaw x nbFrames
  for (int t = 0; t < nbFrames; ++t)
    for (int k = 0; k < nbRaw; ++k) (*raw)(k, t) = frames[t][k];
  Vector<int>* y = nullptr;
  if (!labels.empty()) {
    y = new Vector<int>();
    y->create(static_cast<int>(labels.size()));
    for (size_t i = 0; i < labels.size(); ++i) (*y)[static_cast<int>(i)] = labels[i];
  }
  return new DataSequence(raw, y, sequenceLabel);
}

DataSequence* makeSequence(int length, const std::vector<int>& labels) {
  std::vector<std::vector<double>> frames;
  for (int t = 0; t < length; ++t) frames.push_back({static_cast<double>(t)});
  return makeSequence(frames, labels);
}

Vector<double> makeVector(std::initializer_list<double> values) {
  Vector<double> v;
  v.create(static_cast<int>(values.size()));
  int i = 0;
  for (double x : values) v[i++] = x;
  return v;
}

void addCrfTypes(FeatureGenerator& gen) {
  gen.addFeature(new WindowRawFeatures(0));
  gen.addFeature(new EdgeFeatures());
}

void addHcrfTypes(FeatureGenerator& gen) {
  gen.addFeature(new WindowRawFeatures(0));
  gen.addFeature(new EdgeFeatures());
  gen.addFeature(new LabelEdgeFeatures());
}

std::string writeFile(const std::string& name, const std::string& content) {
  std::ofstream out(name, std::ios::out | std::ios::trunc);
  out << content;
  return name;
}

std::string readFile(const std::string& name) {
  std::ifstream in(name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
