/*
 * Checks how names are joined to a folder, cleaned and matched, how a folder tree is listed and
 * measured, and which trees may be deleted. The join tests are tables of a name and its expected
 * path, where an empty optional means that the name is refused. The walking test builds its tree
 * with shell commands and compares the result partly with what find reports.
 */
#include "files/fs/file_list.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "files/fs/temp_file.h"
#include "support/test_support.h"

namespace quorvan::test {

using namespace std::literals;

TEST(FilePath, TheCheckedJoinStaysInside) {
  // Both slashes separate here, and a drive or a server with its share is dropped from the front.
  // An element that is exactly ".." is refused even where the path would end up inside, as in
  // a/../b, while ".. " with a space is an ordinary name. The sv suffix keeps the NUL and the b
  // after it, which a plain literal would lose.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"a/b.txt", "out/a/b.txt"},
      {R"(a\.\\b..c)", "out/a/b..c"},
      {"/etc/passwd", "out/etc/passwd"},
      {R"(C:\x\y)", "out/x/y"},
      {R"(\\server\share\\a)", "out/a"},
      {R"(\\?\UNC\server\share\a)", "out/a"},
      {R"(\\?\C:\a)", "out/a"},
      {"./", "out"},
      {".. /a", "out/.. /a"},
      {"..", {}},
      {"a/../b", {}},
      {R"(a\..\..\b)", {}},
      {"C:../b", {}},
      // A drive is a letter: before the colon anything else begins a name.
      {"1:x", "out/1:x"},
      {"_:x", "out/_:x"},
      {"a\0b"sv, {}},
  };

  TestLog log;
  for (const auto& [name, joined] : cases)
    EXPECT_EQ(_qvFilePath::checkedJoin("out", name, log), joined) << name;

  // From a peer that separates with '/' alone, a '\' and a drive's colon are part of a name.
  const std::pair<std::string_view, std::optional<std::string>> posix[] = {
      {R"(a\b)", R"(out/a\b)"},
      {R"(d\e/zz)", R"(out/d\e/zz)"},
      {R"(C:\x)", R"(out/C:\x)"},
      {R"(..\x)", R"(out/..\x)"},
      {"/etc//passwd", "out/etc/passwd"},
      {"a/../b", {}},
      {"..", {}},
      {"a\0b"sv, {}},
  };
  // With only '/' separating, ..\x is one harmless-looking element and is kept whole, though the
  // default mode would split it and refuse it.
  for (const auto& [name, joined] : posix)
    EXPECT_EQ(_qvFilePath::checkedJoin("out", name, log, _qvFilePath::OutsideSeparators::SlashOnly), joined)
        << name;

  EXPECT_EQ(_qvFilePath::checkedJoinFilename("out", R"(..\..\a:b)", log), "out/a:b");
  // Here the last element is itself "..", and in the next call it is empty, so no file name is
  // left.
  EXPECT_FALSE(_qvFilePath::checkedJoinFilename("out", "a/..", log));
  EXPECT_FALSE(_qvFilePath::checkedJoinFilename("out", "a/", log));

  // Keeping its folders, a saved name still stays inside and shows no hidden character in any element.
  const std::pair<std::string_view, std::optional<std::string>> kept[] = {
      {"parts/pic\u202Egnp.png", "out/parts/pic_gnp.png"},
      {"a\x01"
       "b/c\xC2\x85"
       "d.txt",
       "out/a_b/c_d.txt"},
      {R"(/x\y.txt)", "out/x/y.txt"},
      // A part's name such as "c:a.png" is no drive here: it is the name that links to the file give.
      {"c:a.png", "out/c:a.png"},
      {"1:a.png", "out/1:a.png"},
      {"caf\xC3\xA9/\xE6\x97\xA5.txt", "out/caf\xC3\xA9/\xE6\x97\xA5.txt"},
      {"a/../../b", {}},
      {"a/", {}},
      {"a\0b"sv, {}},
  };
  // Each hidden character becomes one underscore, so the two bytes C2 85 give a single one. The
  // literals in the table are split because a hex escape would otherwise take in the b or d after
  // it.
  for (const auto& [name, joined] : kept)
    EXPECT_EQ(_qvFilePath::checkedJoinFilename("out", name, log, _qvFilePath::SavedNameFolders::Keep), joined)
        << name;
}

TEST(FilePath, CanonicalizesAndSanitizes) {
  // The first two ".." remove b and a, and the third has nothing left to remove at the root. In
  // the relative path below, the unmatched ".." has to stay.
  EXPECT_EQ(_qvFilePath::canonicalizePath("/a/./b//../../../c/"), "/c/");
  EXPECT_EQ(_qvFilePath::canonicalizePath("a/../../b"), "../b");
  EXPECT_EQ(_qvFilePath::combineDirAndPath("/a/b/", ".."), "/a/");

  TestLog log;
  // The drive's colon stays, the later colon and the question mark become underscores, and the
  // line end is dropped.
  EXPECT_EQ(_qvFilePath::sanitizeWindowsPath("E:\\dir\\a:b?\r\n", true, log), "E:\\dir\\a_b_");
  // LPT1 is a device name on Windows even with an extension, so it gets a prefix. Only one digit
  // makes such a name, so com10 is left alone.
  EXPECT_EQ(_qvFilePath::sanitizeWindowsPath("a/LPT1.txt", true, log), "a/_LPT1.txt");
  EXPECT_EQ(_qvFilePath::sanitizeWindowsPath("com10.txt", true, log), "com10.txt");
}

TEST(FileList, PatternsIgnoreCaseAndCountCharacters) {
  EXPECT_TRUE(matchesFilePattern("Makefile", "*.*"));
  EXPECT_TRUE(matchesFilePattern("ÄB.TXT", "äb.t?t"));
  // The ? takes the whole of é, which is two bytes in UTF-8.
  EXPECT_TRUE(matchesFilePattern("dataé.csv", "data?.*v"));
  EXPECT_FALSE(matchesFilePattern("a.txtx", "*.txt"));
  // The ? must take a character: it would use up the dot, leaving csv to match .csv.
  EXPECT_FALSE(matchesFilePattern("data.csv", "data?.csv"));
}

TEST(FileList, WalksBreadthFirstThroughFiltersAndRoundCycles) {
  const TempFolder folder;
  // The link t/t/cycle leads back to t, so following it blindly would never end. z.txt is a folder
  // whose name fits the pattern, and Skip differs in case from the excluded name.
  runPeer("cd " + folder.path() +
          R"( && mkdir -p t/t/deep t/Skip t/z.txt && ln -s .. t/t/cycle && printf 123 >t/b.txt &&
      touch t/A.TXT t/.hidden.txt t/c.doc t/secret.txt t/Skip/s.txt t/t/deep/d.txt 't/t/back\slash.txt' t/z.txt/e.txt)");

  _qvFileList2 list{.baseDir = folder / "t", .pattern = "*.txt", .recurse = true, .includeHidden = false};
  list.rules.filesMustNotMatch = PatternList{"secret*"};
  list.excludedDirNames = {"skip"};

  TestLog log;
  _qvIoParams io;
  const auto found = list.addFiles(io, log);
  ASSERT_TRUE(found);

  std::string names;
  for (const ListedFile& file : *found) names += file.relativePath + (file.isDirectory ? "/ " : " ");
  // Entries of t come first, then those one level down, then deep. The folder t is walked although
  // its own name does not fit the pattern.
  EXPECT_EQ(names, R"(A.TXT b.txt z.txt/ t/back\slash.txt z.txt/e.txt t/deep/d.txt )");

  const auto totals = _qvFileList::treeSize(folder / "t", true, {}, {}, io, log);
  EXPECT_EQ(std::to_string(totals->files) + '\n', runPeer("find " + folder.path() + " -type f | wc -l"));
  // Only b.txt was given content, the three bytes 123; touch made the others empty.
  EXPECT_EQ(totals->bytes, 3u);
  // A callback that returns false stops the count, which then gives no total at all.
  EXPECT_FALSE(_qvFileList::treeSize(
      folder.path(), true, {}, [] { return false; }, io, log));

  list.baseDir = folder / "missing";
  EXPECT_FALSE(list.addFiles(io, log));
}

TEST(FileSys, NoSpellingOfTheRootMayBeDeleted) {
  TestLog log;
  for (const char* path : {"", "/", "//", "/.", "/tmp/..", "a*"})
    EXPECT_FALSE(FileSys::mayDeleteTree(path, log)) << path;
  EXPECT_TRUE(FileSys::mayDeleteTree("/tmp/a/", log));
}

TEST(FileSys, TemporaryFilesArePrivateAndChainsAreRecorded) {
  const TempFolder folder;
  TestLog log;
  const auto path = FileSys::writeTempFile(folder.path(), "key.pem", asBytes("secret"), log);
  ASSERT_TRUE(path);
  EXPECT_EQ(runPeer("stat -c '%a %s' " + *path), "600 6\n");

  std::vector<std::string> created;
  ASSERT_TRUE(FileSys::ensureFile(folder / "a/b/file", log, &created));
  EXPECT_EQ(created, (std::vector{folder / "a", folder / "a/b"}));
}

}  // namespace quorvan::test
