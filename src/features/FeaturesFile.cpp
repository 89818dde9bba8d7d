// The features file: one section per feature type, in the generator's list
// order, holding the type's id layout.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <vector>

#include "data/TextFile.h"
#include "features/FeatureGenerator.h"
#include "features/FeatureType.h"

namespace {

// Ids and counts of a layout stay below this (the largest block a matrix
// may hold): every offset + count, and every sum of counts over the types,
// so the id arithmetic of the generator never overflows an int.
constexpr long long kMaxLayoutValue = matrix_text::kMaxElements;

// Records the feature list holds before it has to grow. A features file
// announces counts it does not back with data, so loading reserves at most
// this many; the list grows to what the features really need on first use.
constexpr int kMaxReservedRecords = 1 << 16;

// One section as read, before it is applied to its type.
struct Section {
  long long offset = 0;
  long long count = 0;
  Vector<int> offsetPerLabel;
  Vector<int> nbFeaturePerLabel;
};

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

// Reads and checks one section; false (the stream marked failed, so later
// sections fail too) when it is malformed or out of bounds.
bool readSection(std::istream& in, Section& s) {
  bool ok = static_cast<bool>(in >> s.offset >> s.count) && s.offset >= 0 && s.count >= 0 &&
            s.offset <= kMaxLayoutValue && s.count <= kMaxLayoutValue &&
            s.offset + s.count <= kMaxLayoutValue && readLayoutBlock(in, s.offsetPerLabel) &&
            readLayoutBlock(in, s.nbFeaturePerLabel);
  for (int y = 0; ok && y < s.offsetPerLabel.getLength() && y < s.nbFeaturePerLabel.getLength();
       ++y)
    ok = static_cast<long long>(s.offsetPerLabel[y]) + s.nbFeaturePerLabel[y] <= kMaxLayoutValue;
  if (!ok) in.setstate(std::ios::failbit);
  return ok;
}

}  // namespace

int FeatureType::write(std::ostream& out) const {
  out << idOffset << " " << nbFeatures << "\n";
  if (!out) return 1;
  if (offsetPerLabel.write(&out) != 0) return 1;
  return nbFeaturePerLabel.write(&out);
}

int FeatureType::read(std::istream& in) {
  Section s;
  if (!readSection(in, s)) return 1;
  idOffset = static_cast<int>(s.offset);
  nbFeatures = static_cast<int>(s.count);
  offsetPerLabel = s.offsetPerLabel;
  nbFeaturePerLabel = s.nbFeaturePerLabel;
  return 0;
}

int FeatureGenerator::write(std::ostream& out) const {
  for (const FeatureType* type : listFeatureTypes)
    if (type->write(out) != 0) return 1;
  return 0;
}

int FeatureGenerator::read(std::istream& in) {
  // Every section is read and checked before any type changes: a file that
  // fails anywhere leaves the whole layout as it was.
  std::vector<Section> sections(listFeatureTypes.size());
  for (Section& s : sections)
    if (!readSection(in, s)) return 1;

  // The sums the generator forms (F, and the per-label lengths) must stay
  // within the bound too.
  long long total = 0;
  std::vector<long long> perLabel;
  for (const Section& s : sections) {
    total += s.count;
    const int n = s.nbFeaturePerLabel.getLength();
    if (static_cast<int>(perLabel.size()) < n) perLabel.resize(static_cast<size_t>(n), 0);
    for (int y = 0; y < n; ++y) perLabel[static_cast<size_t>(y)] += s.nbFeaturePerLabel[y];
  }
  if (total > kMaxLayoutValue) return 1;
  for (long long count : perLabel)
    if (count > kMaxLayoutValue) return 1;

  for (size_t i = 0; i < sections.size(); ++i) {
    FeatureType& type = *listFeatureTypes[i];
    const Section& s = sections[i];
    type.setIdOffset(static_cast<int>(s.offset), -1);
    type.setOffsetPerLabel(s.offsetPerLabel);
    type.setNbFeaturePerLabel(s.nbFeaturePerLabel);
    type.setNumberOfFeatures(static_cast<int>(s.count));
  }
  // Room for the records of a node or edge, bounded: the counts above come
  // from the file, not from data that backs them.
  featureList.reserve(std::min(getNumberOfFeatures(ALL_FEATURE_TYPES, -1), kMaxReservedRecords));
  return 0;
}

int FeatureGenerator::save(const char* fileName) const {
  return saveTextFile(fileName, "features file",
                      [this](std::ostream& file) { return write(file); });
}

int FeatureGenerator::load(const char* fileName) {
  std::ifstream file;
  if (!openTextInput(file, fileName, "Can't find features definition file: ")) return 1;
  return read(file);
}
