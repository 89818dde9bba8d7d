// A toolbox of any model type whose data set is this process's share of the
// training data. The layout comes from the sizes agreed by all processes
// (a one-frame sizing set carries them), the data statistics of the
// data-dependent initialisations are summed across processes in the fixed
// block order, and the weights start from rank 0's.
#pragma once

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "Cluster.h"
#include "data/DataSet.h"
#include "features/FeatureGenerator.h"
#include "model/Model.h"
#include "objectives/Objective.h"

namespace cli {

template <class Base>
class ClusterToolbox : public Base {
 public:
  // localShare: this process's sequences; sizingSet: one sequence with the
  // global number of raw features, largest state label and largest sequence
  // label (filled before training). Both are borrowed.
  template <class... Args>
  ClusterToolbox(Cluster& cluster, DataSet* localShare, DataSet* sizingSet, Args... args)
      : Base(args...), cluster(cluster), local(localShare), sizing(sizingSet) {}

  // One start of a training (Toolbox::trainModel runs it for every start,
  // on every process in step): the layout from the agreed sizes, then the
  // weights drawn on rank 0 and broadcast.
  void initStart(DataSet&) override {
    Base::initModel(*sizing);
    // Gradient and value per block; the same verdict on every process.
    const long long F = this->featureGenerator->getNumberOfFeatures(ALL_FEATURE_TYPES, -1);
    const std::string problem = cluster.exchangeProblem(F + 1);
    if (!problem.empty()) throw SharedFailure(problem);  // the same verdict everywhere
    this->initWeights(*sizing);                          // statistics below come from the shares
    Vector<double>* w = this->model->getWeights(-1);
    std::vector<double> values(w ? w->getValues() : nullptr,
                               w ? w->getValues() + w->getLength() : nullptr);
    cluster.broadcast(values);
    Vector<double> start(static_cast<int>(values.size()), 0.0);
    std::copy(values.begin(), values.end(), start.getValues());
    this->model->setWeights(&start);
  }

  // The scaling from the statistics of all shares; the number of raw
  // features from the agreed sizes (a share may be empty).
  void computeFeatureScaling(DataSet&) override { Base::computeFeatureScaling(*sizing); }

  void calculateGlobalMean(DataSet&, Vector<double>& mean) override {
    const int R = mean.getLength();
    std::vector<double> total = blockSums(R, [&](const Matrix<double>& x, int t, double* s) {
      for (int k = 0; k < std::min(R, x.getHeight()); ++k) s[k] += x(k, t);
    });
    frames = total[static_cast<size_t>(R)];
    const double scale = 1.0 / frames;
    for (int k = 0; k < R; ++k) mean[k] = total[static_cast<size_t>(k)] * scale;
  }

  void calculateGlobalMeanAndStd(DataSet& data, Vector<double>& mean,
                                 Vector<double>& stdDev) override {
    calculateGlobalMean(data, mean);
    const int R = mean.getLength();
    std::vector<double> total = blockSums(R, [&](const Matrix<double>& x, int t, double* s) {
      for (int k = 0; k < std::min(R, x.getHeight()); ++k) {
        const double d = x(k, t) - mean[k];
        s[k] += d * d;
      }
    });
    stdDev.create(R);
    const double scale = 1.0 / frames;
    for (int k = 0; k < R; ++k) stdDev[k] = std::sqrt(total[static_cast<size_t>(k)] * scale);
  }

 private:
  // Per block of kSumBlock sequences of the share: R sums (frames in order)
  // and the frame count; combined across processes and added in block order.
  template <class AddFrame>
  std::vector<double> blockSums(int R, AddFrame addFrame) {
    const int width = R + 1;
    const int n = local ? local->size() : 0;
    const int nBlocks = (n + kSumBlock - 1) / kSumBlock;
    std::vector<double> blocks(static_cast<size_t>(nBlocks) * width, 0.0), all;
    for (int b = 0; b < nBlocks; ++b) {
      double* s = blocks.data() + static_cast<size_t>(b) * width;
      for (int i = b * kSumBlock; i < std::min(n, (b + 1) * kSumBlock); ++i) {
        const Matrix<double>* x = local->at(i)->getPrecomputedFeatures();
        if (!x) continue;
        for (int t = 0; t < x->getWidth(); ++t) addFrame(*x, t, s);
        s[R] += x->getWidth();
      }
    }
    std::vector<double> total(static_cast<size_t>(width), 0.0);
    PartialSumExchange* ex = cluster.exchange();
    if (ex)
      ex->exchange(blocks, width, all);
    else
      all = blocks;
    for (size_t b = 0; b + width <= all.size(); b += width)
      for (int k = 0; k < width; ++k) total[static_cast<size_t>(k)] += all[b + k];
    return total;
  }

  Cluster& cluster;
  DataSet* local;
  DataSet* sizing;
  double frames = 0.0;
};

}  // namespace cli
