// Output files of quorvel-cli: what a replaced file, a link and the FIFO
// relay leave on disk, in a private folder per test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "OutputFile.h"

namespace {

std::string readAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool isLink(const std::string& name) {
  struct stat st;
  return lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Number of entries in the folder.
int entries(const std::string& folder) {
  const std::string command = "ls -A '" + folder + "' | wc -l";
  FILE* p = popen(command.c_str(), "r");
  int n = -1;
  if (p && std::fscanf(p, "%d", &n) != 1) n = -1;
  if (p) pclose(p);
  return n;
}

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/quorvel-cli-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override {
    const std::string command = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string at(const std::string& name) const { return dir + "/" + name; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(at(name), std::ios::binary) << text;
  }
  std::string dir;
};

TEST_F(OutputFileTest, UnpublishedContentLeavesTheOldFileAndNoTemporary) {
  write("m.txt", "old");
  {
    cli::OutputFile out(at("m.txt"), "model file");
    out.write("new content");
    out.finish();
    EXPECT_EQ(entries(dir), 2);  // the file and its temporary
  }
  EXPECT_EQ(readAll(at("m.txt")), "old");
  EXPECT_EQ(entries(dir), 1);
}

// link0 -> sub/link1 -> ../target: relative contents are read from each
// link's own folder; both links stay links, the target gets the content
// and keeps its permissions.
TEST_F(OutputFileTest, ChainOfRelativeLinksReplacesTheFinalTarget) {
  ASSERT_EQ(mkdir(at("sub").c_str(), 0755), 0);
  write("target", "old");
  ASSERT_EQ(chmod(at("target").c_str(), 0640), 0);
  ASSERT_EQ(symlink("../target", at("sub/link1").c_str()), 0);
  ASSERT_EQ(symlink("sub/link1", at("link0").c_str()), 0);
  cli::OutputFile out(at("link0"), "output file");
  EXPECT_TRUE(out.replaces());
  out.write("new");
  out.publish();
  EXPECT_TRUE(isLink(at("link0")));
  EXPECT_TRUE(isLink(at("sub/link1")));
  EXPECT_EQ(readAll(at("target")), "new");
  struct stat st;
  ASSERT_EQ(stat(at("target").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(dir), 3);  // sub, target, link0
}

TEST_F(OutputFileTest, LinkLoopsAndFoldersAreRefused) {
  ASSERT_EQ(symlink("b", at("a").c_str()), 0);
  ASSERT_EQ(symlink("a", at("b").c_str()), 0);
  ASSERT_EQ(mkdir(at("folder").c_str(), 0755), 0);
  for (const char* name : {"a", "folder"}) {
    try {
      cli::OutputFile out(at(name), "output file");
      ADD_FAILURE() << name << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(at(name)), std::string::npos) << e.what();
    }
  }
}

// The relay copies what a writer that opens the name itself writes (here
// far more than a FIFO holds at once) and publishes it whole.
TEST_F(OutputFileTest, RelayCopiesEverythingTheWriterWrites) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += std::to_string(i) + "\n";
  cli::OutputFile out(at("out.txt"), "output file");
  {
    cli::OutputRelay relay(out);
    {
      std::ofstream writer(relay.name(), std::ios::out | std::ios::trunc);
      ASSERT_TRUE(writer.is_open());
      writer << text;
    }
    EXPECT_EQ(relay.end(), text.size());
  }
  out.publish();
  EXPECT_EQ(readAll(at("out.txt")), text);
}

// A writer that never opens the FIFO: the relay ends with nothing copied
// and removes its FIFO and folder.
TEST_F(OutputFileTest, RelayWithoutWriterEndsEmptyAndCleansUp) {
  cli::OutputFile out(at("out.txt"), "output file");
  std::string folder;
  {
    cli::OutputRelay relay(out);
    folder = relay.name().substr(0, relay.name().rfind('/'));
    EXPECT_EQ(relay.end(), 0u);
  }
  struct stat st;
  EXPECT_NE(stat(folder.c_str(), &st), 0);
}

}  // namespace
