/*
 * Checks small helpers for rates, thread names, text, modulo and paths against fixed inputs and
 * expected results. Most tests call a function directly. The thread name is read back inside a
 * short-lived worker, and the file lookups run on a folder tree that a fixture builds on disk
 * before the test and removes after it. The tests share no state, so their order doesn't matter.
 */
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/helpers.hpp"
#include "util/paths.hpp"
#include "util/rate_estimator.hpp"
#include "util/thread_name.hpp"

namespace {

TEST(RateEstimator, NeedsTwoStampsAndAPositiveSpan) {
  util::RateEstimator estimator(15);
  EXPECT_EQ(estimator.rate(), 0.0f);
  estimator.add(1.0);
  EXPECT_EQ(estimator.rate(), 0.0f);
  estimator.add(1.0);
  EXPECT_EQ(estimator.rate(), 0.0f);
  // The stamps are now 1.0, 1.0 and 0.5, a span of -0.5, which must give 0 and not a negative
  // rate.
  estimator.add(0.5);  // newest older than oldest
  EXPECT_EQ(estimator.rate(), 0.0f);
}

TEST(RateEstimator, MeasuresOverTheLastStampsOnly) {
  util::RateEstimator estimator(15);
  // Fifteen stamps from 0.0 to 1.4 enclose 14 intervals, so the rate is 14 / 1.4 = 10.
  for (int i = 0; i < 15; ++i) estimator.add(0.1 * i);
  EXPECT_FLOAT_EQ(estimator.rate(), 10.0f);
  estimator.add(1.5);  // overwrites 0.0
  EXPECT_FLOAT_EQ(estimator.rate(), static_cast<float>(14 / (1.5 - 0.1)));
  // Slowing down to 2 Hz: after a full window only the new rate counts.
  for (int i = 1; i <= 15; ++i) estimator.add(1.5 + 0.5 * i);
  // The window now holds 2.0 to 9.0, which is 14 intervals over 7 seconds.
  EXPECT_FLOAT_EQ(estimator.rate(), 2.0f);
}

std::string nameOfThreadAfterSetting(const std::string &role) {
  std::string name;
  // The name is set on a separate thread so that the test runner's own thread keeps its name.
  std::thread worker([&] {
    util::setThreadName(role);
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
    name = buffer;
  });
  // The worker writes name through a reference, so it may be read only after the join.
  worker.join();
  return name;
}

TEST(SetThreadName, PrefixesAndCutsToTheSystemLimit) {
  EXPECT_EQ(nameOfThreadAfterSetting("ProcQueue"), "vioProcQueue");
  EXPECT_EQ(nameOfThreadAfterSetting("RecJSONL"), "vioRecJSONL");
  // Linux allows 16 bytes including the closing null, so 12 characters of the role fit after the
  // three of the prefix.
  EXPECT_EQ(nameOfThreadAfterSetting("abcdefghijklmnopqrst"), "vioabcdefghijkl");
}

TEST(ToUpper, ChangesOnlyAsciiLetters) {
  EXPECT_EQ(util::toUpper("gap"), "GAP");
  EXPECT_EQ(util::toUpper("cw90-x_y.Z!"), "CW90-X_Y.Z!");
  // Bytes above 127 (here UTF-8 for a-umlaut) stay as they are.
  EXPECT_EQ(util::toUpper("g\xc3\xa4p"), "G\xc3\xa4P");
  // The explicit length keeps the characters after the embedded null in the comparison.
  EXPECT_EQ(util::toUpper(std::string("a\0b", 3)), std::string("A\0B", 3));
}

TEST(ListChoices, JoinsTheLastTwoWithOr) {
  EXPECT_EQ(util::listChoices({}), "");
  EXPECT_EQ(util::listChoices({"GAP"}), "GAP");
  EXPECT_EQ(util::listChoices({"NONE", "LENGTH"}), "NONE or LENGTH");
  EXPECT_EQ(util::listChoices({"NONE", "CW90", "CW180", "CW270"}), "NONE, CW90, CW180 or CW270");
}

TEST(PositiveModulo, ResultLiesInZeroToDivisor) {
  struct Case {
    int a, b, expected;
  };
  // In C++ -11 % 4 is -3, so 4 must be added to reach 1, whereas -5 % 5 is already 0 and must not
  // become 5.
  for (const Case &c :
       {Case{-1, 5, 4}, Case{7, 5, 2}, Case{-5, 5, 0}, Case{0, 3, 0}, Case{-11, 4, 1}}) {
    EXPECT_EQ(util::positiveModulo(c.a, c.b), c.expected) << c.a << " mod " << c.b;
  }
  EXPECT_THROW(util::positiveModulo(3, 0), std::invalid_argument);
}

TEST(Paths, StringFunctions) {
  EXPECT_EQ(util::stripExtension("a.json"), "a");
  EXPECT_EQ(util::stripExtension("a.tar.gz"), "a.tar");
  EXPECT_EQ(util::stripExtension("archive.backup"), "archive.backup");
  // The only dot belongs to the folder name, so there is no extension to cut.
  EXPECT_EQ(util::stripExtension("conf.d/settings"), "conf.d/settings");
  EXPECT_EQ(util::stripExtension("noDot"), "noDot");
  EXPECT_EQ(util::parentPath("a/b/c.txt"), "a/b");
  EXPECT_EQ(util::parentPath("c.txt"), "c.txt");
  EXPECT_EQ(util::stripTrailingSlash("a/b//"), "a/b/");
  EXPECT_EQ(util::stripTrailingSlash(""), "");
  EXPECT_EQ(util::joinPath("a/", "b"), "a/b");
  EXPECT_EQ(util::joinPath("a", "b"), "a/b");
}

class FileTree : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, which needs a writable array and not a string
    // literal.
    char pattern[] = "/tmp/quilvane_paths_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    for (const char *folder : {"/a", "/a/b", "/a/b/c"}) {
      ASSERT_EQ(mkdir((root + folder).c_str(), 0700), 0);
    }
    std::ofstream(root + "/a/f.json") << "{\"x\": \"1\"}";
  }
  void TearDown() override {
    // rmdir removes only empty folders, so the file goes first and then the folders from the
    // deepest up to the root.
    unlink((root + "/a/f.json").c_str());
    for (const char *folder : {"/a/b/c", "/a/b", "/a", ""}) rmdir((root + folder).c_str());
  }
  std::string root;
};

TEST_F(FileTree, ReadsAndFindsFilesUpwards) {
  EXPECT_EQ(util::readFile(root + "/a/f.json"), "{\"x\": \"1\"}");
  EXPECT_EQ(util::readFile(root + "/missing"), "");
  EXPECT_TRUE(util::fileExists(root + "/a/f.json"));
  EXPECT_FALSE(util::fileExists(root + "/a/b/f.json"));
  EXPECT_EQ(util::findFileUpwards(root + "/a/f.json", 0), root + "/a/f.json");
  // Two steps up from a/b/c reach a, where the file lies; one step ends in a/b and finds nothing.
  EXPECT_EQ(util::findFileUpwards(root + "/a/b/c/f.json", 2), root + "/a/f.json");
  EXPECT_EQ(util::findFileUpwards(root + "/a/b/c/f.json", 1), "");
  EXPECT_EQ(util::findFileUpwards(root + "/a/b/c/g.json", 9), "");
}

}  // namespace
