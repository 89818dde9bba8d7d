// Output files written through a temporary name: complete files replace
// the old ones, failures leave them and say why, devices and links stay.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "data/SafeFile.h"
#include "data/TextFile.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder for the test; removed afterwards.
struct Folder {
  std::string path;
  Folder() {
    std::string t = (fs::temp_directory_path() / "safe_file_XXXXXX").string();
    path = mkdtemp(&t[0]) ? t : std::string();
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  // The names in the folder, sorted, as one text.
  std::string listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    std::string all;
    for (const auto& n : names) all += n + " ";
    return all;
  }
};

std::string readAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeAll(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

// saveTextFile with a writer that writes `text` and reports `result`.
int save(const std::string& name, const std::string& text, int result = 0) {
  return saveTextFile(name.c_str(), "model file", [&](std::ostream& out) {
    out << text;
    return result;
  });
}

}  // namespace

TEST(SafeFile, ReplacesARegularFileKeepingItsModeAndLeavesNoTemporary) {
  Folder d;
  const std::string f = d / "m.txt";
  writeAll(f, "old\n");
  chmod(f.c_str(), 0640);
  EXPECT_EQ(save(f, "new\n"), 0);
  EXPECT_EQ(readAll(f), "new\n");
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(d.listing(), "m.txt ");
  // A new file gets the mode of a plain creation.
  EXPECT_EQ(save(d / "fresh.txt", "x"), 0);
  const mode_t mask = umask(0);
  umask(mask);
  ASSERT_EQ(stat((d / "fresh.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

TEST(SafeFile, FailuresLeaveTheOldFileAndSayWhy) {
  Folder d;
  const std::string f = d / "m.txt";
  writeAll(f, "old\n");
  // The writer reports a failure half-way: nothing replaced, nothing left over.
  EXPECT_EQ(save(f, "half", 1), 1);
  EXPECT_EQ(readAll(f), "old\n");
  EXPECT_EQ(d.listing(), "m.txt ");

  struct Case {
    std::string target, problem;
  } cases[] = {
      {d / "no/such/folder/m.txt", "Cannot create the model file '" + (d / "no/such/folder/m.txt") +
                                       "': No such file or directory"},
      {"/dev/full", "Cannot write the model file '/dev/full': No space left on device"},
      {"", "Cannot create the model file '': No such file or directory"},
      {d.path, "Cannot open the model file '" + d.path + "': Is a directory"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<SafeFile> file(new SafeFile("model file"));
    if (file->open(c.target, false)) file->stream() << std::string(100000, 'x');
    EXPECT_EQ(SafeFileBatch::complete(std::move(file)), c.problem) << c.target;
  }
  EXPECT_EQ(d.listing(), "m.txt ");
}

TEST(SafeFile, DevicesAreWrittenThroughAndLinksKept) {
  Folder d;
  EXPECT_EQ(save("/dev/null", "anything\n"), 0);
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  // A link (relative, through a second link) is followed: the file it
  // ends at is replaced beside itself and both links remain.
  fs::create_directory(d / "real");
  writeAll(d / "real/m.txt", "old\n");
  fs::create_symlink("real/m.txt", d / "first");
  fs::create_symlink("first", d / "second");
  EXPECT_EQ(save(d / "second", "new\n"), 0);
  EXPECT_TRUE(fs::is_symlink(d / "first"));
  EXPECT_TRUE(fs::is_symlink(d / "second"));
  EXPECT_EQ(readAll(d / "real/m.txt"), "new\n");
  EXPECT_EQ(d.listing(), "first real second ");
  // A dangling link creates the file it names.
  fs::create_symlink("real/later.txt", d / "dangling");
  EXPECT_EQ(save(d / "dangling", "later\n"), 0);
  EXPECT_TRUE(fs::is_symlink(d / "dangling"));
  EXPECT_EQ(readAll(d / "real/later.txt"), "later\n");
}

TEST(SafeFile, AppendKeepsTheOldContentBeforeTheNew) {
  Folder d;
  const std::string f = d / "stats.txt";
  for (const char* text : {"one\n", "two\n"}) {
    std::unique_ptr<SafeFile> file(new SafeFile("statistics file"));
    ASSERT_TRUE(file->open(f, true));
    file->stream() << text;
    EXPECT_EQ(SafeFileBatch::complete(std::move(file)), "");
  }
  EXPECT_EQ(readAll(f), "one\ntwo\n");
  // A failed append leaves the old content.
  {
    std::unique_ptr<SafeFile> file(new SafeFile("statistics file"));
    ASSERT_TRUE(file->open(f, true));
    file->stream() << "three\n";
    file->stream().setstate(std::ios::badbit);
    EXPECT_EQ(SafeFileBatch::complete(std::move(file)),
              "Cannot write the statistics file '" + f + "'");
  }
  EXPECT_EQ(readAll(f), "one\ntwo\n");
}

TEST(SafeFile, ABatchReplacesAllFilesOrNone) {
  Folder d;
  const std::string a = d / "a.txt", b = d / "b.txt";
  writeAll(a, "old a\n");
  writeAll(b, "old b\n");
  {
    SafeFileBatch batch;
    EXPECT_EQ(save(a, "new a\n"), 0);
    EXPECT_EQ(readAll(a), "old a\n");  // waits for the batch
    EXPECT_EQ(save(b, "new b\n", 1), 1);
    EXPECT_EQ(batch.commit(), "Cannot write the model file '" + b + "'");
  }
  EXPECT_EQ(readAll(a), "old a\n");
  EXPECT_EQ(readAll(b), "old b\n");
  EXPECT_EQ(d.listing(), "a.txt b.txt ");
  {
    SafeFileBatch batch;
    EXPECT_EQ(save(a, "new a\n"), 0);
    EXPECT_EQ(save(b, "new b\n"), 0);
    EXPECT_EQ(batch.commit(), "");
  }
  EXPECT_EQ(readAll(a), "new a\n");
  EXPECT_EQ(readAll(b), "new b\n");
  // A batch dropped without commit replaces nothing.
  {
    SafeFileBatch batch;
    EXPECT_EQ(save(a, "dropped\n"), 0);
  }
  EXPECT_EQ(readAll(a), "new a\n");
  EXPECT_EQ(d.listing(), "a.txt b.txt ");
}

TEST(SafeFile, SameOutputFile) {
  Folder d;
  writeAll(d / "x.txt", "x");
  fs::create_symlink("x.txt", d / "link");
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {d / "x.txt", d / "x.txt", true},   {d / "x.txt", d / "link", true},
      {d / "x.txt", d / "./x.txt", true}, {d / "new.txt", d / "./new.txt", true},
      {d / "x.txt", d / "y.txt", false},  {d / "new.txt", d / "other.txt", false},
      {"/dev/null", "/dev/null", false},  // a device takes both outputs
  };
  for (const Case& c : cases) EXPECT_EQ(sameOutputFile(c.a, c.b), c.same) << c.a << " " << c.b;
}
