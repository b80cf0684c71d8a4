// The packer and the player, as a demo maker uses them: real binaries, real files,
// GNU tar as the judge of the tar image.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "data/archive.h"
#include "tests/support/testsupport.h"

namespace bw {
namespace {

namespace fs = std::filesystem;
using test::run_program;
using test::TempDir;
using test::write_file;

const std::string kPack = BW_PACK;
const std::string kPlayer = BW_PLAYER;
constexpr int kNoData = 255;  // the player's -1 as an exit status

void make_demo_folder(const fs::path& root) {
  write_file(root / "main.js", std::string("print(\"hello\\n\");\n"));
  write_file(root / "img/logo.ppm", test::random_bytes(5000, 1));
  write_file(root / "img/deep/x.txt", std::string("deep"));
  write_file(root / "empty", std::string());
  write_file(root / "music.wav", Bytes(40000, 0));
}

TEST(Pack, TarImageIsWhatGnuTarExtracts) {
  TempDir dir;
  make_demo_folder(dir / "demo");
  for (const char* level : {"1", "2"}) {
    const std::string out = (dir / (std::string("data") + level + ".tar.6p")).string();
    auto r = run_program(kPack, {"--level", level, "-o", out, (dir / "demo").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    const Bytes tar = unpack_archive(test::read_file(out));
    ASSERT_FALSE(tar.empty());
    write_file(dir / "image.tar", tar);
    auto list = run_program("/bin/tar", {"-tf", (dir / "image.tar").string()});
    ASSERT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(list.out, "empty\nimg/deep/x.txt\nimg/logo.ppm\nmain.js\nmusic.wav\n");

    fs::remove_all(dir / "x");
    fs::create_directories(dir / "x");
    auto x = run_program("/bin/tar", {"-xf", (dir / "image.tar").string(), "-C", (dir / "x").string()});
    ASSERT_EQ(x.exit_code, 0) << x.err;
    auto diff = run_program("/usr/bin/diff", {"-r", (dir / "demo").string(), (dir / "x").string()});
    EXPECT_EQ(diff.exit_code, 0) << diff.out;
  }
}

// The player finds the packed demo in every form a demo maker ships.
TEST(Pack, PlayerFindsEveryForm) {
  TempDir dir;
  make_demo_folder(dir / "src");
  const std::string src = (dir / "src").string();

  // data.tar.6p beside the player's location
  fs::create_directories(dir / "a");
  ASSERT_EQ(run_program(kPack, {"-o", (dir / "a/data.tar.6p").string(), src}).exit_code, 0);
  EXPECT_EQ(run_program(kPlayer, {dir.slash() + "a/"}).exit_code, 0);

  // appended to a copy of the player, started by its full path with no argument
  const std::string demo = (dir / "demo-exe").string();
  auto r = run_program(kPack, {"--exe", kPlayer, "-o", demo, src});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  struct stat st;
  ASSERT_EQ(stat(demo.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR) << "the demo executable keeps the run bit";
  auto played = run_program(demo, {});
  EXPECT_EQ(played.exit_code, 0) << played.out;
  EXPECT_EQ(played.out.find("could not get demo data"), std::string::npos);

  // the same, named with ".exe" and found through the location without it
  fs::copy_file(demo, dir / "b.exe");
  EXPECT_EQ(run_program(kPlayer, {(dir / "b").string()}).exit_code, 0);

  // as data.tar (the tar image alone) and as a folder
  fs::create_directories(dir / "c");
  write_file(dir / "c/data.tar", unpack_archive(test::read_file(dir / "a/data.tar.6p")));
  EXPECT_EQ(run_program(kPlayer, {dir.slash() + "c/"}).exit_code, 0);
  fs::create_directories(dir / "d");
  fs::copy(dir / "src", dir / "d/data", fs::copy_options::recursive);
  EXPECT_EQ(run_program(kPlayer, {dir.slash() + "d/"}).exit_code, 0);

  // nothing anywhere
  fs::create_directories(dir / "e");
  auto none = run_program(kPlayer, {dir.slash() + "e/"});
  EXPECT_EQ(none.exit_code, kNoData);
  EXPECT_EQ(none.out, "could not get demo data.\n");
}

TEST(Pack, TinyDemoIsPaddedToALengthThePlayerExamines) {
  TempDir dir;
  write_file(dir / "src/main.js", std::string(""));
  const std::string out = (dir / "data.tar.6p").string();
  ASSERT_EQ(run_program(kPack, {"-o", out, (dir / "src").string()}).exit_code, 0);
  const Bytes packed = test::read_file(out);
  EXPECT_GT(packed.size(), kPackMinRejectedSize);
  EXPECT_FALSE(unpack_archive(packed).empty());
}

TEST(Pack, RefusesWhatItCannotPackAndLeavesNoOutput) {
  TempDir dir;
  make_demo_folder(dir / "src");
  const std::string out = (dir / "out.6p").string();
  write_file(dir / "src" / std::string(101, 'n'), std::string("long"));
  auto r = run_program(kPack, {"-o", out, (dir / "src").string()});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("longer than 100 bytes"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out));
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".out.6p"), std::string::npos) << "temporary file left behind";

  struct Case {
    std::vector<std::string> args;
    const char* error;
  } bad[] = {
      {{"-o", out}, "usage"},
      {{"--level", "3", "-o", out, (dir / "src").string()}, "--level must be 1 or 2"},
      {{"--bogus", "-o", out, (dir / "src").string()}, "unknown option"},
      {{"-o", out, (dir / "missing").string()}, "not a folder"},
      {{"--exe", (dir / "nothing").string(), "-o", out, (dir / "src").string()}, "cannot read the player"},
      {{"-o", (dir / "no/such/dir/out").string(), (dir / "src").string()}, "cannot"},
  };
  fs::remove(dir / "src" / std::string(101, 'n'));
  for (const Case& c : bad) {
    auto b = run_program(kPack, c.args);
    EXPECT_NE(b.exit_code, 0) << c.error;
    EXPECT_NE(b.err.find(c.error), std::string::npos) << b.err;
  }
  EXPECT_FALSE(fs::exists(out));
}

TEST(Pack, SkipsOtherFileTypesWithAWarning) {
  TempDir dir;
  make_demo_folder(dir / "src");
  fs::create_symlink(dir / "src/main.js", dir / "src/link.js");
  const std::string out = (dir / "data.tar.6p").string();
  auto r = run_program(kPack, {"-o", out, (dir / "src").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("warning: skipped link.js"), std::string::npos) << r.err;
  std::map<std::string, Bytes> entries;
  ASSERT_TRUE(read_tar_entries(unpack_archive(test::read_file(out)), entries));
  EXPECT_EQ(entries.count("link.js"), 0u);
  EXPECT_EQ(entries.size(), 5u);
}

TEST(Pack, Help) {
  auto r = run_program(kPack, {"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("usage: brindlewick-pack"), std::string::npos);
}

}  // namespace
}  // namespace bw
