// One active feature and the growable list the generator hands out.
#pragma once

#include <cstdint>
#include <ostream>

// An active feature of one node or one edge. It contributes
// weight[id] * value to the potential of nodeState at nodeIndex (node
// feature), or of (prevNodeState at prevNodeIndex, nodeState at nodeIndex)
// (edge feature).
struct feature {
  std::int32_t id;             // index into the scoring weights: Model::getWeights(sequenceLabel)
  std::int32_t globalId;       // index into the full weight vector and the gradient
  double value;                // feature value
  std::int32_t nodeState;      // state at the node
  std::int32_t prevNodeState;  // state at the previous node of an edge; -1 for node features
  std::int32_t sequenceLabel;  // sequence label it was produced for; -1 when none
  std::int32_t nodeIndex;      // node index (for an edge: the later node)
  std::int32_t prevNodeIndex;  // previous node of an edge; -1 for node features
};

// "f[id] : (i=prevNodeIndex, j=nodeIndex, yi=prevNodeState, yj=nodeState,
// Y=sequenceLabel) = value" and an end of line; a debugging aid.
std::ostream& operator<<(std::ostream& out, const feature& f);

// Growable array of feature records. Storage is kept by clear(), so a list
// reserved once is refilled without allocating.
class featureVector {
 public:
  featureVector() : count(0), capacity(0), elements(nullptr) {}
  ~featureVector() { delete[] elements; }
  featureVector(const featureVector&) = delete;
  featureVector& operator=(const featureVector&) = delete;

  // Appends one uninitialised record (the caller fills every field) and
  // returns it. Grows the storage only when it is full.
  feature* addElement() {
    if (count + 1 > capacity) grow(count + 1 > 2 * capacity ? count + 1 : 2 * capacity);
    return &elements[count++];
  }
  // Appends a record with every field given, in the record's field order.
  void add(int id, int globalId, double value, int nodeState, int prevNodeState, int sequenceLabel,
           int nodeIndex, int prevNodeIndex) {
    *addElement() = feature{id,        globalId,     value, nodeState, prevNodeState, sequenceLabel,
                            nodeIndex, prevNodeIndex};
  }
  // Ensures capacity >= n, then sets the size to n (new records uninitialised).
  void resize(int n) {
    if (n < 0) n = 0;
    if (n > capacity) grow(n);
    count = n;
  }
  // Ensures capacity >= n; the size and the records are kept.
  void reserve(int n) {
    if (n > capacity) grow(n);
  }
  void clear() { count = 0; }

  int size() const { return count; }
  int getCapacity() const { return capacity; }
  feature* getPtr() { return elements; }
  const feature* getPtr() const { return elements; }
  feature& operator[](int i) { return elements[i]; }
  const feature& operator[](int i) const { return elements[i]; }
  feature* begin() { return elements; }
  feature* end() { return elements + count; }
  const feature* begin() const { return elements; }
  const feature* end() const { return elements + count; }

 private:
  // Reallocates to exactly newCapacity records, keeping the valid ones.
  // addElement doubles the capacity, so appending stays linear.
  void grow(int newCapacity);

  int count;          // number of valid records
  int capacity;       // number of records allocated
  feature* elements;  // owned, `capacity` records
};
