// Handlers that load, build, describe and drop the current data set.
#include <cctype>
#include <fstream>
#include <memory>

#include "mex.h"

#include "data/DataFiles.h"
#include "data/DataSet.h"
#include "data/TextFile.h"
#include "features/FeatureGenerator.h"
#include "gateway/HostArgs.h"
#include "gateway/HostError.h"
#include "gateway/ModuleState.h"
#include "toolbox/Toolbox.h"

namespace gateway {

// Takes up to three file names: features, state labels, sequence labels. The new set is built
// aside and swapped in only at the end, so a load that ends in fail leaves data and dataLabels as
// they were.
void loadData(int, mxArray*[], int nrhs, const mxArray* prhs[]) {
  if (nrhs < 1) fail(errid::kMissingArgument, "Quorvel: Must specify filenames for dataset.\n");
  std::string features =
      requireText(prhs[0], 256, errid::kFileName, "Quorvel: Data filename must be a string.\n");
  std::string labels, seqLabels;
  const bool hasLabels = nrhs > 1, hasSeqLabels = nrhs > 2;
  if (hasLabels)
    labels =
        requireText(prhs[1], 256, errid::kFileName, "Quorvel: Labels filename must be a string.\n");
  if (hasSeqLabels)
    seqLabels = requireText(prhs[2], 256, errid::kFileName,
                            "Quorvel: Sequence labels filename must be a string.\n");
  // An empty name stands for an absent file, so that a sequence-labels
  // file can be given without a state-labels file.
  std::string names[datafiles::kFileCount] = {features, hasLabels ? labels : std::string(),
                                              hasSeqLabels ? seqLabels : std::string()};
  // A file that cannot be opened is left out, as it always was, with its
  // line on standard error and an identified warning.
  static const char* const kMissing[3] = {
      "Can't find precomputed features file: ", "Can't find state labels file: ",
      "Can't find sequence labels file: "};
  for (int i = 0; i < 3; ++i) {
    if (names[i].empty()) continue;
    std::ifstream probe;
    if (openTextInput(probe, names[i].c_str(), kMissing[i])) continue;
    warnAfterCall(errid::kMissingFile, "Quorvel: Cannot open the " +
                                           datafiles::describe(i, names[i]) +
                                           "; the dataset is loaded without it.");
    // From here on, a file that did not open looks the same as one that was never named, both to
    // loadChecked and to the label flags below.
    names[i].clear();
  }
  std::unique_ptr<DataSet> fresh(new DataSet());
  const std::string problem = datafiles::loadChecked(names, *fresh);
  if (!problem.empty()) {
    std::string text = "Quorvel: " + problem + ".\n";
    // Index 9 is the first character after the nine of "Quorvel: ", and it exists because problem
    // is not empty. The unsigned char cast is needed because toupper is undefined for negative
    // char values.
    text[9] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[9])));
    fail(errid::kBadDataFile, text);
  }
  delete data;
  data = fresh.release();
  // The label slots the files filled (a file that cannot be opened fills none).
  dataLabels = LabelSlots();
  dataLabels.fromFiles = true;
  dataLabels.frameLabels = !names[1].empty();
  dataLabels.sequenceLabels = !names[2].empty();
}

void unloadData(int, mxArray*[], int, const mxArray*[]) {
  requireData();
  delete data;
  // Nulled so that a later loadData or setData does not delete the same object again.
  data = nullptr;
}

// Drops the toolbox only; the current data set stays loaded.
void clearToolbox(int, mxArray*[], int, const mxArray*[]) {
  requireToolbox();
  delete toolbox;
  toolbox = nullptr;
}

namespace {

// The null test comes first because mxGetCell returns null for a cell that was never filled.
// Sparse arrays are refused because setData copies rows * columns consecutive doubles, while a
// sparse array stores only its nonzero entries.
bool isRealDoubleMatrix(const mxArray* a) {
  return a != nullptr && mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a) &&
         mxGetNumberOfDimensions(a) == 2;
}

// Sizes the containers can hold (their lengths are int products).
bool fitsContainer(size_t rows, size_t cols) {
  // Each side is bounded before the product is formed, so the product cannot wrap: two sides of at
  // most 2^30 multiply to at most 2^60, which fits 64 bits.
  return rows <= static_cast<size_t>(matrix_text::kMaxElements) &&
         cols <= static_cast<size_t>(matrix_text::kMaxElements) &&
         static_cast<unsigned long long>(rows) * cols <=
             static_cast<unsigned long long>(matrix_text::kMaxElements);
}

const char* const kTooLarge =
    "Quorvel: A sequence of the dataset is too large (more than 2^30 values).\n";

}  // namespace

// Builds the data set from host arrays: a cell of feature matrices, an optional cell of int32
// state labels and an optional int32 array of sequence labels. Every argument is checked before
// the first allocation, so the copy loop can cast sizes to int and read the data without further
// tests.
void setData(int, mxArray*[], int nrhs, const mxArray* prhs[]) {
  if (nrhs < 1 || !mxIsCell(prhs[0]))
    fail(errid::kInvalidData,
         "Quorvel: First argument must be a cell array representing the raw features.\n");
  const mxArray* features = prhs[0];
  const size_t n = mxGetNumberOfElements(features);
  const mxArray* labels = nullptr;
  // A second argument that is not a cell is no error: the sequences get no state labels, and
  // frameSlotNotCell records the case when the argument is not empty.
  if (nrhs > 1 && mxIsCell(prhs[1])) {
    if (mxGetNumberOfElements(prhs[1]) != n)
      fail(errid::kInvalidData,
           "Quorvel: Raw features and labels sequences must have the same length.\n");
    if (n > 0) {
      // Every labels cell must be int32 (not only the first): the copy
      // reads them as 32-bit integers.
      for (size_t i = 0; i < n; ++i) {
        const mxArray* c = mxGetCell(prhs[1], i);
        if (c == nullptr || !mxIsInt32(c) || mxIsComplex(c))
          fail(errid::kInvalidData, "Quorvel: State labels should be of type Int32.\n");
        if (!fitsContainer(mxGetNumberOfElements(c), 1)) fail(errid::kInvalidData, kTooLarge);
      }
      labels = prhs[1];
    }
  }
  const mxArray* seqLabels = nullptr;
  if (nrhs > 2) {
    if (!mxIsInt32(prhs[2]) || mxIsComplex(prhs[2]))
      fail(errid::kInvalidData, "Quorvel: Sequence labels should be of type Int32.\n");
    // Extra labels are accepted; only the first n are read.
    if (mxGetNumberOfElements(prhs[2]) < n)
      fail(errid::kInvalidData, "Quorvel: Sequence labels must hold one label per sequence.\n");
    seqLabels = prhs[2];
  }
  // An empty cell array returns before the swap, so the current data set and its label flags are
  // kept.
  if (n == 0) return;
  for (size_t i = 0; i < n; ++i) {
    const mxArray* c = mxGetCell(features, i);
    if (!isRealDoubleMatrix(c))
      fail(errid::kInvalidData, "Quorvel: Raw features should be real double matrices.\n");
    if (!fitsContainer(mxGetM(c), mxGetN(c))) fail(errid::kInvalidData, kTooLarge);
  }

  // All checks passed: build the new data set, then replace the old one.
  std::unique_ptr<DataSet> fresh(new DataSet());
  for (size_t i = 0; i < n; ++i) {
    const mxArray* c = mxGetCell(features, i);
    const int h = static_cast<int>(mxGetM(c)), w = static_cast<int>(mxGetN(c));
    DataSequence* seq = new DataSequence();
    // Added before it is filled, so the sequence already belongs to the set if a later allocation
    // throws.
    fresh->push_back(seq);
    // The constructor takes the width first. Rows are raw features and columns are frames, so a 3
    // x 100 cell becomes 100 frames of 3 values. Host and container both store column by column,
    // which is why a flat copy keeps every value in place.
    Matrix<double>* m = new Matrix<double>(w, h);
    const double* src = mxGetPr(c);
    double* dst = m->getValues();
    for (long long k = 0, len = static_cast<long long>(w) * h; k < len; ++k) dst[k] = src[k];
    seq->setPrecomputedFeatures(m);
    if (labels) {
      const mxArray* l = mxGetCell(labels, i);
      const int len = static_cast<int>(mxGetNumberOfElements(l));
      Vector<int>* v = new Vector<int>(len, 0);
      const int* ls = static_cast<const int*>(mxGetData(l));
      for (int k = 0; k < len; ++k) (*v)[k] = ls[k];
      seq->setStateLabels(v);
    }
    if (seqLabels) seq->setSequenceLabel(static_cast<const int*>(mxGetData(seqLabels))[i]);
  }
  // The old set is deleted only now, when nothing that can fail stands between it and its
  // replacement.
  delete data;
  data = fresh.release();
  dataLabels = LabelSlots();
  dataLabels.frameLabels = labels != nullptr;
  dataLabels.sequenceLabels = seqLabels != nullptr;
  dataLabels.frameSlotNotCell = nrhs > 1 && !mxIsCell(prhs[1]) && !mxIsEmpty(prhs[1]);
}

// Returns the layout as up to five int32 columns with one row per record: value, state, previous
// state, sequence label and nodeIndex. With no output requested or an empty data set it returns
// without setting any.
void getAllFeatures(int nlhs, mxArray* plhs[], int, const mxArray*[]) {
  requireToolbox();
  requireData();
  if (nlhs < 1 || data->size() == 0) return;
  // Laying out the features needs consistent raw features and a layout
  // that fits, not labels.
  failCheck(toolbox->checkLayoutData(*data));
  featureVector* records = toolbox->getAllFeatures(*data);
  const int count = records ? records->size() : 0;
  const feature* f = records ? records->getPtr() : nullptr;
  // Outputs past the fifth are left unset.
  const int outputs = nlhs < 5 ? nlhs : 5;
  for (int o = 0; o < outputs; ++o) {
    plhs[o] = mxCreateNumericMatrix(count, 1, mxINT32_CLASS, mxREAL);
    int* dst = static_cast<int*>(mxGetData(plhs[o]));
    for (int w = 0; w < count; ++w) {
      switch (o) {
        case 0:
          // For the per-state raw types the value is the raw-feature index k, a whole number, so
          // the cast loses nothing.
          dst[w] = static_cast<int>(f[w].value);
          break;
        case 1:
          dst[w] = f[w].nodeState;
          break;
        case 2:
          dst[w] = f[w].prevNodeState;
          break;
        case 3:
          dst[w] = f[w].sequenceLabel;
          break;
        default:
          // In records listed by the per-state raw and state bias types this field holds the
          // feature type id, not a position in a sequence.
          dst[w] = f[w].nodeIndex;
          break;
      }
    }
  }
}

}  // namespace gateway
