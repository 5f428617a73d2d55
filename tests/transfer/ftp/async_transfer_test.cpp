// The transfers that run on a thread of the pool, against vsftpd and against a server that holds a download
// open until it is told to go on.
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/test_support.h"
#include "transfer/ftp/cls_ftp2.h"

namespace quorvan::test {
namespace {

constexpr std::string_view busy = "Asynchronous FTP operation already in progress.";

std::string asText(const DataBuffer& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A server of tests/transfer/ftp/ftp_peer.py, in a folder of its own, ended by its process id.
class FtpPeer {
public:
  explicit FtpPeer(const std::string& kind) : m_port{std::stoi(peer(kind))} {}
  ~FtpPeer() { peer("stop"); }

  const TempFolder& folder() const { return m_folder; }
  std::string put(std::string_view name, const DataBuffer& bytes) const {
    return m_folder.write("root/" + std::string{name}, asText(bytes));
  }
  std::string file(std::string_view name) const { return m_folder.read("root/" + std::string{name}); }

  Ref<ClsFtp2> connect() const {
    Ref<ClsFtp2> ftp = makeRef<ClsFtp2>();
    ftp->put_Hostname("127.0.0.1");
    ftp->put_Port(m_port);
    EXPECT_TRUE(ftp->Connect(nullptr)) << ftp->get_LastErrorText().getUtf8();
    return ftp;
  }

private:
  std::string peer(const std::string& command) const {
    return runPeer("/usr/bin/python3 tests/transfer/ftp/ftp_peer.py " + command + " " + m_folder.path());
  }

  TempFolder m_folder;
  int m_port;
};

// Polls as a caller of these members would. The bound only ends a test that has already failed.
bool eventually(const std::function<bool()>& done) {
  for (int round = 0; round < 12'000; ++round) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Compared without printing megabytes of either side.
testing::AssertionResult holds(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  return testing::AssertionFailure() << actual.size() << " bytes that differ from the " << expected.size()
                                     << " expected";
}

bool exists(const std::string& path) {
  return std::filesystem::exists(path);
}

bool finishes(ClsFtp2& ftp) {
  return eventually([&] { return ftp.get_AsyncFinished(); });
}

TEST(FtpThreadTransfer, MovesFilesBothWaysWithVsftpd) {
  const FtpPeer vsftpd{"vsftpd"};
  const DataBuffer content = patternBytes(5 << 20);
  vsftpd.put("big.bin", content);
  const TempFolder local;
  const Ref<ClsFtp2> ftp = vsftpd.connect();

  ASSERT_TRUE(ftp->AsyncGetFileStart("big.bin", local / "down.bin"));
  ASSERT_TRUE(finishes(*ftp));
  EXPECT_TRUE(ftp->get_AsyncSuccess()) << ftp->get_AsyncLog().getUtf8();
  EXPECT_TRUE(holds(local.read("down.bin"), asText(content)));
  EXPECT_EQ(ftp->get_AsyncBytesReceived64(), static_cast<int64_t>(content.size()));

  ASSERT_TRUE(ftp->AsyncPutFileStart(local / "down.bin", "up.bin"));
  ASSERT_TRUE(finishes(*ftp));
  EXPECT_TRUE(ftp->get_AsyncSuccess()) << ftp->get_AsyncLog().getUtf8();
  EXPECT_TRUE(holds(vsftpd.file("up.bin"), asText(content)));
  EXPECT_EQ(ftp->get_AsyncBytesSent64(), static_cast<int64_t>(content.size()));

  const DataBuffer tail = patternBytes(1 << 20, 2);
  ASSERT_TRUE(ftp->AsyncAppendFileStart(local.write("tail.bin", asText(tail)), "up.bin"));
  ASSERT_TRUE(finishes(*ftp));
  EXPECT_TRUE(ftp->get_AsyncSuccess()) << ftp->get_AsyncLog().getUtf8();
  EXPECT_TRUE(holds(vsftpd.file("up.bin"), asText(content) + asText(tail)));

  // A transfer that fails says why in its own log, and the object goes on.
  ASSERT_TRUE(ftp->AsyncGetFileStart("missing.bin", local / "missing.bin"));
  ASSERT_TRUE(finishes(*ftp));
  EXPECT_FALSE(ftp->get_AsyncSuccess());
  EXPECT_NE(ftp->get_AsyncLog().getUtf8().find("Failed."), std::string::npos);
  EXPECT_FALSE(exists(local / "missing.bin"));
  EXPECT_TRUE(ftp->Noop(nullptr)) << ftp->get_LastErrorText().getUtf8();
}

// While the server holds the download open, other calls are refused at once instead of waiting for it; an
// abort ends it, and the same connection then serves a whole download.
TEST(FtpThreadTransfer, RefusesWhileBusyAndAbortsInTheMiddle) {
  const FtpPeer server{"gated"};
  server.put("gated.bin", patternBytes(1 << 20));
  const DataBuffer whole = patternBytes(3 << 20, 3);
  server.put("whole.bin", whole);
  const TempFolder local;
  const Ref<ClsFtp2> ftp = server.connect();

  ASSERT_TRUE(ftp->AsyncGetFileStart("gated.bin", local / "gated.bin"));
  ASSERT_TRUE(eventually([&] { return exists(server.folder() / "holding"); }));
  EXPECT_FALSE(ftp->get_AsyncFinished());

  EXPECT_FALSE(ftp->AsyncPutFileStart(local / "gated.bin", "other.bin"));
  EXPECT_NE(ftp->get_LastErrorText().getUtf8().find(busy), std::string::npos);
  EXPECT_FALSE(ftp->GetFile("whole.bin", local / "whole.bin", nullptr));
  EXPECT_NE(ftp->get_LastErrorText().getUtf8().find(busy), std::string::npos);
  EXPECT_FALSE(ftp->Noop(nullptr));
  EXPECT_TRUE(ftp->get_IsConnected());

  ftp->AsyncAbort();
  ASSERT_TRUE(finishes(*ftp));
  EXPECT_FALSE(ftp->get_AsyncSuccess());
  EXPECT_NE(ftp->get_AsyncLog().getUtf8().find("aborted"), std::string::npos)
      << ftp->get_AsyncLog().getUtf8();
  EXPECT_FALSE(exists(local / "gated.bin"));

  EXPECT_TRUE(ftp->GetFile("whole.bin", local / "whole.bin", nullptr))
      << ftp->get_LastErrorText().getUtf8() << ftp->get_AsyncLog().getUtf8();
  EXPECT_TRUE(holds(local.read("whole.bin"), asText(whole)));
}

// The application lets go of the object in the middle of a transfer: the transfer still ends well, and only
// then is the object destroyed, which closes the control connection.
TEST(FtpThreadTransfer, OutlivesTheReleasedObject) {
  const FtpPeer server{"gated"};
  const DataBuffer content = patternBytes(1 << 20, 4);
  server.put("gated.bin", content);
  const TempFolder local;
  Ref<ClsFtp2> ftp = server.connect();

  ASSERT_TRUE(ftp->AsyncGetFileStart("gated.bin", local / "gated.bin"));
  ASSERT_TRUE(eventually([&] { return exists(server.folder() / "holding"); }));
  ftp = nullptr;
  server.folder().write("go", "");

  ASSERT_TRUE(eventually([&] { return exists(server.folder() / "ended"); }));
  EXPECT_TRUE(holds(local.read("gated.bin"), asText(content)));
}

}  // namespace
}  // namespace quorvan::test
