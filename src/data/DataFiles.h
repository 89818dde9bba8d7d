// Checked reading of the five data files, shared by the host's loadData and
// the command line: a file cut inside a block, a block that is not one,
// text after the last block, values that are not numbers (or not integers
// where labels are due), rows with too many or too few values, and files
// that disagree on the number of sequences are refused with a message
// naming the file, the block and the counts. DataSet::load, by contrast,
// reads what the shortest file allows and stops silently at a bad block.
#pragma once

#include <string>
#include <vector>

#include "data/DataSet.h"

namespace datafiles {

// The five data files, in the order DataSet::load takes them.
enum Kind { kFeatures, kStateLabels, kSequenceLabels, kAdjacency, kStatesPerNode, kFileCount };

// "features file 'x.txt'", "state labels file 'y.txt'", ...
std::string describe(int kind, const std::string& name);

// Counts the sequences of one data file (its matrix blocks, or the integers
// of the sequence-labels file) without parsing the values, and notes the
// byte offset where every `every`-th sequence starts. Returns the problem,
// beginning "the <kind> file '<name>'", or an empty text.
std::string indexFile(int kind, const std::string& name, long long every, long long& count,
                      std::vector<long long>& starts);

// The problem when the files given (non-empty names) do not all hold as
// many sequences as the first of them; empty when they agree.
std::string compareCounts(const std::string names[kFileCount], const long long counts[kFileCount]);

// Reads the files given (non-empty names; all must open) into `out`, after
// checking them as above and every value: one sequence per block, the k-th
// block of every file (or integer of the sequence-labels file) forming
// sequence k. On a problem `out` is left as it was and the problem is
// returned, beginning "the <kind> file '<name>'".
std::string loadChecked(const std::string names[kFileCount], DataSet& out);

}  // namespace datafiles
