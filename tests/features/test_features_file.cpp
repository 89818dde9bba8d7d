// Features file: the id layout of the feature types.
#include <gtest/gtest.h>

#include <sstream>

#include "features/FeatureGenerator.h"
#include "support/sequences.h"

using namespace support;

namespace {

// Walks both type lists in step, so the two generators must have been given the same types in the
// same order. The size check comes first because lb is indexed by la's length; a failed ASSERT
// leaves just this helper, and the calling test goes on.
void expectSameLayout(const FeatureGenerator& a, const FeatureGenerator& b) {
  const auto& la = a.getListFeatureTypes();
  const auto& lb = b.getListFeatureTypes();
  ASSERT_EQ(la.size(), lb.size());
  for (size_t i = 0; i < la.size(); ++i) {
    EXPECT_EQ(la[i]->getIdOffset(-1), lb[i]->getIdOffset(-1));
    EXPECT_EQ(la[i]->getNumberOfFeatures(-1), lb[i]->getNumberOfFeatures(-1));
    // The queries with -1 read the overall numbers, so the per-label offsets and counts are
    // compared separately, entry by entry.
    EXPECT_EQ(entries(*la[i]->getOffsetPerLabel()), entries(*lb[i]->getOffsetPerLabel()));
    EXPECT_EQ(entries(*la[i]->getNbFeaturePerLabel()), entries(*lb[i]->getNbFeaturePerLabel()));
  }
}

}  // namespace

TEST(File, CrfExampleTextAndRoundTrip) {
  // Window 0, 3 states, 4 raw features.
  DataSet data;
  data.push_back(makeSequence({{1, 2, 3, 4}}));
  Model m(3);
  FeatureGenerator gen;
  addCrfTypes(gen);
  gen.initFeatures(data, m);
  // The file starts out empty, so the text read back below can only have come from save.
  const std::string name = writeFile("crf_features.txt", "");
  ASSERT_EQ(gen.save(name.c_str()), 0);
  // Each type writes its offset and count, then two per-label blocks; "0,1" is the header of a
  // block without values. The raw type takes 3 states x 4 features = 12 ids from 0, and the edge
  // type takes 3 x 3 = 9 ids from 12.
  EXPECT_EQ(readFile(name), "0 12\n0,1\n0,1\n12 9\n0,1\n0,1\n");

  FeatureGenerator back;
  // The text holds numbers but no type names, so the types must be added in the same order before
  // loading.
  addCrfTypes(back);
  ASSERT_EQ(back.load(name.c_str()), 0);
  expectSameLayout(gen, back);
}

TEST(File, HcrfLayoutRoundTrip) {
  DataSet data;
  data.push_back(makeSequence({{1, 2}}, {}, 1));
  // Three states and two labels give the counts below: 3 x 2 = 6 for LabelEdge, 3 states x 2 raw
  // features = 6, and 3 x 3 x 2 = 18 for the edges.
  Model m(3, 2);
  FeatureGenerator gen;
  addHcrfTypes(gen);
  gen.initFeatures(data, m);
  std::ostringstream out;
  ASSERT_EQ(gen.write(out), 0);
  // LabelEdge: 6 ids at 0, per-label 0 and 3 each; raw: 6 ids at 6, per-label
  // offsets 3; edge: 18 ids at 12, per-label offsets 9 and 9 ids per label.
  EXPECT_EQ(out.str(),
            "0 6\n2,1\n0\n0\n2,1\n3\n3\n"
            "6 6\n2,1\n3\n3\n2,1\n6\n6\n"
            "12 18\n2,1\n9\n9\n2,1\n9\n9\n");
  FeatureGenerator back;
  addHcrfTypes(back);
  std::istringstream in(out.str());
  ASSERT_EQ(back.read(in), 0);
  expectSameLayout(gen, back);
}

// A file that fails anywhere leaves every type's layout as it was: bad
// sections, and layouts whose ids or sums of counts leave the int range (a
// few dozen bytes announcing 2^30 features per type).
TEST(File, MalformedFilesFailAndChangeNothing) {
  struct Case {
    const char* what;
    const char* text;
  };
  // The generator holds two types, so a complete text has two sections. Several cases spoil just
  // the second one, which shows whether the first was applied too early. The sum cases use 2^30 +
  // 2^30 = 2^31, one more than the largest int.
  const Case cases[] = {
      {"empty", ""},
      {"negative offset", "-4 12\n0,1\n0,1\n12 9\n0,1\n0,1\n"},
      {"absurd count", "0 2000000000\n0,1\n0,1\n12 9\n0,1\n0,1\n"},
      {"absurd block", "0 12\n2000000000,1\n0,1\n12 9\n0,1\n0,1\n"},
      {"two-dimensional block", "0 12\n2,2\n0,0\n0,0\n0,1\n12 9\n0,1\n0,1\n"},
      {"negative per-label value", "0 12\n1,1\n-5\n1,1\n12\n12 9\n0,1\n0,1\n"},
      {
          "second section truncated",
          "0 12\n0,1\n0,1\n12 9\n0,1\n",
      },
      {"garbage after first section", "0 12\n0,1\n0,1\nxyz\n"},
      {"offset and count pass 2^30", "0 12\n0,1\n0,1\n1073741824 1073741824\n0,1\n0,1\n"},
      {"offset and count whose sum leaves 64 bits",
       "6189991899998389838 6189991899998389838\n0,1\n0,1\n0 0\n0,1\n0,1\n"},
      {"counts sum past 2^30", "0 1073741824\n0,1\n0,1\n0 1073741824\n0,1\n0,1\n"},
      {"per-label offset and count pass 2^30",
       "0 12\n1,1\n1073741824\n1,1\n1073741824\n12 9\n0,1\n0,1\n"},
      {"per-label counts sum past 2^30",
       "0 12\n1,1\n0\n1,1\n1073741824\n12 9\n1,1\n0\n1,1\n1073741824\n"},
  };
  for (const Case& c : cases) {
    FeatureGenerator gen;
    addCrfTypes(gen);
    auto& list = gen.getListFeatureTypes();
    // Marker values that none of the texts contain as a pair: a reset to zero or a partly applied
    // file would both show up as a change.
    for (FeatureType* t : list) {
      t->setIdOffset(77, -1);
      t->setNumberOfFeatures(5);
    }
    std::istringstream in(c.text);
    EXPECT_EQ(gen.read(in), 1) << c.what;
    for (FeatureType* t : list) {
      EXPECT_EQ(t->getIdOffset(-1), 77) << c.what;
      EXPECT_EQ(t->getNumberOfFeatures(-1), 5) << c.what;
      // No per-label values were set, so a length other than 0 would mean that a block of the
      // rejected text was kept.
      EXPECT_EQ(t->getOffsetPerLabel()->getLength(), 0) << c.what;
      EXPECT_EQ(t->getNbFeaturePerLabel()->getLength(), 0) << c.what;
    }
  }
  // At the bound itself the layout is taken (and nothing is reserved for it).
  FeatureGenerator gen;
  addCrfTypes(gen);
  // Both limits are met exactly: the second section ends at 1073741823 + 1 = 2^30, and the two
  // counts add up to the same number.
  std::istringstream in("0 1073741823\n0,1\n0,1\n1073741823 1\n0,1\n0,1\n");
  ASSERT_EQ(gen.read(in), 0);
  EXPECT_EQ(gen.getNumberOfFeatures(ALL_FEATURE_TYPES, -1), 1073741824);
}

TEST(File, MissingFileIsReported) {
  FeatureGenerator gen;
  addCrfTypes(gen);
  // The capture ends before save is tried, so the comparison covers the message of load alone.
  testing::internal::CaptureStderr();
  EXPECT_EQ(gen.load("no_such_features_file.txt"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Can't find features definition file: no_such_features_file.txt\n");
  EXPECT_EQ(gen.save("no_such_folder/features.txt"), 1);
}

TEST(File, LayoutCheckAgainstTheModel) {
  DataSet data;
  data.push_back(makeSequence({{1, 2}}, {}, 1));
  Model m(2, 3);
  FeatureGenerator gen;
  addHcrfTypes(gen);
  gen.initFeatures(data, m);
  Vector<double> w;
  // Two states, three labels and two raw features need 2 x 3 = 6, 2 x 2 = 4 and 2 x 2 x 3 = 12
  // weights, 22 together.
  w.create(22);
  m.setWeights(&w);
  EXPECT_EQ(gen.checkLayout(m), 0);
  // A features file from a larger model.
  std::istringstream in(
      "0 6\n3,1\n0\n0\n0\n3,1\n2\n2\n2\n"
      "6 4\n3,1\n2\n2\n2\n3,1\n4\n4\n4\n"
      "10 40\n3,1\n6\n6\n6\n3,1\n4\n4\n4\n");
  // The text is consistent in itself, so read accepts it. Its last section claims 40 ids from 10,
  // up to id 49, while the weights end at id 21; comparing the layout with the model is left to
  // checkLayout.
  ASSERT_EQ(gen.read(in), 0);
  EXPECT_EQ(gen.checkLayout(m), 1);
}
