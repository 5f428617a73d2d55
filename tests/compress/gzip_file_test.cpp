#include <sys/stat.h>

#include <filesystem>

#include "compress/gzip/gzip.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

std::vector<std::string> namesIn(const TempFolder& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator{folder.path()})
    names.push_back(entry.path().filename());
  return names;
}

// What gzip makes of two inputs, as two members.
std::string twoMembers(const TempFolder& folder, const std::string& first, const std::string& second) {
  return runPeer("gzip -c " + folder.write("first", first)) +
         runPeer("gzip -9c " + folder.write("second", second));
}

}  // namespace

TEST(InPlaceUnGzip, KeepsWhatComesBeforeTheOffset) {
  const TempFolder folder;
  const std::string first = std::string{patternBytes(300'000).text()};
  const std::string second(200'000, 'q');
  const std::string head = "HTTP/1.1 200 OK\r\n" + std::string(83, '.');
  const std::string gz = twoMembers(folder, first, second);
  std::filesystem::remove(folder / "first");
  std::filesystem::remove(folder / "second");

  const std::string path = folder.write("download", head + gz);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  TestLog log;
  ASSERT_TRUE(inPlaceUnGzipFile(path, head.size(), log, nullptr)) << log.text();
  EXPECT_TRUE(folder.read("download") == head + first + second);
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{"download"});
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);

  const std::string plain = folder.write("plain", gz);
  ASSERT_TRUE(inPlaceUnGzipFile(plain, 0, log, nullptr)) << log.text();
  EXPECT_TRUE(folder.read("plain") == first + second);
}

// Each failure leaves the file as it was, and nothing beside it.
TEST(InPlaceUnGzip, LeavesTheFileOnFailure) {
  const TempFolder folder;
  const std::string text = std::string{patternBytes(100'000).text()};
  const std::string gz = runPeer("gzip -c " + folder.write("text", text));
  std::filesystem::remove(folder / "text");

  std::string badCrc = gz;
  badCrc[badCrc.size() - 6] ^= 1;
  std::string badData = gz;
  badData[gz.size() / 2] ^= 0x40;
  const struct {
    std::string content;
    uint64_t offset;
    std::string_view says;
  } cases[] = {
      {badCrc, 0, "checksum"},
      {badData, 0, "Failed to unGzip output file"},
      {gz.substr(0, gz.size() - 3), 0, "Failed to unGzip output file"},
      {"12345" + gz, 6, "Failed to unGzip output file"},
      {gz, gz.size() + 1, "did not contain the full amount"},
      {"not gzip at all", 0, "signature"},
  };
  for (const auto& [content, offset, says] : cases) {
    const std::string path = folder.write("file", content);
    TestLog log;
    EXPECT_FALSE(inPlaceUnGzipFile(path, offset, log, nullptr));
    EXPECT_TRUE(log.says(says)) << log.text();
    EXPECT_TRUE(folder.read("file") == content);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"file"});
  }

  TestLog log;
  EXPECT_FALSE(inPlaceUnGzipFile(folder / "absent", 0, log, nullptr));
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{"file"});
}

}  // namespace quorvan::test
