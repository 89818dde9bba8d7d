/*
 * Prints one feature record as a line of text and moves a featureVector's records into larger
 * storage.
 */
#include "features/feature.h"

#include <algorithm>

std::ostream& operator<<(std::ostream& out, const feature& f) {
  out << "f[" << f.id << "] : (i=" << f.prevNodeIndex << ", j=" << f.nodeIndex
      << ", yi=" << f.prevNodeState << ", yj=" << f.nodeState << ", Y=" << f.sequenceLabel
      << ") = " << f.value << std::endl;
  return out;
}

void featureVector::grow(int newCapacity) {
  // Allocating before the delete leaves the list intact if new throws.
  feature* fresh = new feature[static_cast<size_t>(newCapacity)];
  if (count > 0) std::copy(elements, elements + count, fresh);
  delete[] elements;
  elements = fresh;
  capacity = newCapacity;
}
