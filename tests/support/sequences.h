// Small builders shared by the model and feature tests.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "data/DataSequence.h"
#include "data/DataSet.h"
#include "data/Matrix.h"

class FeatureGenerator;

// A sequence with raw features given frame by frame (each inner list is one
// frame, R values) and optional state labels.
DataSequence* makeSequence(const std::vector<std::vector<double>>& frames,
                           const std::vector<int>& labels = {}, int sequenceLabel = 0);
// A sequence of `length` frames with one raw feature each (value = frame index).
DataSequence* makeSequence(int length, const std::vector<int>& labels = {});

Vector<double> makeVector(std::initializer_list<double> values);

// The entries of a vector, for comparing with EXPECT_EQ.
template <class T>
std::vector<T> entries(const Vector<T>& v) {
  return std::vector<T>(v.getValues(), v.getValues() + v.getLength());
}

// The toolboxes' feature lists: crf WindowRawFeatures(0), EdgeFeatures;
// hcrf LabelEdgeFeatures, WindowRawFeatures(0), EdgeFeatures.
void addCrfTypes(FeatureGenerator& gen);
void addHcrfTypes(FeatureGenerator& gen);

// A file under the test's working folder with the given content; returns its name.
std::string writeFile(const std::string& name, const std::string& content);
std::string readFile(const std::string& name);
