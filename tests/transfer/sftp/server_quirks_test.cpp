// The servers whose identification line changes how hard a transfer presses them.
#include "support/test_support.h"
#include "transfer/sftp/sftp_server_quirks.h"
#include "transfer/sftp/sftp_transfer.h"

namespace quorvan::test {
namespace {

// Each row pins the request size, the number of requests and the read-to-end flag for one
// identification line. Rows on both sides of a rule stand together: OpenSSH_5.3 gets 7279 and 12
// while 6.5 gets 32'768 and 64, and WS_FTP 8.5.0 is held back while 9.0 is not.
TEST(SftpServerQuirks, ReadLimitsFollowTheIdentificationLine) {
  struct Case {
    std::string_view id;
    bool coz;
    uint32_t requestSize;
    uint32_t maxRequests;
    // Independent of the two limits: SSHD-CORE-1.7.0 expects it with the full 32'768 and 64, while
    // WS_FTP 8.5.0 goes without it at 7279 and 3.
    bool readToEnd;
  };
  const Case cases[] = {
      {"SSH-2.0-OpenSSH_9.6p1 Debian-4", false, 32'768, 64, false},
      {"SSH-2.0-OpenSSH_5.3", false, 7279, 12, false},
      {"SSH-2.0-OpenSSH_6.5", false, 32'768, 64, false},
      {"SSH-2.0-WS_FTP-SSH_8.5.0", false, 7279, 3, false},
      {"SSH-2.0-WS_FTP-SSH_7.7", false, 7279, 3, false},
      {"SSH-2.0-WS_FTP-SSH_9.0", false, 32'768, 64, false},
      {"SSH-2.0-1.85_sshlib GlobalSCAPE", false, 7279, 3, true},
      {"SSH-2.0-1.82_sshlib GlobalSCAPE", false, 7279, 3, true},
      {"SSH-2.0-2.1 GlobalSCAPE", false, 32'768, 64, false},
      {"SSH-2.0-1.8 globalscape", false, 32'768, 64, false},  // that test is case-sensitive
      {"SSH-2.0-OpenSSH_9.6", true, 32'755, 3, true},
      {"SSH-2.0-WS_FTP-SSH_8.5.0", true, 32'755, 3, true},  // Co:Z comes first
      {"SSH-2.0-SSHD-CORE-1.7.0", false, 32'768, 64, true},
      {"SSH-2.0-sshd-core-1.2", false, 32'768, 64, true},
      {"SSH-2.0-cleo vlproxy", false, 32'768, 64, true},
      {"SSH-2.0-SSHD-CORE-2.9.2", false, 32'768, 64, false},
  };
  for (const Case& c : cases) {
    const SftpReadLimits limits = sftpReadLimits(c.id, c.coz);
    EXPECT_EQ(limits.requestSize, c.requestSize) << c.id;
    EXPECT_EQ(limits.maxRequests, c.maxRequests) << c.id;
    EXPECT_EQ(limits.readToEnd, c.readToEnd) << c.id;
  }
  EXPECT_EQ(sftpReadLimits("SSH-2.0-WS_FTP-SSH_8", false).note,
            "Using special settings for problematic IPSwitch server...");
  EXPECT_TRUE(sftpReadLimits("SSH-2.0-OpenSSH_5.9", false).note.empty());
}

TEST(SftpServerQuirks, ServersThatNeedGentleTransfers) {
  EXPECT_TRUE(sftpDownloadSkipsAttributes("SSH-2.0-WS_FTP-SSH_7.1"));
  // WS_FTP-SSH_7 further along the line, after another server's name, does not count.
  EXPECT_FALSE(sftpDownloadSkipsAttributes("SSH-2.0-OpenSSH_9.6 WS_FTP-SSH_7"));
  EXPECT_TRUE(sftpUploadsTreadLightly("SSH-2.0-xlightftpd_release_3.9"));
  EXPECT_TRUE(sftpUploadsTreadLightly("SSH-2.0-8.1.0.0_openssh Globalscape"));
  EXPECT_FALSE(sftpUploadsTreadLightly("SSH-2.0-XLightFtpd"));
  EXPECT_FALSE(sftpUploadsTreadLightly("SSH-2.0-OpenSSH_9.6"));
}

// A window of 0 leaves the chunk at the 32'000 asked for. Otherwise the size steps up exactly at
// 36'000, 80'000 and 120'000: 35'999 still gives 3600 and 36'000 gives 8000.
TEST(SftpServerQuirks, WritesFitASmallFirstWindow) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 32'000},      {30'000, 3600},    {35'999, 3600},    {36'000, 8000},      {79'999, 8000},
      {80'000, 12'000}, {119'999, 12'000}, {120'000, 32'000}, {2'097'152, 32'000},
  };
  for (const auto& [window, chunk] : cases) EXPECT_EQ(windowedChunkSize(32'000, window), chunk) << window;
  // The window can only lower the chunk: 30'000 would allow 3600, but the 2048 asked for stays.
  EXPECT_EQ(windowedChunkSize(2048, 30'000), 2048u);
}

}  // namespace
}  // namespace quorvan::test
