// The features file: one section per feature type, in the generator's list
// order, holding the type's id layout.
#include <fstream>
#include <iostream>

#include "features/FeatureGenerator.h"
#include "features/FeatureType.h"

namespace {

// Ids and counts of a layout stay below this (the largest block a matrix
// may hold), so offset + count never overflows an int.
constexpr long long kMaxLayoutValue = matrix_text::kMaxElements;

// Reads one per-label block: a vector (normally a column; a row is taken
// too) of values in [0, kMaxLayoutValue].
bool readLayoutBlock(std::istream& in, Vector<int>& out) {
  Vector<int> fresh;
  if (fresh.read(&in) != 0) return false;
  if (fresh.getHeight() > 1 && fresh.getWidth() > 1) return false;
  for (int i = 0; i < fresh.getLength(); ++i)
    if (fresh[i] < 0 || fresh[i] > kMaxLayoutValue) return false;
  out = fresh;
  return true;
}

}  // namespace

int FeatureType::write(std::ostream& out) const {
  out << idOffset << " " << nbFeatures << "\n";
  if (!out) return 1;
  if (offsetPerLabel.write(&out) != 0) return 1;
  return nbFeaturePerLabel.write(&out);
}

int FeatureType::read(std::istream& in) {
  long long offset = 0, count = 0;
  if (!(in >> offset >> count)) return 1;
  if (offset < 0 || count < 0 || offset + count > kMaxLayoutValue) {
    // Later sections cannot be trusted either.
    in.setstate(std::ios::failbit);
    return 1;
  }
  idOffset = static_cast<int>(offset);
  nbFeatures = static_cast<int>(count);
  if (!readLayoutBlock(in, offsetPerLabel) || !readLayoutBlock(in, nbFeaturePerLabel)) {
    in.setstate(std::ios::failbit);
    return 1;
  }
  return 0;
}

int FeatureGenerator::write(std::ostream& out) const {
  for (const FeatureType* type : listFeatureTypes)
    if (type->write(out) != 0) return 1;
  return 0;
}

int FeatureGenerator::read(std::istream& in) {
  int result = 0;
  for (FeatureType* type : listFeatureTypes)
    if (type->read(in) != 0) result = 1;
  // Keep getFeatures allocation-free for the layout just read.
  featureList.reserve(getNumberOfFeatures(ALL_FEATURE_TYPES, -1));
  return result;
}

int FeatureGenerator::save(const char* fileName) const {
  if (!fileName) return 1;
  std::ofstream file(fileName, std::ios::out | std::ios::trunc);
  if (!file.is_open()) return 1;
  const int result = write(file);
  file.close();
  return result != 0 || file.fail() ? 1 : 0;
}

int FeatureGenerator::load(const char* fileName) {
  std::ifstream file;
  if (fileName) file.open(fileName);
  if (!file.is_open()) {
    std::cerr << "Can't find features definition file: " << (fileName ? fileName : "") << "\n";
    return 1;
  }
  return read(file);
}
