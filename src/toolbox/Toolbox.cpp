#include "toolbox/Toolbox.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// Indexed by code minus INIT_ZERO, so the order must follow the INIT_ constants from INIT_ZERO to
// INIT_GAUSSIAN.
const char* const kInitNames[] = {"ZERO", "CONSTANT",           "RANDOM",
                                  "MEAN", "RANDOM_MEAN_STDDEV", "GAUSSIAN"};

}  // namespace

const char* weightInitTypeName(int code) {
  return (code >= INIT_ZERO && code <= INIT_GAUSSIAN) ? kInitNames[code - INIT_ZERO] : nullptr;
}

// The comparison is case-sensitive, and an unknown name falls back to INIT_RANDOM without any sign
// to the caller. The name must not be null, since strcmp reads it.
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

// Tries the regularization factors 0.1, 1, 10 and 100, training anew for each and scoring on the
// test set. The comparison is strict, so a tie keeps the smaller factor, and bestRegularization is
// left untouched when no score is above 0. Afterwards the toolbox holds the factor and model of
// the last pass, not those of the best one.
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

// A null name leaves the stream closed and so counts as a file that does not open.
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
    // The trial read uses up modelIn, so the real model later opens the file again by name instead
    // of sharing this stream.
    if (scratch.read(&modelIn) != 0)
      return std::string("Quorvel: Model file '") + modelFile +
             "' could not be read; the model is unchanged.\n";
  }
  // The generator's load comes between the trial read and the real one. Its failure ends the call
  // only if the file can be opened, meaning that its content was refused; with a features file
  // that cannot be opened, the model file is still loaded.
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

// hardware_concurrency() may return 0 when the count is unknown, which becomes 1 thread. The
// result is capped at 16, so a machine with 32 hardware threads gets 16.
int Toolbox::defaultNumThreads() {
  const unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : static_cast<int>(std::min(hw, 16u));
}

void Toolbox::setRangeWeights(double min, double max) {
  minRangeWeights = min;
  maxRangeWeights = max;
}

namespace {

// The -1 asks for the count over the whole model rather than for one label. Without a generator
// the count is 0, which callers take as a layout not yet built.
int numberOfWeights(FeatureGenerator* gen) {
  return gen ? gen->getNumberOfFeatures(ALL_FEATURE_TYPES, -1) : 0;
}

}  // namespace

void Toolbox::initWeightsRandom() {
  draws.reseed(randomSeed >= 0 ? static_cast<unsigned>(randomSeed)
                               : static_cast<unsigned>(std::time(nullptr)));
  const int F = numberOfWeights(featureGenerator.get());
  const double width = std::fabs(maxRangeWeights - minRangeWeights);
  Vector<double> w(F, 0.0);
  for (int i = 0; i < F; ++i) w[i] = draws.uniform() * width + minRangeWeights;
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
  // Divides by all frames counted, even for a row that some shorter matrix lacks; such frames then
  // act as zeros in the mean.
  return frames > 0 ? 1.0 / static_cast<double>(frames) : 0.0;
}

}  // namespace

// The sums are added to what mean already holds, so the caller must pass it zeroed and with its
// length set to the number of features wanted.
void Toolbox::calculateGlobalMean(DataSet& data, Vector<double>& mean) {
  const int R = mean.getLength();
  const double scale = forEachFrame(data, R, [&](const Matrix<double>& x, int t, int rows) {
    for (int k = 0; k < rows; ++k) mean[k] += x(k, t);
  });
  for (int k = 0; k < R; ++k) mean[k] *= scale;
}

// Makes two passes, since the deviations need the finished mean. The divisor is the number of
// frames, not one less: values 1, 2 and 3 have mean 2 and squared deviations summing to 2, so the
// result is sqrt(2 / 3), about 0.816.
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

// Shared steps of the three data-dependent initialisations: the statistics
// of the raw features, then one weight per descriptive record, which the
// type that lists the record gives (types in list order, records in id
// order, so the draws follow the ids).
void Toolbox::initWeightsFromData(DataSet& data, WeightStart::Kind kind) {
  // A fixed seed makes these draws reproducible too; without one the
  // toolbox's generator goes on from wherever it stands.
  if (randomSeed >= 0) draws.reseed(static_cast<unsigned>(randomSeed));
  const int R = data.getNumberofRawFeatures();
  Vector<double> mean(R, 0.0), stdDev(R, 0.0);
  if (kind == WeightStart::FROM_MEAN)
    calculateGlobalMean(data, mean);
  else
    calculateGlobalMeanAndStd(data, mean, stdDev);
  if (numberOfWeights(featureGenerator.get()) == 0) initModel(data);
  Vector<double> w(numberOfWeights(featureGenerator.get()), 0.0);
  const WeightStart start{
      kind, mean, stdDev, minRangeWeights, std::fabs(maxRangeWeights - minRangeWeights), draws};
  featureVector records;
  records.reserve(w.getLength());
  for (FeatureType* type : featureGenerator->getListFeatureTypes()) {
    records.clear();
    type->getAllFeatures(records, model.get(), R);
    for (const feature& f : records)
      if (f.globalId >= 0 && f.globalId < w.getLength())
        w[f.globalId] = type->startWeight(start, f);
  }
  model->setWeights(&w);
}

void Toolbox::initWeightsFromMean(DataSet& data) {
  initWeightsFromData(data, WeightStart::FROM_MEAN);
}

void Toolbox::initWeightsRandomFromMeanAndStd(DataSet& data) {
  initWeightsFromData(data, WeightStart::RANDOM_MEAN_STD);
}

void Toolbox::initWeightsGaussian(DataSet& data) {
  initWeightsFromData(data, WeightStart::GAUSSIAN);
}

// CONSTANT takes the lower end of the weight range as its value. RANDOM has no case of its own: it
// and any unknown code reach the default branch and draw from the range.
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
    // A value is not finite when its exponent bits are all set: a block's
    // values are tested together on their bits (no branch, so it
    // vectorises), and only a block that holds one is looked at one by one.
    constexpr long long kBlock = 256;
    long long k = 0;
    for (; k < n; k += kBlock) {
      const long long end = std::min(n, k + kBlock);
      std::uint64_t any = 0;
      for (long long j = k; j < end; ++j) {
        std::uint64_t bits;
        std::memcpy(&bits, v + j, sizeof bits);
        any |= (((bits >> 52) & 0x7ffu) + 1) >> 11;
      }
      if (any) break;
    }
    for (; k < n; ++k) {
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

std::string Toolbox::checkModelSize(double S, double L, double R) const {
  // Every type's weights for S states, L labels and R raw features, counted
  // in floating point so nothing overflows.
  double F = 0.0;
  if (featureGenerator)
    for (const FeatureType* t : featureGenerator->getListFeatureTypes()) {
      const WeightCount c = t->weightCount(S, L);
      F += c.perRaw * R + c.fixed;
    }
  if (F > 2147483647.0) return "Quorvel: The model would have too many weights.\n";
  return std::string();
}

// Tests only the shape of the data and the size of the model it would lead to. Values that are not
// finite are not looked for here; checkTrainingData() does that.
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
    const WeightCount c = t->weightCount(S, L);
    const long long perRaw = static_cast<long long>(c.perRaw);
    const long long fixed = static_cast<long long>(c.fixed);
    if (perRaw > 0) {
      const long long rest = nb - fixed;
      if (rest < 0 || rest % perRaw != 0 || (R >= 0 && rest / perRaw != R)) return kNoModel;
      R = rest / perRaw;
    } else if (nb != fixed) {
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
