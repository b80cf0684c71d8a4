// The packer and the player, as a demo maker uses them: real binaries, real files,
// GNU tar as the judge of the tar image.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "cpu/sanitizer.h"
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

// The entries of the packed archive at `path` (none when it does not unpack).
std::map<std::string, Bytes> packed_entries(const fs::path& path) {
  std::map<std::string, Bytes> entries;
  EXPECT_TRUE(read_tar_entries(unpack_archive(test::read_file(path)), entries)) << path;
  return entries;
}

// Every path under `root`, sorted: a snapshot to show that a refused run wrote nothing.
std::vector<std::string> tree_listing(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root)) names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  return names;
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
    auto x = run_program("/bin/tar",
                         {"-xf", (dir / "image.tar").string(), "-C", (dir / "x").string()});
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
    EXPECT_EQ(e.path().filename().string().find(".out.6p"), std::string::npos)
        << "temporary file left behind";

  // Each refusal comes before any work ("packing ..." never shows) and leaves the
  // scratch folder as it was.
  write_file(dir / "no-main/intro.js", std::string("print(1);"));
  fs::create_directories(dir / "a-folder");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } bad[] = {
      {{"-o", out}, "usage"},
      {{"--level", "3", "-o", out, (dir / "src").string()}, "--level must be 1 or 2"},
      {{"--bogus", "-o", out, (dir / "src").string()}, "unknown option"},
      {{"-o", out, (dir / "missing").string()}, "not a folder"},
      {{"-o", out, (dir / "no-main").string()}, "has no main.js at its top"},
      {{"--exe", (dir / "nothing").string(), "-o", out, (dir / "src").string()},
       "cannot read the player"},
      {{"--exe", "/bin/ls", "-o", out, (dir / "src").string()},
       "/bin/ls is not a brindlewick player"},
      {{"--exe", kPack, "-o", out, (dir / "src").string()}, "is not a brindlewick player"},
      {{"-o", (dir / "no/such/dir/out").string(), (dir / "src").string()},
       "the folder " + (dir / "no/such/dir").string() + " does not exist"},
      {{"-o", (dir / "a-folder").string(), (dir / "src").string()}, "it is a folder"},
  };
  fs::remove(dir / "src" / std::string(101, 'n'));
  auto listing = [&] { return tree_listing(dir.path()); };
  const auto before = listing();
  for (const Case& c : bad) {
    auto b = run_program(kPack, c.args);
    EXPECT_NE(b.exit_code, 0) << c.error;
    EXPECT_NE(b.err.find(c.error), std::string::npos) << b.err;
    EXPECT_EQ(b.err.find("packing"), std::string::npos) << b.err;
  }
  EXPECT_EQ(listing(), before);
}

// --web writes a whole site: the web player's files as they are, the same archive as
// a plain pack, and the note for hosts. A second run replaces an earlier site; a folder
// with anything else in it, a player folder that lacks a file, and a site inside the
// demo's folder are refused with nothing written.
TEST(Pack, WebSiteIsWrittenWholeAndReplacesOnlyAnEarlierSite) {
  TempDir dir;
  make_demo_folder(dir / "demo");
  const std::vector<std::string> player_files = {"index.html",
                                                 "brindlewick-web.js",
                                                 "brindlewick-audio.js",
                                                 "brindlewick.js",
                                                 "brindlewick.wasm",
                                                 "brindlewick.worker.js",
                                                 "brindlewick-single.js",
                                                 "brindlewick-single.wasm"};
  for (const auto& name : player_files) write_file(dir / "player" / name, "file " + name);
  const std::string demo = (dir / "demo").string(), player = (dir / "player").string();
  const std::string site = (dir / "site").string();

  auto r = run_program(kPack, {"--level", "1", "-o", (dir / "plain.6p").string(), demo});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (int round = 0; round < 2; ++round) {
    if (round == 1) write_file(dir / "demo" / "main.js", std::string("print(2);\n"));
    r = run_program(kPack, {"--level", "1", "--web", "--web-player", player, "-o", site, demo});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(site)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    std::vector<std::string> want = player_files;
    want.push_back("HOSTING.txt");
    want.push_back("data.tar.6p");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
    for (const auto& name : player_files)
      EXPECT_EQ(test::read_file(dir / "site" / name), test::to_bytes("file " + name)) << name;
    const auto entries = packed_entries(dir / "site" / "data.tar.6p");
    EXPECT_EQ(entries.at("main.js"),
              test::to_bytes(round == 0 ? "print(\"hello\\n\");\n" : "print(2);\n"));
    if (round == 0) {
      EXPECT_EQ(test::read_file(dir / "site" / "data.tar.6p"), test::read_file(dir / "plain.6p"));
    }
    const Bytes note = test::read_file(dir / "site" / "HOSTING.txt");
    const std::string text(note.begin(), note.end());
    EXPECT_NE(text.find("Cross-Origin-Opener-Policy: same-origin"), std::string::npos);
    EXPECT_NE(text.find("Cross-Origin-Embedder-Policy: require-corp"), std::string::npos);
  }

  write_file(dir / "other" / "notes.txt", std::string("mine"));
  fs::remove(dir / "player" / "brindlewick.worker.js");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } bad[] = {
      {{"--web", "--web-player", player, "-o", site, demo},
       (dir / "player" / "brindlewick.worker.js").string() + " is missing"},
      {{"--web", "--web-player", (dir / "none").string(), "-o", site, demo}, "does not exist"},
      {{"--web", "--exe", kPlayer, "-o", site, demo}, "--web and --exe"},
      {{"--web-player", player, "-o", site, demo}, "--web-player goes with --web"},
  };
  auto listing = [&] { return tree_listing(dir.path()); };
  const auto before = listing();
  for (const Case& c : bad) {
    auto b = run_program(kPack, c.args);
    EXPECT_EQ(b.exit_code, 1) << c.error;
    EXPECT_NE(b.err.find(c.error), std::string::npos) << b.err;
  }
  EXPECT_EQ(listing(), before);

  // With a complete player: a folder of other files, and a site inside the demo.
  write_file(dir / "player" / "brindlewick.worker.js", std::string("w"));
  const auto before2 = listing();
  r = run_program(kPack, {"--web", "--web-player", player, "-o", (dir / "other").string(), demo});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("holds other files"), std::string::npos) << r.err;
  r = run_program(kPack,
                  {"--web", "--web-player", player, "-o", (dir / "demo" / "web").string(), demo});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("inside the demo folder"), std::string::npos) << r.err;
  EXPECT_EQ(listing(), before2);
}

// Output written inside the packed folder is left out of the next pack, whatever its
// name; an archive written beside a folder named data is said to play instead of it.
TEST(Pack, NeverPacksItsOwnOutputAndWarnsOfAnArchiveBesideData) {
  TempDir dir;
  make_demo_folder(dir / "data");
  const std::string inside = (dir / "data/demo.bin").string();
  ASSERT_EQ(run_program(kPack, {"-o", inside, (dir / "data").string()}).exit_code, 0);
  auto again = run_program(kPack, {"-o", inside, (dir / "data").string()});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.err.find("warning: skipped demo.bin: it is the output being written"),
            std::string::npos)
      << again.err;
  const auto entries = packed_entries(inside);
  EXPECT_EQ(entries.count("demo.bin"), 0u);
  EXPECT_EQ(entries.size(), 5u);

  fs::remove(inside);
  auto beside = run_program(kPack, {"-o", (dir / "data.tar.6p").string(), dir.slash() + "data/"});
  ASSERT_EQ(beside.exit_code, 0) << beside.err;
  EXPECT_NE(beside.err.find("data.tar.6p lies beside the folder " + dir.slash() +
                            "data/ and will play instead of it"),
            std::string::npos)
      << beside.err;
  auto elsewhere = run_program(kPack, {"-o", (dir / "demo.6p").string(), (dir / "data").string()});
  ASSERT_EQ(elsewhere.exit_code, 0) << elsewhere.err;
  EXPECT_EQ(elsewhere.err.find("warning"), std::string::npos) << elsewhere.err;
}

// Demo executables are built from the stripped player: a few hundred KB rather than
// the ten MB of the player with its debugging data, and it plays the same.
TEST(Pack, StrippedPlayerMakesSmallDemoExecutables) {
  const std::string stripped = std::string(BW_BINARY_DIR) + "/app/brindlewick-packed";
  const std::string full = std::string(BW_BINARY_DIR) + "/app/brindlewick";
  ASSERT_TRUE(fs::exists(stripped));
  EXPECT_LT(fs::file_size(stripped), fs::file_size(full));
#if !BW_ASAN  // a sanitizer build's code alone is several MB
  EXPECT_LT(2 * fs::file_size(stripped), fs::file_size(full));
  EXPECT_LT(fs::file_size(stripped), 4u << 20);
#endif
  TempDir dir;
  make_demo_folder(dir / "src");
  const std::string demo = (dir / "demo").string();
  auto r = run_program(kPack, {"--exe", stripped, "-o", demo, (dir / "src").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto played = run_program(demo, {});
  EXPECT_EQ(played.exit_code, 0);
  EXPECT_EQ(played.out, "hello\n");
}

TEST(Pack, SkipsOtherFileTypesWithAWarning) {
  TempDir dir;
  make_demo_folder(dir / "src");
  fs::create_symlink(dir / "src/main.js", dir / "src/link.js");
  const std::string out = (dir / "data.tar.6p").string();
  auto r = run_program(kPack, {"-o", out, (dir / "src").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("warning: skipped link.js"), std::string::npos) << r.err;
  const auto entries = packed_entries(out);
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
