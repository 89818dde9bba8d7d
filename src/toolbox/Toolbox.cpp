#include "toolbox/Toolbox.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "features/EdgeFeatures.h"
#include "features/FeatureGenerator.h"
#include "features/FeatureType.h"
#include "features/WindowRawFeatures.h"
#include "inference/InferenceEngineBP.h"
#include "model/Model.h"
#include "objectives/Evaluator.h"
#include "objectives/Gradient.h"
#include "optimizers/Optimizer.h"
#include "optimizers/OptimizerASA.h"
#include "optimizers/OptimizerCG.h"
#include "optimizers/OptimizerUncOptim.h"

namespace {

const char* const kInitNames[] = {"ZERO", "CONSTANT", "RANDOM", "MEAN", "RANDOM_MEAN_STDDEV", "GAUSSIAN"};

// A draw of the C generator scaled to [0, 1].
double uniformDraw() { return std::rand() / static_cast<double>(RAND_MAX); }

}  // namespace

const char* weightInitTypeName(int code) {
  return (code >= 1 && code <= 6) ? kInitNames[code - 1] : nullptr;
}

int weightInitTypeCode(const char* name) {
  for (int i = 0; i < 6; ++i)
    if (std::strcmp(name, kInitNames[i]) == 0) return i + 1;
  return INIT_RANDOM;
}

Optimizer* createOptimizer(int optimizerCode) {
  if (optimizerCode == 2) return new OptimizerUncOptim(OPTIMIZER_BFGS);
  if (optimizerCode == 4) return new OptimizerASA();
  return new OptimizerCG();
}

Toolbox::Toolbox()
    : weightInitType(INIT_RANDOM),
      minRangeWeights(-1.0),
      maxRangeWeights(1.0),
      optimizer(nullptr),
      gradient(nullptr),
      evaluator(nullptr),
      model(nullptr),
      inferenceEngine(nullptr),
      featureGenerator(nullptr) {}

Toolbox::~Toolbox() {
  delete optimizer;
  optimizer = nullptr;
  delete gradient;
  gradient = nullptr;
  delete evaluator;
  evaluator = nullptr;
  delete model;
  model = nullptr;
  delete inferenceEngine;
  inferenceEngine = nullptr;
  delete featureGenerator;
  featureGenerator = nullptr;
}

void Toolbox::createChainCollaborators(int window) {
  windowSize = window;
  model = new Model(-1, -1, -1);
  featureGenerator = new FeatureGenerator();
  featureGenerator->addFeature(new WindowRawFeatures(window));
  featureGenerator->addFeature(new EdgeFeatures());
  inferenceEngine = new InferenceEngineBP();
}

void Toolbox::validate(DataSet& trainSet, DataSet& testSet, double& bestRegularization, char* statsFile) {
  double best = 0.0;
  for (int p = -1; p <= 2; ++p) {
    const double r = std::pow(10.0, p);
    setRegularization(r);
    train(trainSet, true);
    const double s = test(testSet, nullptr, statsFile);
    if (s > best) {
      bestRegularization = r;
      best = s;
    }
  }
}

void Toolbox::load(char* modelFile, char* featuresFile) {
  if (model) model->load(modelFile);
  if (featureGenerator) featureGenerator->load(featuresFile);
}

void Toolbox::save(char* modelFile, char* featuresFile) {
  if (model) model->save(modelFile);
  if (featureGenerator) featureGenerator->save(featuresFile);
}

int Toolbox::getMaxNbIteration() { return optimizer ? optimizer->getMaxNumIterations() : 0; }

double Toolbox::getRegularization() {
  if (gradient) return gradient->getRegFactor();
  if (evaluator) return evaluator->getRegFactor();
  return 0.0;
}

int Toolbox::getWeightInitType() { return weightInitType; }

void Toolbox::setMaxNbIteration(int n) {
  if (optimizer) optimizer->setMaxNumIterations(n);
}

void Toolbox::setRegularization(double r) {
  if (gradient) gradient->setRegFactor(r);
  if (evaluator) evaluator->setRegFactor(r);
}

void Toolbox::setWeightInitType(int t) { weightInitType = t; }

int Toolbox::getDebugLevel() { return model ? model->getDebugLevel() : -1; }

void Toolbox::setDebugLevel(int level) {
  if (model) model->setDebugLevel(level);
}

void Toolbox::setRangeWeights(double min, double max) {
  minRangeWeights = min;
  maxRangeWeights = max;
}

namespace {

int numberOfWeights(FeatureGenerator* gen) {
  return gen ? gen->getNumberOfFeatures(ALL_FEATURE_TYPES, -1) : 0;
}

}  // namespace

void Toolbox::initWeightsRandom() {
  std::srand(randomSeed >= 0 ? static_cast<unsigned>(randomSeed) : static_cast<unsigned>(std::time(nullptr)));
  const int F = numberOfWeights(featureGenerator);
  const double width = std::fabs(maxRangeWeights - minRangeWeights);
  Vector<double> w(F, 0.0);
  for (int i = 0; i < F; ++i) w[i] = uniformDraw() * width + minRangeWeights;
  model->setWeights(&w);
}

void Toolbox::initWeightsConstant(double value) {
  Vector<double> w(numberOfWeights(featureGenerator), value);
  model->setWeights(&w);
}

void Toolbox::calculateGlobalMean(DataSet& data, Vector<double>& mean) {
  const int R = mean.getLength();
  long long frames = 0;
  for (DataSequence* seq : data) {
    const Matrix<double>* x = seq->getPrecomputedFeatures();
    if (!x) continue;
    const int rows = std::min(R, x->getHeight());
    for (int t = 0; t < x->getWidth(); ++t)
      for (int k = 0; k < rows; ++k) mean[k] += (*x)(k, t);
    frames += x->getWidth();
  }
  const double scale = 1.0 / static_cast<double>(frames);
  for (int k = 0; k < R; ++k) mean[k] *= scale;
}

void Toolbox::calculateGlobalMeanAndStd(DataSet& data, Vector<double>& mean, Vector<double>& stdDev) {
  calculateGlobalMean(data, mean);
  const int R = mean.getLength();
  stdDev.create(R);
  long long frames = 0;
  for (DataSequence* seq : data) {
    const Matrix<double>* x = seq->getPrecomputedFeatures();
    if (!x) continue;
    const int rows = std::min(R, x->getHeight());
    for (int t = 0; t < x->getWidth(); ++t)
      for (int k = 0; k < rows; ++k) {
        const double d = (*x)(k, t) - mean[k];
        stdDev[k] += d * d;
      }
    frames += x->getWidth();
  }
  const double scale = 1.0 / static_cast<double>(frames);
  for (int k = 0; k < R; ++k) stdDev[k] = std::sqrt(stdDev[k] * scale);
}

namespace {

enum class DataInit { FromMean, RandomMeanStd, Gaussian };

}  // namespace

// Shared steps of the three data-dependent initialisations.
static void initWeightsFromData(Toolbox& tb, DataSet& data, DataInit kind, Model* model,
                                FeatureGenerator* gen, double minRange, double maxRange) {
  const int R = data.getNumberofRawFeatures();
  Vector<double> mean(R, 0.0), stdDev(R, 0.0);
  if (kind == DataInit::FromMean)
    tb.calculateGlobalMean(data, mean);
  else
    tb.calculateGlobalMeanAndStd(data, mean, stdDev);
  if (numberOfWeights(gen) == 0) tb.initModel(data);
  Vector<double> w(numberOfWeights(gen), 0.0);
  featureVector* records = gen->getAllFeatures(model, R);
  const double width = std::fabs(maxRange - minRange);
  const feature* f = records->getPtr();
  for (int i = 0, n = records->size(); i < n; ++i) {
    const int id = f[i].globalId;
    if (id < 0 || id >= w.getLength()) continue;
    const int k = static_cast<int>(f[i].value);
    const bool statType = f[i].nodeIndex == 1 || f[i].nodeIndex == 16 || f[i].nodeIndex == 32;
    const double mu = (statType && k >= 0 && k < R) ? mean[k] : 0.0;
    const double sigma = (statType && k >= 0 && k < R) ? stdDev[k] : 0.0;
    double value;
    if (kind == DataInit::RandomMeanStd) {
      const double u = uniformDraw();  // drawn for every record
      switch (f[i].nodeIndex) {
        case 1:
        case 32: value = 2 * u * sigma - sigma + mu; break;
        case 16: value = 2 * u * sigma - sigma + mu * mu; break;
        default: value = u * width + minRange; break;
      }
    } else if (kind == DataInit::FromMean) {
      switch (f[i].nodeIndex) {
        case 1:
        case 32: value = mu; break;
        case 16: value = mu * mu; break;
        default: value = uniformDraw() * width + minRange; break;
      }
    } else {
      switch (f[i].nodeIndex) {
        case 1: value = mu / sigma; break;
        case 32: value = (mu * mu) / (-2 * mu * mu) - std::log(std::sqrt(3.141516 * sigma)); break;
        case 16: value = -1 / (2 * sigma * sigma); break;
        default: value = uniformDraw() * width + minRange; break;
      }
    }
    w[id] = value;
  }
  model->setWeights(&w);
}

void Toolbox::initWeightsFromMean(DataSet& data) {
  initWeightsFromData(*this, data, DataInit::FromMean, model, featureGenerator, minRangeWeights,
                      maxRangeWeights);
}

void Toolbox::initWeightsRandomFromMeanAndStd(DataSet& data) {
  initWeightsFromData(*this, data, DataInit::RandomMeanStd, model, featureGenerator, minRangeWeights,
                      maxRangeWeights);
}

void Toolbox::initWeightsGaussian(DataSet& data) {
  initWeightsFromData(*this, data, DataInit::Gaussian, model, featureGenerator, minRangeWeights,
                      maxRangeWeights);
}

void Toolbox::initWeights(DataSet& data) {
  switch (weightInitType) {
    case INIT_ZERO: initWeightsConstant(0.0); break;
    case INIT_CONSTANT: initWeightsConstant(minRangeWeights); break;
    case INIT_MEAN:
    case INIT_RANDOM_MEAN_STDDEV: initWeightsRandomFromMeanAndStd(data); break;
    case INIT_GAUSSIAN: initWeightsGaussian(data); break;
    default: initWeightsRandom(); break;
  }
}

featureVector* Toolbox::getAllFeatures(DataSet& data) {
  if (numberOfWeights(featureGenerator) == 0) initModel(data);
  return featureGenerator->getAllFeatures(model, data.getNumberofRawFeatures());
}

std::string Toolbox::checkTrainingData(const DataSet& data) const {
  if (data.size() == 0) return "Quorvel: The dataset holds no sequence.\n";
  const Matrix<double>* first = data.at(0)->getPrecomputedFeatures();
  if (!first) return "Quorvel: Every sequence needs raw features with the same number of rows.\n";
  const int R = first->getHeight();
  for (const DataSequence* seq : data) {
    const Matrix<double>* x = seq->getPrecomputedFeatures();
    if (!x || x->getHeight() != R)
      return "Quorvel: Every sequence needs raw features with the same number of rows.\n";
  }
  return std::string();
}

std::string Toolbox::checkModelSize(double S, double L, double nodePerState) {
  // Node weights, edge weights (one table per label, or one without labels)
  // and label-edge weights, counted in floating point so nothing overflows.
  const double F = S * nodePerState + S * S * (L > 0 ? L : 1) + S * L;
  if (F > 2147483647.0) return "Quorvel: The model would have too many weights.\n";
  return std::string();
}

std::string Toolbox::checkTestData(const DataSet& data) { return checkLayout(data); }

std::string Toolbox::checkLayout(const DataSet& data) {
  static const char* const kNoModel =
      "Quorvel: The model has no weights that match its features. Train, load or set a model first.\n";
  if (!model || !featureGenerator) return kNoModel;
  const int F = numberOfWeights(featureGenerator);
  const int S = model->getNumberOfStates();
  const int L = model->getNumberOfSequenceLabels();
  Vector<double>* w = model->getWeights(-1);
  if (F <= 0 || S <= 0 || L < 0 || !w || w->getLength() != F) return kNoModel;
  if (L > 0) {
    const Matrix<int>* mask = model->getFeatureMask();
    if (mask->getHeight() != F || mask->getWidth() != L) return kNoModel;
    for (int y = 0; y < L; ++y) {
      Vector<double>* wy = model->getWeights(y);
      const int Fy = featureGenerator->getNumberOfFeatures(ALL_FEATURE_TYPES, y);
      if (!wy || wy->getLength() != Fy || model->getNumberOfFeaturesPerLabel() != Fy) return kNoModel;
    }
  }
  // Every type's id block lies inside the weight vectors, and its size is
  // the one its type gives for S states, L labels and R raw features.
  int R = -1;
  for (const FeatureType* t : featureGenerator->getListFeatureTypes()) {
    const int offset = t->getIdOffset(-1), nb = t->getNumberOfFeatures(-1);
    if (offset < 0 || nb < 0 || offset + static_cast<long long>(nb) > F) return kNoModel;
    const Vector<int>* op = t->getOffsetPerLabel();
    const Vector<int>* np = t->getNbFeaturePerLabel();
    if (L > 0) {
      if (op->getLength() != L || np->getLength() != L) return kNoModel;
      for (int y = 0; y < L; ++y)
        if ((*op)[y] < 0 || (*np)[y] < 0 ||
            (*op)[y] + static_cast<long long>((*np)[y]) > model->getNumberOfFeaturesPerLabel())
          return kNoModel;
    }
    long long expected = -1;
    int perRaw = 0;
    switch (t->getFeatureTypeId()) {
      case 1:
      case 16:
      case 32: perRaw = S; break;
      case 4: perRaw = S * (2 * windowSize + 1); break;
      case 2: expected = static_cast<long long>(S) * S * (L > 0 ? L : 1); break;
      case 8: expected = static_cast<long long>(S) * L; break;
      default: return kNoModel;
    }
    if (perRaw > 0) {
      if (nb % perRaw != 0 || (R >= 0 && nb / perRaw != R)) return kNoModel;
      R = nb / perRaw;
    } else if (nb != expected) {
      return kNoModel;
    }
  }
  for (const DataSequence* seq : data) {
    const Matrix<double>* x = seq->getPrecomputedFeatures();
    if (R >= 0 && (!x || x->getHeight() != R))
      return "Quorvel: The raw features of the dataset do not match the model.\n";
  }
  return std::string();
}
