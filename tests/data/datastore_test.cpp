/*
 * Tests DataStore, which opens demo data from a location by trying its sources in a fixed order
 * and then serves files by name. Each test lays files out in a temporary folder with write_file
 * and the packer's tar and pack helpers, calls open (or open_entries) first, and only then asks
 * get_text, get_file, why_missing, names or holds_empty_file. The main.js text written into each
 * source tells which source the store chose. Messages about the choice, and about refused names,
 * reach the test through the on_note callback, which must be set before open.
 */
#include "data/datastore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"
#include "tools/pack/packer.h"

namespace bw {
namespace {

namespace fs = std::filesystem;
using test::to_bytes;
using test::write_file;

// Builds a tar whose main.js holds the given text, plus a mixed-case entry that
// ArchiveNamesMatchExactly uses to check that archive lookups match names exactly.
Bytes tar_with_main(const std::string& main_js) {
  return pack::make_tar({{"main.js", to_bytes(main_js)}, {"Sub/File.txt", to_bytes("inner")}});
}

// The 0x90 prefix puts player-like bytes in front of the packed tar, so the store must find the
// archive from the file's end rather than its start.
Bytes packed_with_main(const std::string& main_js, std::size_t exe_bytes = 0) {
  Bytes out(exe_bytes, 0x90);  // stands for the player in front of appended data
  const Bytes packed = pack::pack_tar(tar_with_main(main_js), 2);
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

// Changes the working folder for one test.
class InFolder {
 public:
  // The old folder is saved before the change, so the destructor can restore it and later tests
  // still resolve relative paths from the same place.
  explicit InFolder(const fs::path& p) : old_(fs::current_path()) { fs::current_path(p); }
  ~InFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// Every source present at once, then removed one by one from the front of the
// search order: each time the next source must be the one chosen.
TEST(DataStore, SearchesSourcesInOrder) {
  test::TempDir dir;
  const std::string location = (dir / "demo").string();
  // Both the .exe and the extensionless file carry bytes in front of their packed data, in
  // different amounts, so the search is tested on files with appended data.
  write_file(location + ".exe", packed_with_main("exe", 5000));
  write_file(location, packed_with_main("self", 3000));
  write_file(dir / "data.tar.6p", packed_with_main("6p"));
  write_file(dir / "data.tar", tar_with_main("tar"));
  write_file(dir / "data/main.js", std::string("folder"));

  // Each step names the file that won in the step before; removing it must hand the choice to the
  // next source.
  const struct {
    std::string removed_before;
    std::string main_js;
    bool folder_mode;
  } steps[] = {
      {"", "exe", false},           {"demo.exe", "self", false},
      {"demo", "6p", false},        {"data.tar.6p", "tar", false},
      {"data.tar", "folder", true},
  };
  for (const auto& s : steps) {
    // Removals accumulate, so by the last step only the data folder is left.
    if (!s.removed_before.empty()) fs::remove(dir / s.removed_before);
    DataStore store;
    ASSERT_TRUE(store.open(location)) << s.main_js;
    EXPECT_EQ(store.get_text("main.js"), s.main_js);
    EXPECT_EQ(store.folder_mode(), s.folder_mode);
    // base_dir is the location's folder with its separator, and "data/" is added only when the
    // folder is the source.
    EXPECT_EQ(store.base_dir(), dir.slash() + (s.folder_mode ? "data/" : ""));
  }
  fs::remove(dir / "data/main.js");
  DataStore store;
  // With main.js gone, the data folder alone is not a source and open fails.
  EXPECT_FALSE(store.open(location)) << "a data folder without main.js is no source";
}

TEST(DataStore, ChoosesAndCommitsToTheFirstTrailer) {
  test::TempDir dir;
  const std::string location = (dir / "demo").string();
  write_file(dir / "data/main.js", std::string("folder"));
  write_file(dir / "data.tar", tar_with_main("tar"));

  // A damaged file that ends in the magic still wins the search, and fails.
  Bytes damaged = packed_with_main("self", 100);
  // The flipped byte lies near the end, but the final magic stays intact. The file still counts as
  // a packed source, so the store commits to it and fails instead of falling back to data.tar.
  damaged[damaged.size() - 20] ^= 0x55;
  write_file(location, damaged);
  DataStore store;
  EXPECT_FALSE(store.open(location));

  // A file shorter than the magic has no trailer; a folder named like a source is no file.
  write_file(location, std::string("6PC"));
  // Folders carrying source names are not files, so the search moves on to data.tar.
  fs::create_directories(location + ".exe");
  fs::create_directories(dir / "data.tar.6p");
  DataStore store2;
  ASSERT_TRUE(store2.open(location));
  EXPECT_EQ(store2.get_text("main.js"), "tar");
}

TEST(DataStore, FolderMustHoldMainJsAsAFile) {
  test::TempDir dir;
  // main.js as a folder does not make the data folder a source.
  fs::create_directories(dir / "data/main.js");
  DataStore store;
  EXPECT_FALSE(store.open(dir.slash()));
  fs::create_directories(dir / "data.tar");  // a folder named data.tar is not a tar
  EXPECT_FALSE(DataStore().open(dir.slash()));
}

TEST(DataStore, LocationsWithoutTrailingSeparator) {
  test::TempDir dir;
  write_file(dir / "outer/data/main.js", std::string("outer"));
  write_file(dir / "outer/inner/data/main.js", std::string("inner"));
  {
    // A folder named without its trailing "/" is looked for beside, not inside.
    DataStore store;
    // Without a trailing "/", "inner" is treated as a file name, so its parent "outer" is where
    // the data is looked for.
    ASSERT_TRUE(store.open((dir / "outer/inner").string()));
    EXPECT_EQ(store.get_text("main.js"), "outer");
  }
  {
    DataStore store;
    ASSERT_TRUE(store.open((dir / "outer/inner/").string()));
    EXPECT_EQ(store.get_text("main.js"), "inner");
  }
  {
    // No separator at all: the current folder.
    InFolder cwd(dir / "outer");
    DataStore store;
    // A bare name is resolved against the current folder, and base_dir stays relative.
    ASSERT_TRUE(store.open("player"));
    EXPECT_EQ(store.base_dir(), "data/");
    EXPECT_EQ(store.get_text("main.js"), "outer");
  }
}

TEST(DataStore, FolderModeAsksTheDiskOncePerName) {
  test::TempDir dir;
  write_file(dir / "data/main.js", std::string("m"));
  DataStore store;
  ASSERT_TRUE(store.open(dir.slash()));
  // A lookup that misses is remembered. The file created next is not seen, because the disk is
  // asked only once per name.
  EXPECT_TRUE(store.get_file("late.txt").empty());
  write_file(dir / "data/late.txt", std::string("now here"));
  EXPECT_TRUE(store.get_file("late.txt").empty()) << "a missing file stays missing";

  write_file(dir / "data/sub/x.txt", std::string("x"));
  const Bytes& first = store.get_file("sub/x.txt");
  fs::remove(dir / "data/sub/x.txt");
  // The same object comes back after the file is removed, so the bytes are held by the store from
  // the first read.
  EXPECT_EQ(&store.get_file("sub/x.txt"), &first);
  EXPECT_EQ(first, to_bytes("x"));
}

TEST(DataStore, FolderModeStaysInsideTheDataFolder) {
  test::TempDir dir;
  write_file(dir / "data/main.js", std::string("m"));
  write_file(dir / "secret.txt", std::string("outside"));
  write_file(dir / "data/ok..name", std::string("fine"));
  DataStore store;
  ASSERT_TRUE(store.open(dir.slash()));
  // These names try parent steps, absolute paths, and an embedded NUL that would reach main.js if
  // the name were cut at the NUL. The empty name is included too.
  for (const std::string& name :
       std::vector<std::string>{"../secret.txt", "sub/../../secret.txt", "..", "/etc/hostname",
                                (dir / "secret.txt").string(), std::string("main.js\0x", 9), ""}) {
    EXPECT_TRUE(store.get_file(name).empty()) << name;
  }
  EXPECT_EQ(store.get_text("ok..name"), "fine") << "two dots inside a name are no parent step";
  EXPECT_EQ(store.get_text("./main.js"), "m");
}

// A name whose real path leaves the data folder through a symbolic link is refused
// like a name with "..", with a note saying why; links that stay inside still work,
// and so does a data folder that is itself reached through a link.
TEST(DataStore, FolderModeRefusesLinksThatLeaveTheDataFolder) {
  test::TempDir dir;
  write_file(dir / "demo/data/main.js", std::string("m"));
  write_file(dir / "demo/data/real/y.txt", std::string("inside"));
  write_file(dir / "outside/x.txt", std::string("outside"));
  write_file(dir / "secret.txt", std::string("secret"));
  // The link targets are absolute for up and file.txt and relative for inner and alias.txt, so
  // both kinds are checked against the data folder.
  fs::create_directory_symlink(dir / "outside", dir / "demo/data/up");
  fs::create_symlink(dir / "secret.txt", dir / "demo/data/file.txt");
  fs::create_directory_symlink("real", dir / "demo/data/inner");
  fs::create_symlink("real/y.txt", dir / "demo/data/alias.txt");
  // A link to the whole demo folder. Opening through it must not make every inside file look like
  // it lies outside.
  fs::create_directory_symlink(dir / "demo", dir / "linked-demo");

  const struct {
    const char* name;
    const char* text;  // empty: refused
  } cases[] = {
      {"up/x.txt", ""},        {"file.txt", ""},         {"inner/y.txt", "inside"},
      {"alias.txt", "inside"}, {"real/y.txt", "inside"},
  };
  // The same cases run from the direct path and from the linked one.
  for (const std::string& location : {dir.slash() + "demo/", dir.slash() + "linked-demo/"}) {
    std::vector<std::string> notes;
    DataStore store;
    store.on_note = [&](const std::string& n) { notes.push_back(n); };
    ASSERT_TRUE(store.open(location));
    for (const auto& c : cases) {
      EXPECT_EQ(store.get_text(c.name), c.text) << location << c.name;
      EXPECT_EQ(store.get_text(c.name), c.text) << "asked again: " << c.name;
    }
    // Once a note has explained a refusal, why_missing stays silent for that name.
    EXPECT_EQ(store.why_missing("up/x.txt"), "") << "the note has said it: nothing twice";
    EXPECT_EQ(store.why_missing("alias.txt"), "");
    ASSERT_EQ(notes.size(), 2u) << "one note per refused name";
    // The note names the canonical paths of the target and of the data folder, which is how the
    // linked location still compares correctly.
    EXPECT_EQ(notes[0], "refused to read \"up/x.txt\": its real path \"" +
                            fs::canonical(dir / "outside/x.txt").string() +
                            "\" lies outside the data folder \"" +
                            fs::canonical(dir / "demo/data").string() + "\"");
    EXPECT_NE(notes[1].find("refused to read \"file.txt\""), std::string::npos) << notes[1];
  }
}

// What the store notes at open: which source plays while a data folder lies beside
// it, a folder location without its separator, a data folder without main.js.
TEST(DataStore, NotesSayWhichSourcePlaysAndWhy) {
  test::TempDir dir;
  write_file(dir / "a/data/main.js", std::string("folder"));
  write_file(dir / "a/data.tar.6p", packed_with_main("6p"));
  write_file(dir / "b/data/main.js", std::string("folder"));
  write_file(dir / "b/data.tar", tar_with_main("tar"));
  write_file(dir / "c/data/main.js", std::string("folder"));
  write_file(dir / "d/data/other.js", std::string(""));
  write_file(dir / "e/data.tar.6p", packed_with_main("6p"));
  write_file(dir / "f/data/main.js", std::string("folder"));
  // 1024 bytes of 'x' are no tar header, so the store notes why it can't be read and plays the
  // folder beside it instead.
  write_file(dir / "f/data.tar", std::string(1024, 'x'));
  // Here the bytes just before the magic are read as the trailer sizes. Since there is no folder
  // to fall back to, open fails with that note.
  write_file(dir / "g/data.tar.6p", std::string(100, 'x') + "6PCK");
  const struct {
    std::string location;
    bool opens;
    std::string note;  // empty: no note
  } cases[] = {
      {dir.slash() + "a/", true,
       "playing the archive \"" + dir.slash() + "a/data.tar.6p\"; the folder \"" + dir.slash() +
           "a/data/\" beside it is not used (move the archive away to play the folder)"},
      {dir.slash() + "b/", true,
       "playing the archive \"" + dir.slash() + "b/data.tar\"; the folder \"" + dir.slash() +
           "b/data/\" beside it is not used (move the archive away to play the folder)"},
      {dir.slash() + "c/", true, ""},
      {dir.slash() + "e/", true, ""},
      {dir.slash() + "d/", false,
       "the data folder \"" + dir.slash() +
           "d/data/\" holds no main.js, so there is no demo to play"},
      {dir.slash() + "f/", true,
       "the archive \"" + dir.slash() +
           "f/data.tar\" can't be read: its first 512 bytes are not a tar header (the checksum "
           "does not match); playing the folder \"" +
           dir.slash() + "f/data/\" instead"},
      {dir.slash() + "g/", false,
       "the archive \"" + dir.slash() + "g/data.tar.6p\" can't be read: its trailer gives a " +
           "packed size of 2021161080 bytes, which the file does not hold"},
      {dir.slash() + "c", false,
       "\"" + dir.slash() +
           "c\" is a folder, but a folder location ends in \"/\"; looking for the demo data beside it, in \"" +
           dir.slash() + "\""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> notes;
    DataStore store;
    store.on_note = [&](const std::string& n) { notes.push_back(n); };
    // Each location gets a fresh store and notes list, so every case expects exactly its own note
    // or none.
    EXPECT_EQ(store.open(c.location), c.opens) << c.location;
    EXPECT_EQ(notes, c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note})
        << c.location;
  }
}

TEST(DataStore, ArchiveNamesMatchExactly) {
  test::TempDir dir;
  write_file(dir / "data.tar", tar_with_main("m"));
  write_file(dir / "data/main.js", std::string("never read"));
  DataStore store;
  ASSERT_TRUE(store.open(dir.slash()));
  EXPECT_EQ(store.get_text("Sub/File.txt"), "inner");
  // Archive mode matches names exactly, with no case folding.
  EXPECT_TRUE(store.get_file("sub/file.txt").empty());
  EXPECT_TRUE(store.get_file("./Sub/File.txt").empty());
  EXPECT_TRUE(store.get_file("missing").empty());
  EXPECT_FALSE(store.folder_mode());
}

TEST(DataStore, TextKeepsEveryByte) {
  test::TempDir dir;
  // The text includes NUL bytes, CR LF and a 0xFF byte. get_text must return all seven bytes
  // unchanged.
  const std::string text("a\0b\r\n\xff\0", 7);
  write_file(dir / "data/main.js", text);
  DataStore store;
  ASSERT_TRUE(store.open(dir.slash()));
  EXPECT_EQ(store.get_text("main.js"), text);
}

TEST(DataStore, WholeFilesOnly) {
  test::TempDir dir;
  write_file(dir / "f", std::string("12345"));
  EXPECT_EQ(read_whole_file((dir / "f").string()), to_bytes("12345"));
  // Folders and missing paths both read as empty.
  EXPECT_TRUE(read_whole_file(dir.path().string()).empty());
  EXPECT_TRUE(read_whole_file((dir / "none").string()).empty());
  EXPECT_FALSE(has_pack_trailer(dir.path().string()));
}

// Why a name gave no bytes, and the names that a misspelt one is compared with: in
// folder mode the files under the data folder, in archive mode the entries.
TEST(DataStore, SaysWhyANameGaveNoBytes) {
  test::TempDir dir;
  write_file(dir / "demo/data/main.js", std::string("m"));
  write_file(dir / "demo/data/tex/stone.ppm", std::string("P6"));
  write_file(dir / "demo/data/empty.txt", std::string());
  DataStore folder;
  ASSERT_TRUE(folder.open(dir.slash() + "demo/"));
  // names lists files under the data folder in sorted order, with no folders; "tex" itself is
  // absent.
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"empty.txt", "main.js", "tex/stone.ppm"}));
  const struct {
    const char* name;
    const char* why;
  } cases[] = {
      {"main.js", ""},
      {"tex/stone.pmm", "no such file in the demo data (did you mean \"tex/stone.ppm\"?)"},
      {"nothing.like.it", "no such file in the demo data"},
      {"empty.txt", "the file is empty"},
      {"tex", "that is a folder, not a file"},
      {"../demo/data/main.js",
       "refused: a demo file name is relative to the data folder and has no \"..\" in it"},
      {"", "no file name given"},
  };
  // A misspelt name gets the closest known name as a suggestion. A name with nothing close gets no
  // suggestion.
  for (const auto& c : cases) EXPECT_EQ(folder.why_missing(c.name), c.why) << c.name;
  EXPECT_TRUE(folder.holds_empty_file("empty.txt"));
  EXPECT_FALSE(folder.holds_empty_file("nothing.like.it"));

  DataStore archive;
  // open_entries fills archive mode straight from a map, without any file on disk.
  archive.open_entries(
      {{"main.js", test::to_bytes("m")}, {"music.wav", test::to_bytes("w")}, {"blank", {}}});
  EXPECT_EQ(archive.names(), (std::vector<std::string>{"blank", "main.js", "music.wav"}));
  EXPECT_EQ(archive.why_missing("musc.wav"),
            "no such file in the demo data (did you mean \"music.wav\"?)");
  // In archive mode a ".." name is not refused as a parent step, as in folder mode. It is simply
  // not found, with a suggestion.
  EXPECT_EQ(archive.why_missing("../music.wav"),
            "no such file in the demo data (did you mean \"music.wav\"?)");
  EXPECT_EQ(archive.why_missing("blank"), "the file is empty");
  EXPECT_TRUE(archive.holds_empty_file("blank"));
}

}  // namespace
}  // namespace bw
