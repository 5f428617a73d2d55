#include "mime/basic_zip.h"

#include "support/test_support.h"

namespace quorvan {
namespace {

// Python's zipfile reads what is written, and what it writes is read back.
TEST(BasicZip, WritesAndReadsArchivesWithPython) {
  test::TestLog log;
  test::TempFolder folder;
  const DataBuffer binary = test::patternBytes(20'000, 3);
  auto zip = BasicZip::createNewObject();
  EXPECT_FALSE(zip->appendData("", binary.view(), log));
  EXPECT_TRUE(log.says("No filename was provided"));
  ASSERT_TRUE(zip->appendData("report.pdf", binary.view(), log));
  ASSERT_TRUE(zip->appendData("notes/Grüße.txt", asBytes("hello"), log));
  DataBuffer archive;
  ASSERT_TRUE(zip->writeToMemory(archive, nullptr, log)) << log.text();

  const std::string path = folder.write("ours.zip", archive.text());
  EXPECT_EQ(test::runPeer(
                "python3 -X utf8 -c \"import zipfile,sys,hashlib; z=zipfile.ZipFile(sys.argv[1]); "
                "print([(i.filename, hashlib.sha256(z.read(i)).hexdigest()[:8]) for i in z.infolist()])\" " +
                path),
            test::runPeer("python3 -X utf8 -c \"import hashlib,sys; print([('report.pdf', "
                          "hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest()[:8]), "
                          "('notes/Grüße.txt', hashlib.sha256(b'hello').hexdigest()[:8])])\" " +
                          folder.write("binary", binary.text())));

  test::runPeer(
      "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED); "
      "z.writestr('dir/',''); z.writestr('dir/a.txt','text '*100)\" " +
      (folder / "theirs.zip"));
  auto theirs = BasicZip::createNewObject();
  EXPECT_FALSE(theirs->openFromMemory({}, log));
  EXPECT_TRUE(log.says("Data length must be > 0"));
  ASSERT_TRUE(theirs->openFromMemory(asBytes(folder.read("theirs.zip")), log));
  ASSERT_EQ(theirs->getNumEntries(), 2);
  std::string name;
  EXPECT_TRUE(theirs->isDirectory(0));
  ASSERT_TRUE(theirs->getEntryName(1, name));
  EXPECT_EQ(name, "dir/a.txt");
  DataBuffer text;
  ASSERT_TRUE(theirs->inflateEntryToDb(1, text, nullptr, log));
  EXPECT_EQ(text.size(), 500u);
  EXPECT_FALSE(theirs->getEntryName(2, name));
  EXPECT_TRUE(name.empty());
}

}  // namespace
}  // namespace quorvan
