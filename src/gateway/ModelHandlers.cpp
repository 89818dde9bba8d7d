// Handlers that move the toolbox's model between the module and the host,
// as two files or as two host structures.
#include <string>

#include "mex.h"

#include "features/FeatureGenerator.h"
#include "features/FeatureType.h"
#include "gateway/HostArgs.h"
#include "gateway/HostError.h"
#include "gateway/ModuleState.h"
#include "model/Model.h"
#include "toolbox/Toolbox.h"

namespace gateway {

namespace {

mxArray* int32Matrix(const Matrix<int>& m) {
  mxArray* a = mxCreateNumericMatrix(m.getHeight(), m.getWidth(), mxINT32_CLASS, mxREAL);
  int* dst = static_cast<int*>(mxGetData(a));
  const int* src = m.getValues();
  for (int k = 0, n = m.getLength(); k < n; ++k) dst[k] = src[k];
  return a;
}


bool isInt32(const mxArray* a) { return a && mxIsInt32(a) && !mxIsComplex(a); }

// First element of field `name` of structure element i, truncated; false
// when absent or empty. A field of another class (text, cell, struct) is
// skipped like a missing one.
bool intField(const mxArray* s, size_t i, const char* name, int& out) {
  const mxArray* f = mxGetField(s, i, name);
  if (!f || mxIsEmpty(f) || !(mxIsNumeric(f) || mxIsLogical(f)) || mxIsComplex(f)) return false;
  out = truncateToInt(firstValue(f, "Quorvel: Numeric field expected.\n"));
  return true;
}

Vector<int> int32Column(const mxArray* a) {
  const int n = static_cast<int>(mxGetNumberOfElements(a));
  Vector<int> v(n, 0);
  const int* src = static_cast<const int*>(mxGetData(a));
  for (int k = 0; k < n; ++k) v[k] = src[k];
  return v;
}

}  // namespace

void getModel(int nlhs, mxArray* plhs[], int, const mxArray*[]) {
  requireToolbox();
  Model* m = toolbox->getModel();
  FeatureGenerator* gen = toolbox->getFeatureGenerator();
  if (nlhs >= 1 && m) {
    const char* fields[] = {"nbStates", "nbSebLabels", "nbStateLabels", "adjencyMatrixType",
                            "stateMatrixType", "weights", "featureMask"};
    mxArray* s = mxCreateStructMatrix(1, 1, 7, fields);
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
    plhs[0] = s;
  }
  if (nlhs >= 2 && gen) {
    const auto& types = gen->getListFeatureTypes();
    const char* fields[] = {"name", "id", "offset", "nbFeatures", "offsetPerLabel", "nbFeaturePerLabel"};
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

void setModel(int, mxArray*[], int nrhs, const mxArray* prhs[]) {
  requireToolbox();
  if (nrhs != 2) fail("Quorvel: Two input parameters: model and features.\n");
  if (!mxIsStruct(prhs[0])) fail("Quorvel: First parameter should be a structure.\n");
  if (!mxIsStruct(prhs[1])) fail("Quorvel: Second parameter should be a structure.\n");
  const mxArray* ms = prhs[0];
  const mxArray* fs = prhs[1];
  if (mxGetNumberOfElements(ms) < 1) fail("Quorvel: First parameter should be a structure.\n");
  Model* m = toolbox->getModel();
  FeatureGenerator* gen = toolbox->getFeatureGenerator();
  if (!m || !gen) return;

  // Sizes first, then structure types, mask, feature layout, and weights last
  // so that the per-label weights are distributed with the new mask.
  int v = 0;
  if (intField(ms, 0, "nbStates", v)) m->setNumberOfStates(v < 0 ? 0 : v);
  if (intField(ms, 0, "nbSebLabels", v)) m->setNumberOfSequenceLabels(v < 0 ? 0 : v);
  if (intField(ms, 0, "nbStateLabels", v)) m->setNumberOfStateLabels(v < 0 ? 0 : v);
  if (intField(ms, 0, "adjencyMatrixType", v)) m->setAdjacencyMatType(v, nullptr);
  if (intField(ms, 0, "stateMatrixType", v)) m->setStateMatType(v, nullptr);
  const mxArray* mask = mxGetField(ms, 0, "featureMask");
  if (isInt32(mask)) {
    Matrix<int> mm(static_cast<int>(mxGetN(mask)), static_cast<int>(mxGetM(mask)));
    const int* src = static_cast<const int*>(mxGetData(mask));
    for (int k = 0, n = mm.getLength(); k < n; ++k) mm.getValues()[k] = src[k];
    m->setFeatureMask(mm);
  }
  auto& types = gen->getListFeatureTypes();
  const size_t count = mxGetNumberOfElements(fs);
  for (size_t i = 0; i < count && i < types.size(); ++i) {
    FeatureType* t = types[i];
    if (intField(fs, i, "offset", v)) t->setIdOffset(v, -1);
    if (intField(fs, i, "nbFeatures", v)) t->setNumberOfFeatures(v);
    const mxArray* f = mxGetField(fs, i, "offsetPerLabel");
    if (isInt32(f)) t->setOffsetPerLabel(int32Column(f));
    f = mxGetField(fs, i, "nbFeaturePerLabel");
    if (isInt32(f)) t->setNbFeaturePerLabel(int32Column(f));
  }
  const mxArray* w = mxGetField(ms, 0, "weights");
  if (w && mxIsDouble(w) && !mxIsComplex(w) && !mxIsSparse(w)) {
    const int n = static_cast<int>(mxGetNumberOfElements(w));
    Vector<double> wv(n, 0.0);
    const double* src = mxGetPr(w);
    for (int k = 0; k < n; ++k) wv[k] = src[k];
    m->setWeights(&wv);
  }
}

namespace {

void modelFiles(int nrhs, const mxArray* prhs[], std::string& modelFile, std::string& featuresFile) {
  requireToolbox();
  if (nrhs < 2) fail("Quorvel: Model and features filenames required.\n");
  modelFile = requireText(prhs[0], 256, "Quorvel: Model filename must be a string.\n");
  featuresFile = requireText(prhs[1], 256, "Quorvel: Feature filename must be a string.\n");
}

}  // namespace

void loadModel(int, mxArray*[], int nrhs, const mxArray* prhs[]) {
  std::string modelFile, featuresFile;
  modelFiles(nrhs, prhs, modelFile, featuresFile);
  toolbox->load(&modelFile[0], &featuresFile[0]);
}

void saveModel(int, mxArray*[], int nrhs, const mxArray* prhs[]) {
  std::string modelFile, featuresFile;
  modelFiles(nrhs, prhs, modelFile, featuresFile);
  toolbox->save(&modelFile[0], &featuresFile[0]);
}

}  // namespace gateway
