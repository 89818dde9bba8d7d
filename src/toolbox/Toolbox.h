// Toolbox: the one object through which the host trains, tests, saves and
// loads a model of one type. It owns the model, the feature generator, the
// inference engine, the evaluator, the gradient and the optimiser.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "data/DataSet.h"
#include "data/Matrix.h"
#include "features/FeatureType.h"
#include "features/SeededDraws.h"
#include "inference/InferenceEngine.h"

class Model;
class FeatureGenerator;
class Evaluator;
class Gradient;
class Optimizer;
class featureVector;
struct ToolboxType;

// Weight initialisation codes (host names in weightInitTypeName).
enum {
  INIT_ZERO = 1,
  INIT_CONSTANT = 2,
  INIT_RANDOM = 3,
  INIT_MEAN = 4,
  INIT_RANDOM_MEAN_STDDEV = 5,
  INIT_GAUSSIAN = 6
};

// Optimiser codes of createToolbox (host names in ToolboxFactory.h); any
// other code gives the conjugate-gradient optimiser.
enum OptimizerCode {
  OPTIMIZER_CODE_UNKNOWN = 0,  // optimizerCodeOf for a name it does not know
  OPTIMIZER_CODE_CG = 1,
  OPTIMIZER_CODE_BFGS = 2,
  OPTIMIZER_CODE_ASA = 4,
  OPTIMIZER_CODE_LBFGS = 5,
  OPTIMIZER_CODE_SGD = 6
};

// How the per-frame models (crf, ldcrf) choose the labels in test: each
// frame's most probable label from the marginals (the default), or the
// labels of the most probable path (Viterbi; ldcrf: the best hidden-state
// path, each state mapped to the label that owns it).
enum DecodingMode { DECODING_MARGINAL = 0, DECODING_VITERBI = 1 };

// Digits of the weights in saved model files: two after the point in fixed
// notation (the default), or 17 significant digits, which read back as the
// same doubles.
enum ModelPrecision { MODEL_PRECISION_FIXED2 = 2, MODEL_PRECISION_EXACT = 17 };

// What createToolbox chooses besides the model type.
struct ToolboxSettings {
  int optimizerCode = OPTIMIZER_CODE_BFGS;
  int hiddenStates = 3;  // hcrf, ghcrf: in all; ldcrf: per state label; crf: unused
  int windowSize = 0;    // half-width of the raw-feature window (not used by ghcrf)
};

// What a training or a test runs with, as the settings table holds it (get
// and set). train and test receive it as a value and hand each entry, for
// that call, to the part that uses it: the inference mode to the engine, the
// thread count and the regularisation to the evaluator and the gradient,
// the progress level to the optimiser, the decoding to the test.
struct RunSettings {
  int numThreads = 1;                  // >= 1; a toolbox starts with defaultNumThreads()
  int inferenceMode = INFERENCE_FAST;  // INFERENCE_FAST or INFERENCE_EXACT
  double regularization = 0.0;         // sigma of the Gaussian prior; 0: none
  int progress = 0;                    // see Optimizer::setProgress
  int decoding = DECODING_MARGINAL;    // DECODING_MARGINAL or DECODING_VITERBI
};

// The figures of one optimiser run, as the optimiser reports them.
struct RunStatistics {
  int iterations = 0;
  double functionError = 0.0;  // objective at the final weights
  double normGradient = 0.0;   // the optimiser's norm figure (w'w for the bfgs family)
  double gradientNorm = 0.0;   // ||gradient|| at the final weights
};

// Host name of an initialisation code ("ZERO" ... "GAUSSIAN"), null outside 1..6.
const char* weightInitTypeName(int code);
// Code of a host name; any other text gives INIT_RANDOM.
int weightInitTypeCode(const char* name);

class Toolbox {
 public:
  Toolbox();
  virtual ~Toolbox();
  Toolbox(const Toolbox&) = delete;
  Toolbox& operator=(const Toolbox&) = delete;

  // Trains on data with the settings run (initialise: see trainModel).
  virtual void train(DataSet& data, bool initialise, const RunSettings& run) = 0;
  // Decodes every sequence with the settings run, stores the estimates in
  // it, writes the optional output file and report; returns the overall F1
  // score.
  virtual double test(DataSet& data, char* outputFile, char* statsFile, const RunSettings& run) = 0;
  // The same with the settings the toolbox holds (getRunSettings).
  void train(DataSet& data, bool initialise) { train(data, initialise, runSettings); }
  double test(DataSet& data, char* outputFile, char* statsFile) {
    return test(data, outputFile, statsFile, runSettings);
  }
  // The run settings as the settings table last set them.
  const RunSettings& getRunSettings() const { return runSettings; }
  // Trains and tests with regularisation 0.1, 1, 10, 100; keeps the best
  // scoring factor in bestRegularization (untouched when no score exceeds 0).
  virtual void validate(DataSet& trainSet, DataSet& testSet, double& bestRegularization,
                        char* statsFile);
  // Reads the model file, then the features file. A file that cannot be
  // opened is reported on the standard error stream and skipped; a file
  // that opens but cannot be read gives the problem for the host, and then
  // neither file has changed anything.
  virtual std::string load(char* modelFile, char* featuresFile);
  virtual void save(char* modelFile, char* featuresFile);
  virtual int getMaxNbIteration();
  double getRegularization() const { return runSettings.regularization; }
  virtual int getWeightInitType();
  virtual void setMaxNbIteration(int n);
  void setRegularization(double r) { runSettings.regularization = r; }
  virtual void setWeightInitType(int t);
  virtual int getDebugLevel();
  virtual void setDebugLevel(int level);
  // Sizes the model from the data and lays out the features.
  virtual void initModel(DataSet& data) = 0;
  virtual void initWeightsRandom();
  virtual void initWeightsFromMean(DataSet& data);
  virtual void initWeightsRandomFromMeanAndStd(DataSet& data);
  virtual void initWeightsGaussian(DataSet& data);
  virtual void initWeightsConstant(double value);
  // mean: R zeros on entry; becomes the per-raw-feature mean over all frames.
  virtual void calculateGlobalMean(DataSet& data, Vector<double>& mean);
  // Population standard deviation (division by the number of frames).
  virtual void calculateGlobalMeanAndStd(DataSet& data, Vector<double>& mean,
                                         Vector<double>& stdDev);

  void initWeights(DataSet& data);
  // Seed of the random draws of weight initialisation: -1 (the default)
  // seeds RANDOM from the clock and leaves the other initialisations to the
  // generator's current state; a value of 0 or more seeds every
  // initialisation that draws with that value, for reproducible runs. The
  // generator is the toolbox's own (SeededDraws: the sequence of the C
  // library's rand() and srand, which a new toolbox starts as a new process
  // does, from seed 1), not the process-wide one.
  int getRandomSeed() const { return randomSeed; }
  void setRandomSeed(int seed) { randomSeed = seed < 0 ? -1 : seed; }
  // Number of starts of a training (>= 1; 1, the default, is a single run).
  // Start 0 uses "randomSeed" as a single run does; start k > 0 draws its
  // initial weights with restartSeed(seed, k). The weights of the start
  // with the lowest final objective are kept.
  void setNumRestarts(int n) { numRestarts = n < 1 ? 1 : n; }
  int getNumRestarts() const { return numRestarts; }
  // The seed of start k > 0: a mix of the base seed and k in 0..2^31-1, so
  // that the starts of neighbouring seeds do not overlap.
  static int restartSeed(long long base, int k);
  // The final objective of every start of the last training, in order, and
  // the index (from 0) of the start whose weights were kept; empty and -1
  // before any training.
  const std::vector<double>& getRestartObjectives() const { return restartObjectives; }
  int getBestRestart() const { return bestRestart; }
  // The figures of the kept start of the last training (zeros before any).
  const RunStatistics& getRunStatistics() const { return runStatistics; }
  // Standardisation of the raw features at the next training (off by
  // default): the mean and population standard deviation of each raw
  // feature over the training frames, kept in the model (and its file) and
  // applied again at every test. Off: the next training clears the model's
  // scaling.
  void setFeatureScaling(bool on) { featureScaling = on; }
  bool getFeatureScaling() const { return featureScaling; }
  // INFERENCE_FAST (the default) or INFERENCE_EXACT for every engine call.
  void setInferenceMode(int mode) { runSettings.inferenceMode = mode; }
  int getInferenceMode() const { return runSettings.inferenceMode; }
  // Threads used for the data-set objective, gradient and test (>= 1).
  void setNumThreads(int n) { runSettings.numThreads = n < 1 ? 1 : n; }
  int getNumThreads() const { return runSettings.numThreads; }
  // Default thread count: the hardware threads, at most 16.
  static int defaultNumThreads();
  // DECODING_MARGINAL or DECODING_VITERBI for the next tests.
  void setDecoding(int mode) {
    runSettings.decoding = mode == DECODING_VITERBI ? mode : DECODING_MARGINAL;
  }
  int getDecoding() const { return runSettings.decoding; }
  // MODEL_PRECISION_FIXED2 or MODEL_PRECISION_EXACT for the next saves.
  void setModelPrecision(int digits) {
    modelPrecision = digits == MODEL_PRECISION_EXACT ? digits : MODEL_PRECISION_FIXED2;
  }
  int getModelPrecision() const { return modelPrecision; }
  // Progress level of training (see Optimizer::setProgress).
  void setProgress(int level) { runSettings.progress = level; }
  int getProgress() const { return runSettings.progress; }
  void setRangeWeights(double min, double max);
  double getMinRangeWeights() const { return minRangeWeights; }
  void setMinRangeWeights(double v) { minRangeWeights = v; }
  double getMaxRangeWeights() const { return maxRangeWeights; }
  void setMaxRangeWeights(double v) { maxRangeWeights = v; }
  Model* getModel() { return model.get(); }
  // Makes `fresh` the toolbox's model and hands the previous one back. The
  // collaborators receive the model on every call, so none keeps the old
  // pointer.
  std::unique_ptr<Model> replaceModel(std::unique_ptr<Model> fresh);
  // The factory row the toolbox was built from (null before wire).
  const ToolboxType* getType() const { return toolboxType; }
  FeatureGenerator* getFeatureGenerator() { return featureGenerator.get(); }
  Optimizer* getOptimizer() { return optimizer.get(); }
  Evaluator* getEvaluator() { return evaluator.get(); }
  Gradient* getGradient() { return gradient.get(); }
  InferenceEngine* getInferenceEngine() { return inferenceEngine.get(); }
  // Descriptive records of every weight (sizes the model first when no
  // layout exists). The records belong to the generator.
  featureVector* getAllFeatures(DataSet& data);

  // Checks that a data set can be used for training this toolbox: every
  // sequence has raw features, the same number of them as the first, all
  // finite, and the labels the model type needs (within range); and that
  // the initial weight range is usable by the chosen initialisation. Empty
  // string when fine, else the host message.
  virtual std::string checkTrainingData(const DataSet& data) const;
  // What laying out the features for the data needs: consistent raw
  // features, and a layout whose weights fit the int ids.
  std::string checkLayoutData(const DataSet& data) const;
  // Checks that the model holds a usable layout and weights and that the
  // data matches it (raw features, label ranges). Empty string when fine.
  virtual std::string checkTestData(const DataSet& data);

 protected:
  // Every sequence has raw features with as many rows as the first one's.
  static std::string checkRawFeatureRows(const DataSet& data);
  // Shared part of checkTestData: weights, mask and id ranges agree with
  // the generator's layout for the model's sizes, and every sequence has the
  // number of raw features that layout implies.
  std::string checkLayout(const DataSet& data);
  // Refuses a layout whose number of weights would not fit the int ids: the
  // sum of the feature types' counts for S states, L sequence labels and R
  // raw features.
  std::string checkModelSize(double S, double L, double R) const;
  // checkModelSize for the layout initModel would build from the data.
  virtual std::string checkModelSizeFor(const DataSet& data) const = 0;
  // Training check of the per-frame toolboxes (crf, ldcrf): the base
  // checks, a state label of 0 or more for every frame, then the model size.
  std::string checkFrameTrainingData(const DataSet& data) const;
  // Creates the six collaborators as the row of the model type says
  // (ToolboxFactory.h), in the order model, generator, engine, gradient,
  // evaluator, optimiser, and takes the row's weight initialisation.
  void wire(const ToolboxType& type, const ToolboxSettings& settings);

  // The training every model type runs. When initialise: the feature
  // scaling (or none) from the data, then for each start the model sized
  // and its weights initialised (initStart) and the optimiser run, keeping
  // the start of the lowest objective; an interrupt ends the starts. Without
  // initialise: one run from the current weights, layout and scaling.
  void trainModel(DataSet& data, bool initialise, const RunSettings& run);
  // Sizes the model and initialises the weights for one start.
  virtual void initStart(DataSet& data);
  // Computes the scaling of the raw features of the data (through the
  // virtual statistics) and stores it in the model.
  virtual void computeFeatureScaling(DataSet& data);
  // Runs the optimiser once and records its figures.
  RunStatistics optimizeOnce(DataSet& data);
  // Hands the entries of run to the parts that use them in this call: the
  // engine's inference mode, the evaluator's and the gradient's thread count
  // and regularisation, the optimiser's progress level.
  void prepareParts(const RunSettings& run);

  void initWeightsFromData(DataSet& data, WeightStart::Kind kind);

  int weightInitType;
  double minRangeWeights;
  double maxRangeWeights;
  // The parts, owned here; the evaluator and the gradient borrow the engine
  // and the generator, so members are destroyed in reverse order of wire
  // (optimiser, evaluator, gradient, engine, generator, model).
  std::unique_ptr<Model> model;
  std::unique_ptr<FeatureGenerator> featureGenerator;
  std::unique_ptr<InferenceEngine> inferenceEngine;
  std::unique_ptr<Gradient> gradient;
  std::unique_ptr<Evaluator> evaluator;
  std::unique_ptr<Optimizer> optimizer;
  const ToolboxType* toolboxType = nullptr;  // the row of wire
  int randomSeed = -1;
  SeededDraws draws;        // the random draws of the weight initialisations
  RunSettings runSettings;  // written by the settings table, read by train and test
  int modelPrecision = MODEL_PRECISION_FIXED2;
  int numRestarts = 1;
  bool featureScaling = false;
  std::vector<double> restartObjectives;
  int bestRestart = -1;
  RunStatistics runStatistics;
};
