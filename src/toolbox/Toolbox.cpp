#include "toolbox/Toolbox.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>

#include "features/FeatureGenerator.h"
#include "features/FeatureType.h"
#include "inference/ChainOrTreeEngine.h"
#include "model/Model.h"
#include "objectives/Evaluator.h"
#include "objectives/Gradient.h"
#include "optimizers/Optimizer.h"
#include "toolbox/FeatureScaling.h"
#include "toolbox/ToolboxFactory.h"

namespace {

const char* const kInitNames[] = {"ZERO", "CONSTANT",           "RANDOM",
                                  "MEAN", "RANDOM_MEAN_STDDEV", "GAUSSIAN"};

// A draw of the C generator scaled to [0, 1].
double uniformDraw() {
  return std::rand() / static_cast<double>(RAND_MAX);
}

}  // namespace

const char* weightInitTypeName(int code) {
  return (code >= INIT_ZERO && code <= INIT_GAUSSIAN) ? kInitNames[code - INIT_ZERO] : nullptr;
}

int weightInitTypeCode(const char* name) {
  for (int code = INIT_ZERO; code <= INIT_GAUSSIAN; ++code)
    if (std::strcmp(name, kInitNames[code - INIT_ZERO]) == 0) return code;
  return INIT_RANDOM;
}

Toolbox::Toolbox() : weightInitType(INIT_RANDOM), minRangeWeights(-1.0), maxRangeWeights(1.0) {
  runSettings.numThreads = defaultNumThreads();
}

// Out of line, where every part's type is complete.
Toolbox::~Toolbox() = default;

std::unique_ptr<Model> Toolbox::replaceModel(std::unique_ptr<Model> fresh) {
  model.swap(fresh);
  return fresh;
}

void Toolbox::wire(const ToolboxType& type, const ToolboxSettings& settings) {
  toolboxType = &type;
  windowSize = type.usesWindow ? settings.windowSize : 0;
  model = std::make_unique<Model>(-1, -1, -1);
  if (type.fixedStates) model->setNumberOfStates(settings.hiddenStates);
  featureGenerator = std::make_unique<FeatureGenerator>();
  type.addFeatures(*featureGenerator, settings.windowSize);
  inferenceEngine = std::make_unique<ChainOrTreeEngine>();
  gradient.reset(type.newGradient(inferenceEngine.get(), featureGenerator.get()));
  evaluator.reset(type.newEvaluator(inferenceEngine.get(), featureGenerator.get()));
  optimizer.reset(createOptimizer(settings.optimizerCode));
  weightInitType = type.weightInitType;
}

void Toolbox::prepareParts(const RunSettings& run) {
  if (inferenceEngine) inferenceEngine->setInferenceMode(run.inferenceMode);
  if (evaluator) {
    evaluator->setNumThreads(run.numThreads);
    evaluator->setRegFactor(run.regularization);
  }
  if (gradient) {
    gradient->setNumThreads(run.numThreads);
    gradient->setRegFactor(run.regularization);
  }
  if (optimizer) optimizer->setProgress(run.progress);
}

void Toolbox::initStart(DataSet& data) {
  initModel(data);
  initWeights(data);
}

void Toolbox::computeFeatureScaling(DataSet& data) {
  const int R = data.getNumberofRawFeatures();
  Vector<double> mean(R, 0.0), stdDev(R, 0.0);
  calculateGlobalMeanAndStd(data, mean, stdDev);
  standardisationOf(mean, stdDev);
  if (!model->setFeatureScaling(mean, stdDev)) model->clearFeatureScaling();
}

RunStatistics Toolbox::optimizeOnce(DataSet& data) {
  optimizer->setRandomSeed(randomSeed);
  optimizer->optimize(model.get(), &data, evaluator.get(), gradient.get());
  RunStatistics s;
  s.iterations = optimizer->getLastNbIterations();
  s.functionError = optimizer->getLastFunctionError();
  s.normGradient = optimizer->getLastNormGradient();
  s.gradientNorm = optimizer->getLastGradientNorm();
  return s;
}

int Toolbox::restartSeed(long long base, int k) {
  // splitmix64 finaliser of (base, k).
  uint64_t z = (static_cast<uint64_t>(base) << 32) ^ static_cast<uint64_t>(k);
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return static_cast<int>(z & 0x7fffffffULL);
}

void Toolbox::trainModel(DataSet& data, bool initialise, const RunSettings& run) {
  prepareParts(run);
  restartObjectives.clear();
  bestRestart = -1;
  runStatistics = RunStatistics();
  if (!initialise) {
    ScaledFeatures scaled(data, *model);
    runStatistics = optimizeOnce(data);
    restartObjectives.push_back(runStatistics.functionError);
    bestRestart = 0;
    return;
  }
  if (featureScaling)
    computeFeatureScaling(data);
  else
    model->clearFeatureScaling();
  ScaledFeatures scaled(data, *model);

  // Start 0 keeps the seed as given (-1: the clock, as a single run); the
  // later starts mix it (or the clock's second) with their index.
  const int seed = randomSeed;
  const long long base = seed >= 0 ? seed : static_cast<long long>(std::time(nullptr));
  Vector<double> bestWeights;
  double bestValue = 0.0;
  for (int k = 0; k < numRestarts; ++k) {
    if (k > 0) randomSeed = restartSeed(base, k);
    try {
      initStart(data);
      randomSeed = seed;
      const RunStatistics stats = optimizeOnce(data);
      restartObjectives.push_back(stats.functionError);
      // The lowest finite objective wins; the earlier start on a tie.
      const bool better = bestRestart < 0 || (std::isfinite(stats.functionError) &&
                                              !(bestValue <= stats.functionError));
      if (better) {
        bestRestart = k;
        bestValue = stats.functionError;
        runStatistics = stats;
        if (numRestarts > 1) bestWeights = *model->getWeights(-1);
      }
    } catch (...) {
      // A later start that cannot run leaves the best weights so far.
      randomSeed = seed;
      if (bestRestart >= 0 && numRestarts > 1) model->setWeights(&bestWeights);
      throw;
    }
    if (optimizer->wasInterrupted()) break;
  }
  if (numRestarts > 1 && bestRestart != static_cast<int>(restartObjectives.size()) - 1)
    model->setWeights(&bestWeights);
}

void Toolbox::validate(DataSet& trainSet, DataSet& testSet, double& bestRegularization,
                       char* statsFile) {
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

namespace {

bool opens(const char* name, std::ifstream& file) {
  if (name) file.open(name);
  return file.is_open();
}

}  // namespace

std::string Toolbox::load(char* modelFile, char* featuresFile) {
  // Both reads are all or nothing. The model file is read into a scratch
  // model first, so that a features file that fails afterwards leaves the
  // model as it was; only then does the real model read it.
  std::ifstream modelIn;
  const bool modelOpens = model && opens(modelFile, modelIn);
  if (model && !modelOpens) model->load(modelFile);  // the missing-file line
  if (modelOpens) {
    Model scratch(-1, -1, -1);
    if (scratch.read(&modelIn) != 0)
      return std::string("Quorvel: Model file '") + modelFile +
             "' could not be read; the model is unchanged.\n";
  }
  if (featureGenerator && featureGenerator->load(featuresFile) != 0) {
    std::ifstream featuresIn;
    if (opens(featuresFile, featuresIn))
      return std::string("Quorvel: Features file '") + featuresFile +
             "' could not be read; the model is unchanged.\n";
  }
  if (modelOpens && model->load(modelFile) != 0)
    return std::string("Quorvel: Model file '") + modelFile + "' could not be read.\n";
  return std::string();
}

void Toolbox::save(char* modelFile, char* featuresFile) {
  if (model) {
    model->setWeightPrecision(modelPrecision);
    model->save(modelFile);
  }
  if (featureGenerator) featureGenerator->save(featuresFile);
}

int Toolbox::getMaxNbIteration() {
  return optimizer ? optimizer->getMaxNumIterations() : 0;
}

int Toolbox::getWeightInitType() {
  return weightInitType;
}

void Toolbox::setMaxNbIteration(int n) {
  if (optimizer) optimizer->setMaxNumIterations(n);
}

void Toolbox::setWeightInitType(int t) {
  weightInitType = t;
}

int Toolbox::getDebugLevel() {
  return model ? model->getDebugLevel() : -1;
}

void Toolbox::setDebugLevel(int level) {
  if (model) model->setDebugLevel(level);
}

int Toolbox::defaultNumThreads() {
  const unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : static_cast<int>(std::min(hw, 16u));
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
  std::srand(randomSeed >= 0 ? static_cast<unsigned>(randomSeed)
                             : static_cast<unsigned>(std::time(nullptr)));
  const int F = numberOfWeights(featureGenerator.get());
  const double width = std::fabs(maxRangeWeights - minRangeWeights);
  Vector<double> w(F, 0.0);
  for (int i = 0; i < F; ++i) w[i] = uniformDraw() * width + minRangeWeights;
  model->setWeights(&w);
}

void Toolbox::initWeightsConstant(double value) {
  Vector<double> w(numberOfWeights(featureGenerator.get()), value);
  model->setWeights(&w);
}

namespace {

// Calls add(x, t, rows) for every frame t of every sequence with raw
// features x, rows being min(R, height of x); returns 1 / (number of such
// frames), or 0 when there is none.
template <class AddFrame>
double forEachFrame(DataSet& data, int R, AddFrame add) {
  long long frames = 0;
  for (DataSequence* seq : data) {
    const Matrix<double>* x = seq->getPrecomputedFeatures();
    if (!x) continue;
    const int rows = std::min(R, x->getHeight());
    for (int t = 0; t < x->getWidth(); ++t) add(*x, t, rows);
    frames += x->getWidth();
  }
  return frames > 0 ? 1.0 / static_cast<double>(frames) : 0.0;
}

}  // namespace

void Toolbox::calculateGlobalMean(DataSet& data, Vector<double>& mean) {
  const int R = mean.getLength();
  const double scale = forEachFrame(data, R, [&](const Matrix<double>& x, int t, int rows) {
    for (int k = 0; k < rows; ++k) mean[k] += x(k, t);
  });
  for (int k = 0; k < R; ++k) mean[k] *= scale;
}

void Toolbox::calculateGlobalMeanAndStd(DataSet& data, Vector<double>& mean,
                                        Vector<double>& stdDev) {
  calculateGlobalMean(data, mean);
  const int R = mean.getLength();
  stdDev.create(R);
  const double scale = forEachFrame(data, R, [&](const Matrix<double>& x, int t, int rows) {
    for (int k = 0; k < rows; ++k) {
      const double d = x(k, t) - mean[k];
      stdDev[k] += d * d;
    }
  });
  for (int k = 0; k < R; ++k) stdDev[k] = std::sqrt(stdDev[k] * scale);
}

namespace {

// The deviation the GAUSSIAN weights use: sigma itself, or 1 when sigma is
// 0 (a constant feature) or so small that mu / sigma or 1 / sigma^2 would
// not be finite.
double gaussianDeviation(double mu, double sigma) {
  if (sigma > 0 && std::isfinite(mu / sigma) && std::isfinite(1 / (2 * sigma * sigma)))
    return sigma;
  return 1.0;
}

}  // namespace

// Shared steps of the three data-dependent initialisations: the statistics
// of the raw features, then one weight per descriptive record, chosen by the
// identifier of the type that owns it.
void Toolbox::initWeightsFromData(DataSet& data, DataInit kind) {
  // A fixed seed makes these draws reproducible too; without one the C
  // generator goes on from wherever it stands.
  if (randomSeed >= 0) std::srand(static_cast<unsigned>(randomSeed));
  const int R = data.getNumberofRawFeatures();
  Vector<double> mean(R, 0.0), stdDev(R, 0.0);
  if (kind == DataInit::FromMean)
    calculateGlobalMean(data, mean);
  else
    calculateGlobalMeanAndStd(data, mean, stdDev);
  if (numberOfWeights(featureGenerator.get()) == 0) initModel(data);
  Vector<double> w(numberOfWeights(featureGenerator.get()), 0.0);
  featureVector* records = featureGenerator->getAllFeatures(model.get(), R);
  const double width = std::fabs(maxRangeWeights - minRangeWeights);
  const feature* f = records->getPtr();
  for (int i = 0, n = records->size(); i < n; ++i) {
    const int id = f[i].globalId;
    if (id < 0 || id >= w.getLength()) continue;
    const int type = f[i].nodeIndex;  // the owning type's identifier
    const int k = static_cast<int>(f[i].value);
    const bool statType =
        type == RAW_FEATURE_ID || type == RAW_FEATURE_SQUARE_ID || type == FEATURES_ONE_ID;
    const bool known = statType && k >= 0 && k < R;
    const double mu = known ? mean[k] : 0.0;
    const double sigma = known ? stdDev[k] : 0.0;
    double value;
    if (kind == DataInit::RandomMeanStd) {
      const double u = uniformDraw();  // drawn for every record
      switch (type) {
        case RAW_FEATURE_ID:
        case FEATURES_ONE_ID:
          value = 2 * u * sigma - sigma + mu;
          break;
        case RAW_FEATURE_SQUARE_ID:
          value = 2 * u * sigma - sigma + mu * mu;
          break;
        default:
          value = u * width + minRangeWeights;
          break;
      }
    } else if (kind == DataInit::FromMean) {
      switch (type) {
        case RAW_FEATURE_ID:
        case FEATURES_ONE_ID:
          value = mu;
          break;
        case RAW_FEATURE_SQUARE_ID:
          value = mu * mu;
          break;
        default:
          value = uniformDraw() * width + minRangeWeights;
          break;
      }
    } else {
      // mu^2 / (-2 mu^2) is -0.5 for every non-zero mean; it is taken as
      // -0.5 for a zero mean too (0/0 otherwise). A feature that never
      // changes (sigma 0, or so small that the quotients overflow) is
      // given the weights of a unit deviation instead of infinities.
      const double s = gaussianDeviation(mu, sigma);
      switch (type) {
        case RAW_FEATURE_ID:
          value = mu / s;
          break;
        case FEATURES_ONE_ID:
          value = -0.5 - std::log(std::sqrt(3.141516 * s));
          break;
        case RAW_FEATURE_SQUARE_ID:
          value = -1 / (2 * s * s);
          break;
        default:
          value = uniformDraw() * width + minRangeWeights;
          break;
      }
    }
    w[id] = value;
  }
  model->setWeights(&w);
}

void Toolbox::initWeightsFromMean(DataSet& data) {
  initWeightsFromData(data, DataInit::FromMean);
}

void Toolbox::initWeightsRandomFromMeanAndStd(DataSet& data) {
  initWeightsFromData(data, DataInit::RandomMeanStd);
}

void Toolbox::initWeightsGaussian(DataSet& data) {
  initWeightsFromData(data, DataInit::Gaussian);
}

void Toolbox::initWeights(DataSet& data) {
  switch (weightInitType) {
    case INIT_ZERO:
      initWeightsConstant(0.0);
      break;
    case INIT_CONSTANT:
      initWeightsConstant(minRangeWeights);
      break;
    case INIT_MEAN:
    case INIT_RANDOM_MEAN_STDDEV:
      initWeightsRandomFromMeanAndStd(data);
      break;
    case INIT_GAUSSIAN:
      initWeightsGaussian(data);
      break;
    default:
      initWeightsRandom();
      break;
  }
}

featureVector* Toolbox::getAllFeatures(DataSet& data) {
  if (numberOfWeights(featureGenerator.get()) == 0) initModel(data);
  return featureGenerator->getAllFeatures(model.get(), data.getNumberofRawFeatures());
}

std::string Toolbox::checkRawFeatureRows(const DataSet& data) {
  if (data.size() == 0) return "Quorvel: The dataset holds no sequence.\n";
  const std::string head =
      "Quorvel: Every sequence needs raw features with the same number of rows";
  const Matrix<double>* first = data.at(0)->getPrecomputedFeatures();
  if (!first) return head + ": sequence 1 has none.\n";
  const int R = first->getHeight();
  for (int i = 1; i < data.size(); ++i) {
    const Matrix<double>* x = data.at(i)->getPrecomputedFeatures();
    const std::string which = "sequence " + std::to_string(i + 1);
    if (!x) return head + ": " + which + " has none.\n";
    if (x->getHeight() == R) continue;
    // Each matrix is raw features x frames: a sequence whose columns match
    // the others' rows was most likely given transposed.
    const std::string hint = x->getWidth() == R && R != x->getHeight()
                                 ? "is " + which + " transposed?"
                                 : "one row per raw feature, one column per frame";
    return head + ": " + which + " has " + std::to_string(x->getHeight()) +
           " rows where sequence 1 has " + std::to_string(R) + " (" + hint + ").\n";
  }
  return std::string();
}

std::string Toolbox::checkTrainingData(const DataSet& data) const {
  std::string problem = checkRawFeatureRows(data);
  if (!problem.empty()) return problem;
  // A value that is not finite makes every weight NaN: name the first one
  // (counting from 1, as the host does).
  for (int i = 0; i < data.size(); ++i) {
    const Matrix<double>* x = data.at(i)->getPrecomputedFeatures();
    const double* v = x->getValues();
    const long long R = x->getHeight(), n = R * x->getWidth();
    for (long long k = 0; k < n; ++k) {
      if (!std::isfinite(v[k])) {
        return "Quorvel: Sequence " + std::to_string(i + 1) + ", frame " +
               std::to_string(k / R + 1) + ": raw feature " + std::to_string(k % R + 1) +
               " is not a finite number.\n";
      }
    }
  }
  // Every initialisation but ZERO and CONSTANT draws weights from the range.
  if (weightInitType != INIT_ZERO && weightInitType != INIT_CONSTANT &&
      minRangeWeights > maxRangeWeights)
    return "Quorvel: Parameter 'minRangeWeights' must not be above 'maxRangeWeights'.\n";
  return std::string();
}

std::string Toolbox::checkModelSize(double S, double L, double nodePerState) {
  // Node weights, edge weights (one table per label, or one without labels)
  // and label-edge weights, counted in floating point so nothing overflows.
  const double F = S * nodePerState + S * S * (L > 0 ? L : 1) + S * L;
  if (F > 2147483647.0) return "Quorvel: The model would have too many weights.\n";
  return std::string();
}

std::string Toolbox::checkLayoutData(const DataSet& data) const {
  const std::string problem = checkRawFeatureRows(data);
  return problem.empty() ? checkModelSizeFor(data) : problem;
}

std::string Toolbox::checkTestData(const DataSet& data) {
  return checkLayout(data);
}

std::string Toolbox::checkLayout(const DataSet& data) {
  static const char* const kNoModel =
      "Quorvel: The model has no weights that match its features. Train, load or set a model "
      "first.\n";
  if (!model || !featureGenerator) return kNoModel;
  const int F = numberOfWeights(featureGenerator.get());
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
      if (!wy || wy->getLength() != Fy || model->getNumberOfFeaturesPerLabel() != Fy)
        return kNoModel;
    }
  }
  // Every type's id blocks lie inside the weight vectors, and each type's
  // size is the one it gives for S states, L labels and R raw features.
  if (featureGenerator->checkLayout(*model) != 0) return kNoModel;
  long long R = -1;
  for (const FeatureType* t : featureGenerator->getListFeatureTypes()) {
    if (L > 0 &&
        (t->getOffsetPerLabel()->getLength() != L || t->getNbFeaturePerLabel()->getLength() != L))
      return kNoModel;
    const long long nb = t->getNumberOfFeatures(-1);
    long long perRaw = 0, expected = -1;
    switch (t->getFeatureTypeId()) {
      case RAW_FEATURE_ID:
      case RAW_FEATURE_SQUARE_ID:
      case FEATURES_ONE_ID:
        perRaw = S;
        break;
      case WINDOW_RAW_FEATURE_ID:
        perRaw = S * (2LL * windowSize + 1);
        break;
      case EDGE_FEATURE_ID:
        expected = static_cast<long long>(S) * S * (L > 0 ? L : 1);
        break;
      case LABEL_EDGE_FEATURE_ID:
        expected = static_cast<long long>(S) * L;
        break;
      default:
        return kNoModel;
    }
    if (perRaw > 0) {
      if (nb % perRaw != 0 || (R >= 0 && nb / perRaw != R)) return kNoModel;
      R = nb / perRaw;
    } else if (nb != expected) {
      return kNoModel;
    }
  }
  // A scaling has one mean and scale per raw feature of the layout.
  if (model->hasFeatureScaling() && R >= 0 && model->getFeatureMean().getLength() != R)
    return "Quorvel: The feature scaling of the model does not match its features.\n";
  for (const DataSequence* seq : data) {
    const Matrix<double>* x = seq->getPrecomputedFeatures();
    if (R >= 0 && (!x || x->getHeight() != R))
      return "Quorvel: The raw features of the dataset do not match the model.\n";
  }
  return std::string();
}
