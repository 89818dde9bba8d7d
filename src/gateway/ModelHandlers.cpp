// Handlers that move the toolbox's model between the module and the host,
// as two files or as two host structures.
#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mex.h"

#include "data/DataSet.h"
#include "data/SafeFile.h"
#include "features/FeatureGenerator.h"
#include "features/FeatureType.h"
#include "gateway/HostArgs.h"
#include "gateway/HostError.h"
#include "gateway/ModuleState.h"
#include "model/Model.h"
#include "toolbox/Settings.h"
#include "toolbox/ToolboxHCRF.h"
#include "toolbox/ToolboxLDCRF.h"

namespace gateway {

namespace {

mxArray* int32Matrix(const Matrix<int>& m) {
  mxArray* a = mxCreateNumericMatrix(m.getHeight(), m.getWidth(), mxINT32_CLASS, mxREAL);
  int* dst = static_cast<int*>(mxGetData(a));
  const int* src = m.getValues();
  for (int k = 0, n = m.getLength(); k < n; ++k) dst[k] = src[k];
  return a;
}

bool isInt32(const mxArray* a) {
  return a && mxIsInt32(a) && !mxIsComplex(a) && !mxIsSparse(a);
}

// Bounds of the model file reader: counts of states and labels, the
// states x state labels table, and the number of values of one container.
const double kMaxCount = 1 << 20;
const double kMaxStatesPerLabelCells = 1 << 24;
const double kMaxValues = static_cast<double>(matrix_text::kMaxElements);

bool fitsContainer(const mxArray* a) {
  return static_cast<double>(mxGetM(a)) * static_cast<double>(mxGetN(a)) <= kMaxValues;
}

// Field `name` of structure element i as a number, truncated toward zero;
// false when absent, empty or not numeric (skipped like a missing field).
// A value outside lo..hi (or NaN) is refused with a message naming the
// field of `what` ("model" or "feature layout").
bool intField(const mxArray* s, size_t i, const char* name, double lo, double hi, const char* what,
              int& out) {
  const mxArray* f = mxGetField(s, i, name);
  if (!f || mxIsEmpty(f) || !isNumberArray(f) || mxIsComplex(f)) return false;
  const double v =
      std::trunc(firstValue(f, errid::kInvalidModel, "Quorvel: Numeric field expected.\n"));
  if (!(v >= lo && v <= hi)) {
    std::ostringstream m;
    m << "Quorvel: Field '" << name << "' of the " << what << " must be a number from "
      << std::setprecision(12) << lo << " to " << hi << ".\n";
    fail(errid::kInvalidModel, m.str());
  }
  out = static_cast<int>(v);
  return true;
}

// An int32 column of the array's values, every one within 0..kMaxValues.
Vector<int> layoutColumn(const mxArray* a, const char* name) {
  if (static_cast<double>(mxGetNumberOfElements(a)) > kMaxCount)
    fail(errid::kInvalidModel,
         std::string("Quorvel: Field '") + name + "' of the feature layout is too long.\n");
  const int n = static_cast<int>(mxGetNumberOfElements(a));
  Vector<int> v(n, 0);
  const int* src = static_cast<const int*>(mxGetData(a));
  for (int k = 0; k < n; ++k) {
    if (src[k] < 0 || src[k] > kMaxValues)
      fail(errid::kInvalidModel,
           std::string("Quorvel: Field '") + name +
               "' of the feature layout must hold values from 0 to 1073741824.\n");
    v[k] = src[k];
  }
  return v;
}

// What setModel reads from one element of the feature-layout structure.
struct LayoutUpdate {
  bool hasOffset = false, hasCount = false, hasOffsets = false, hasCounts = false;
  int offset = 0, count = 0;
  Vector<int> offsets, counts;
};

// The part of a feature type that setModel may change, kept to undo it.
struct LayoutState {
  int offset, count;
  Vector<int> offsets, counts;
};

// Host name of the toolbox's model type ("crf", "hcrf", "ghcrf", "ldcrf").
const char* modelTypeName(const Toolbox* t) {
  if (dynamic_cast<const ToolboxGHCRF*>(t)) return "ghcrf";
  if (dynamic_cast<const ToolboxHCRF*>(t)) return "hcrf";
  if (dynamic_cast<const ToolboxLDCRF*>(t)) return "ldcrf";
  return "crf";
}

// The feature scaling as R x 2 doubles (column 1 the means, column 2 the
// scales), or 0 x 0 when the model has none.
mxArray* scalingMatrix(const Model& m) {
  const Vector<double>& mean = m.getFeatureMean();
  const Vector<double>& scale = m.getFeatureScale();
  const size_t R = m.hasFeatureScaling() ? static_cast<size_t>(mean.getLength()) : 0;
  mxArray* a = mxCreateDoubleMatrix(R, R > 0 ? 2 : 0, mxREAL);
  double* dst = mxGetPr(a);
  for (size_t k = 0; k < R; ++k) {
    dst[k] = mean[static_cast<int>(k)];
    dst[R + k] = scale[static_cast<int>(k)];
  }
  return a;
}

}  // namespace

void getModel(int nlhs, mxArray* plhs[], int, const mxArray*[]) {
  requireToolbox();
  Model* m = toolbox->getModel();
  FeatureGenerator* gen = toolbox->getFeatureGenerator();
  if (nlhs >= 1 && m) {
    const char* fields[] = {"nbStates",          "nbSebLabels",     "nbStateLabels",
                            "adjencyMatrixType", "stateMatrixType", "weights",
                            "featureMask",       "featureScaling",  "type"};
    mxArray* s = mxCreateStructMatrix(1, 1, 9, fields);
    mxSetField(s, 0, "nbStates", mxCreateDoubleScalar(m->getNumberOfStates()));
    mxSetField(s, 0, "nbSebLabels", mxCreateDoubleScalar(m->getNumberOfSequenceLabels()));
    mxSetField(s, 0, "nbStateLabels", mxCreateDoubleScalar(m->getNumberOfStateLabels()));
    mxSetField(s, 0, "adjencyMatrixType", mxCreateDoubleScalar(m->getAdjencyMatType()));
    mxSetField(s, 0, "stateMatrixType", mxCreateDoubleScalar(m->getStateMatType()));
    const Vector<double>* w = m->getWeights(-1);
    mxArray* wa = mxCreateNumericMatrix(w->getHeight(), w->getWidth(), mxDOUBLE_CLASS, mxREAL);
    double* dst = mxGetPr(wa);
    for (int k = 0, n = w->getLength(); k < n; ++k) dst[k] = w->getValues()[k];
    mxSetField(s, 0, "weights", wa);
    mxSetField(s, 0, "featureMask", int32Matrix(*m->getFeatureMask()));
    mxSetField(s, 0, "featureScaling", scalingMatrix(*m));
    mxSetField(s, 0, "type", mxCreateString(modelTypeName(toolbox)));
    plhs[0] = s;
  }
  if (nlhs >= 2 && gen) {
    const auto& types = gen->getListFeatureTypes();
    const char* fields[] = {
        "name", "id", "offset", "nbFeatures", "offsetPerLabel", "nbFeaturePerLabel"};
    mxArray* s = mxCreateStructMatrix(1, types.size(), 6, fields);
    for (size_t i = 0; i < types.size(); ++i) {
      FeatureType* t = types[i];
      mxSetField(s, i, "name", mxCreateString(t->getFeatureTypeName().c_str()));
      mxSetField(s, i, "id", mxCreateDoubleScalar(t->getFeatureTypeId()));
      mxSetField(s, i, "offset", mxCreateDoubleScalar(t->getIdOffset(-1)));
      mxSetField(s, i, "nbFeatures", mxCreateDoubleScalar(t->getNumberOfFeatures(-1)));
      mxSetField(s, i, "offsetPerLabel", int32Matrix(*t->getOffsetPerLabel()));
      mxSetField(s, i, "nbFeaturePerLabel", int32Matrix(*t->getNbFeaturePerLabel()));
    }
    plhs[1] = s;
  }
}

namespace {

// What setModel takes from the two host structures, read and checked before
// anything changes. Absent fields keep the current model's values.
struct ModelRequest {
  int S = 0, L = 0, K = 0;            // states, sequence labels, state labels
  int adjType = 0, stateType = 0;     // structure types
  const mxArray* mask = nullptr;      // int32 feature mask, or null to keep the current one
  const mxArray* weights = nullptr;   // finite doubles, or null to keep the current ones
  bool hasScaling = false;            // featureScaling given (empty: no scaling)
  Vector<double> scaleMean, scaleBy;  // its two columns
  std::vector<LayoutUpdate> updates;  // one per feature type the layout structure names
};

// The argument count and kinds; the model structure must have an element.
void checkModelArguments(int nrhs, const mxArray* prhs[]) {
  if (nrhs != 2)
    fail(errid::kMissingArgument, "Quorvel: Two input parameters: model and features.\n");
  if (!mxIsStruct(prhs[0]))
    fail(errid::kInvalidModel, "Quorvel: First parameter should be a structure.\n");
  if (!mxIsStruct(prhs[1]))
    fail(errid::kInvalidModel, "Quorvel: Second parameter should be a structure.\n");
  if (mxGetNumberOfElements(prhs[0]) < 1)
    fail(errid::kInvalidModel, "Quorvel: First parameter should be a structure.\n");
}

// Sizes and structure types of the model structure.
void readModelSizes(const mxArray* ms, const Model& old, ModelRequest& r) {
  r.S = old.getNumberOfStates();
  r.L = old.getNumberOfSequenceLabels();
  r.K = old.getNumberOfStateLabels();
  intField(ms, 0, "nbStates", 0, kMaxCount, "model", r.S);
  intField(ms, 0, "nbSebLabels", 0, kMaxCount, "model", r.L);
  intField(ms, 0, "nbStateLabels", 0, kMaxCount, "model", r.K);
  if (static_cast<double>(r.S) * r.K > kMaxStatesPerLabelCells)
    fail(errid::kInvalidModel,
         "Quorvel: Fields 'nbStates' and 'nbStateLabels' of the model are too large together (more "
         "than 2^24).\n");
  // The hidden-state count of hcrf and ghcrf is not taken from the data.
  if (r.S < 1 && dynamic_cast<ToolboxHCRF*>(toolbox))
    fail(errid::kInvalidModel,
         "Quorvel: Field 'nbStates' of the model must be 1 or more for hcrf and ghcrf.\n");
  r.adjType = old.getAdjencyMatType();
  r.stateType = old.getStateMatType();
  intField(ms, 0, "adjencyMatrixType", INT_MIN, INT_MAX, "model", r.adjType);
  intField(ms, 0, "stateMatrixType", INT_MIN, INT_MAX, "model", r.stateType);
}

// The feature scaling of the model structure: absent keeps the current
// one, empty removes it, else R x 2 finite doubles with scales above 0.
void readScaling(const mxArray* ms, ModelRequest& r) {
  const mxArray* f = mxGetField(ms, 0, "featureScaling");
  if (!f) return;
  r.hasScaling = true;
  if (mxIsEmpty(f)) return;
  static const char* const kBadScaling =
      "Quorvel: Field 'featureScaling' of the model must be empty or a matrix of two columns: "
      "finite means, then finite scales above 0.\n";
  if (!mxIsDouble(f) || mxIsComplex(f) || mxIsSparse(f) || mxGetN(f) != 2 ||
      static_cast<double>(mxGetM(f)) > kMaxCount)
    fail(errid::kInvalidModel, kBadScaling);
  const int R = static_cast<int>(mxGetM(f));
  const double* src = mxGetPr(f);
  Vector<double> mean(R, 0.0), scale(R, 0.0);
  for (int k = 0; k < R; ++k) {
    mean[k] = src[k];
    scale[k] = src[R + k];
    if (!std::isfinite(mean[k]) || !std::isfinite(scale[k]) || !(scale[k] > 0))
      fail(errid::kInvalidModel, kBadScaling);
  }
  r.scaleMean = mean;
  r.scaleBy = scale;
}

// The feature mask and the weights of the model structure.
void readModelArrays(const mxArray* ms, ModelRequest& r) {
  r.mask = mxGetField(ms, 0, "featureMask");
  if (!isInt32(r.mask)) r.mask = nullptr;
  if (r.mask && !fitsContainer(r.mask))
    fail(errid::kInvalidModel, "Quorvel: Field 'featureMask' of the model is too large.\n");
  const mxArray* w = mxGetField(ms, 0, "weights");
  if (!(w && mxIsDouble(w) && !mxIsComplex(w) && !mxIsSparse(w))) w = nullptr;
  if (w) {
    if (static_cast<double>(mxGetNumberOfElements(w)) > kMaxValues)
      fail(errid::kInvalidModel, "Quorvel: Field 'weights' of the model is too large.\n");
    const double* src = mxGetPr(w);
    for (size_t k = 0, n = mxGetNumberOfElements(w); k < n; ++k)
      if (!std::isfinite(src[k]))
        fail(errid::kInvalidModel,
             "Quorvel: Field 'weights' of the model holds a value that is not finite (NaN or "
             "Inf).\n");
  }
  r.weights = w;
  readScaling(ms, r);
}

// One update per feature type, from the elements of the layout structure.
void readLayoutUpdates(const mxArray* fs, const FeatureGenerator::FeatureTypeList& types,
                       ModelRequest& r) {
  const size_t count = std::min<size_t>(mxGetNumberOfElements(fs), types.size());
  r.updates.resize(count);
  for (size_t i = 0; i < count; ++i) {
    LayoutUpdate& u = r.updates[i];
    u.hasOffset = intField(fs, i, "offset", 0, kMaxValues, "feature layout", u.offset);
    u.hasCount = intField(fs, i, "nbFeatures", 0, kMaxValues, "feature layout", u.count);
    const double offset = u.hasOffset ? u.offset : types[i]->getIdOffset(-1);
    const double nb = u.hasCount ? u.count : types[i]->getNumberOfFeatures(-1);
    if ((u.hasOffset || u.hasCount) && offset + nb > kMaxValues)
      fail(errid::kInvalidModel,
           "Quorvel: Fields 'offset' and 'nbFeatures' of the feature layout are too large "
           "together.\n");
    const mxArray* f = mxGetField(fs, i, "offsetPerLabel");
    if ((u.hasOffsets = isInt32(f))) u.offsets = layoutColumn(f, "offsetPerLabel");
    f = mxGetField(fs, i, "nbFeaturePerLabel");
    if ((u.hasCounts = isInt32(f))) u.counts = layoutColumn(f, "nbFeaturePerLabel");
  }
}

// The new model, built completely beside the old one: sizes, structure
// types, mask, then the weights, so that they are distributed with the new
// mask. Codes that need a file are refused by the model (its type stays the
// default). Running out of memory here changes nothing.
std::unique_ptr<Model> buildModel(const ModelRequest& r, Model& old) {
  std::unique_ptr<Model> fresh(new Model(-1, -1, -1));
  fresh->setDebugLevel(old.getDebugLevel());
  fresh->setNumberOfStates(r.S);
  fresh->setNumberOfSequenceLabels(r.L);
  fresh->setNumberOfStateLabels(r.K);
  fresh->setAdjacencyMatType(r.adjType);
  fresh->setStateMatType(r.stateType);
  if (r.mask) {
    Matrix<int> mm(static_cast<int>(mxGetN(r.mask)), static_cast<int>(mxGetM(r.mask)));
    const int* src = static_cast<const int*>(mxGetData(r.mask));
    for (int k = 0, n = mm.getLength(); k < n; ++k) mm.getValues()[k] = src[k];
    fresh->setFeatureMask(mm);
  } else {
    fresh->setFeatureMask(*old.getFeatureMask());
  }
  if (r.weights) {
    const int n = static_cast<int>(mxGetNumberOfElements(r.weights));
    Vector<double> wv(n, 0.0);
    const double* src = mxGetPr(r.weights);
    for (int k = 0; k < n; ++k) wv[k] = src[k];
    fresh->setWeights(&wv);
  } else {
    fresh->setWeights(old.getWeights(-1));
  }
  if (!r.hasScaling)
    fresh->setFeatureScaling(old.getFeatureMean(), old.getFeatureScale());
  else if (r.scaleMean.getLength() > 0)
    fresh->setFeatureScaling(r.scaleMean, r.scaleBy);
  return fresh;
}

void restoreLayout(FeatureType* t, const LayoutState& s) {
  t->setIdOffset(s.offset, -1);
  t->setNumberOfFeatures(s.count);
  t->setOffsetPerLabel(s.offsets);
  t->setNbFeaturePerLabel(s.counts);
}

// Writes the updates into the feature types; undone if it cannot be completed.
void applyLayout(FeatureGenerator::FeatureTypeList& types,
                 const std::vector<LayoutUpdate>& updates) {
  std::vector<LayoutState> saved;
  try {
    saved.reserve(updates.size());
    for (size_t i = 0; i < updates.size(); ++i) {
      FeatureType* t = types[i];
      saved.push_back({t->getIdOffset(-1), t->getNumberOfFeatures(-1), *t->getOffsetPerLabel(),
                       *t->getNbFeaturePerLabel()});
    }
    for (size_t i = 0; i < updates.size(); ++i) {
      FeatureType* t = types[i];
      const LayoutUpdate& u = updates[i];
      if (u.hasOffset) t->setIdOffset(u.offset, -1);
      if (u.hasCount) t->setNumberOfFeatures(u.count);
      if (u.hasOffsets) t->setOffsetPerLabel(u.offsets);
      if (u.hasCounts) t->setNbFeaturePerLabel(u.counts);
    }
  } catch (...) {
    for (size_t i = 0; i < saved.size(); ++i) restoreLayout(types[i], saved[i]);
    throw;
  }
}

}  // namespace

namespace {

// A model of another type is refused: by its "type" field when it has one,
// else by the feature-type ids of the layout when every element has one.
void checkModelType(const mxArray* ms, const mxArray* fs) {
  std::string typeName;
  const mxArray* t = mxGetField(ms, 0, "type");
  const bool named = t && readText(t, 100, typeName);
  std::vector<int> ids;
  bool allIds = mxGetNumberOfElements(fs) > 0;
  for (size_t i = 0, n = mxGetNumberOfElements(fs); i < n && allIds; ++i) {
    const mxArray* f = mxGetField(fs, i, "id");
    allIds = f && isNumberArray(f) && !mxIsComplex(f) && !mxIsEmpty(f);
    if (allIds)
      ids.push_back(static_cast<int>(
          firstValue(f, errid::kInvalidModel, "Quorvel: Numeric field expected.\n")));
  }
  const std::string problem =
      modelTypeProblem(*toolbox->getType(), named ? &typeName : nullptr, allIds ? &ids : nullptr);
  if (!problem.empty()) fail(errid::kInvalidModel, problem);
}

}  // namespace

void setModel(int, mxArray*[], int nrhs, const mxArray* prhs[]) {
  requireToolbox();
  checkModelArguments(nrhs, prhs);
  Model* old = toolbox->getModel();
  FeatureGenerator* gen = toolbox->getFeatureGenerator();
  if (!old || !gen) return;
  checkModelType(prhs[0], prhs[1]);

  // 1. Read and check everything; nothing changes yet.
  FeatureGenerator::FeatureTypeList& types = gen->getListFeatureTypes();
  ModelRequest request;
  readModelSizes(prhs[0], *old, request);
  readModelArrays(prhs[0], request);
  readLayoutUpdates(prhs[1], types, request);

  // 2. The new model beside the old one, 3. the feature layout (undone on
  // failure, and then the new model is dropped).
  std::unique_ptr<Model> fresh = buildModel(request, *old);
  applyLayout(types, request.updates);

  // 4. Swap. The state matrices the old model attached to the current
  // sequences (the host's data sets carry no others) are dropped: the new
  // model builds its own from its states per label.
  toolbox->replaceModel(std::move(fresh));
  if (data)
    for (DataSequence* seq : *data) seq->setStatesPerNode(nullptr);
}

namespace {

void modelFiles(int nrhs, const mxArray* prhs[], std::string& modelFile,
                std::string& featuresFile) {
  requireToolbox();
  if (nrhs < 2) fail(errid::kMissingArgument, "Quorvel: Model and features filenames required.\n");
  modelFile =
      requireText(prhs[0], 256, errid::kFileName, "Quorvel: Model filename must be a string.\n");
  featuresFile =
      requireText(prhs[1], 256, errid::kFileName, "Quorvel: Feature filename must be a string.\n");
}

}  // namespace

void loadModel(int, mxArray*[], int nrhs, const mxArray* prhs[]) {
  std::string modelFile, featuresFile;
  modelFiles(nrhs, prhs, modelFile, featuresFile);
  // A file that cannot be opened is skipped, as it always was (the loaders
  // print its line on standard error), and is named by a warning too.
  if (!std::ifstream(modelFile))
    warnAfterCall(errid::kMissingFile, "Quorvel: Cannot open the model file '" + modelFile +
                                           "'; the model is left as it was.");
  if (!std::ifstream(featuresFile))
    warnAfterCall(errid::kMissingFile, "Quorvel: Cannot open the features file '" + featuresFile +
                                           "'; the feature layout is left as it was.");
  const std::string problem = toolbox->load(&modelFile[0], &featuresFile[0]);
  if (!problem.empty()) fail(errid::kInvalidModel, problem);
}

void saveModel(int, mxArray*[], int nrhs, const mxArray* prhs[]) {
  std::string modelFile, featuresFile;
  modelFiles(nrhs, prhs, modelFile, featuresFile);
  if (sameOutputFile(modelFile, featuresFile))
    fail(errid::kSameFile, "Quorvel: The model and features files must be two different files ('" +
                               modelFile + "').\n");
  // Both files are replaced together, and only once both are written.
  SafeFileBatch batch;
  toolbox->save(&modelFile[0], &featuresFile[0]);
  const std::string problem = batch.commit();
  if (!problem.empty())
    fail(errid::kWriteFailed, "Quorvel: " + problem + "; no file was replaced.\n");
}

}  // namespace gateway
