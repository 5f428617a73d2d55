/*
 * Checks formatting and scanning, the data log, the guard around background tasks, and a registry
 * that keeps its values in files. The formatter and data log tests compare exact text, because
 * padding, cutting and escaping differ from printf in places. The registry test redirects its
 * folder first and then depends on order: a lookup fails, the key is created, and the same lookup
 * succeeds.
 */
#include <cstdlib>

#include "runtime/bg_task.h"
#include "runtime/data_log.h"
#include "runtime/formatter.h"
#include "runtime/registry.h"
#include "support/test_support.h"

namespace quorvan {
namespace {

TEST(Formatter, CutsToTheWidth) {
  // A width also cuts: 123 becomes 12 under %02d. %5d does not pad without the zero, and the sign
  // counts, so -7 gives -007. %b stays within a byte.
  EXPECT_EQ(fmtPrintf("%02d|%02d|%5d|%04d|%3s|%X|%b", 5, 123, 42, -7, "abcdef", 0xAB, 0x1FF),
            "05|12|42|-007|abc|AB|255");
  // The unknown %q prints its letter and uses up the argument, so nothing is left for %d.
  EXPECT_EQ(fmtPrintfArgs("%q and %d", {int64_t{1}}), "q and ");
}

TEST(Formatter, ScansUntilTheFirstMismatch) {
  int32_t first = 0;
  int32_t second = 0;
  std::string word;
  EXPECT_EQ(fmtScanf("05-Jan-2024", "%02d-%3s-%04d", first, word, second), 3);
  EXPECT_EQ(fmtPrintf("%d %s %d", first, word, second), "5 Jan 2024");
  EXPECT_EQ(fmtScanf("begin 644 name.txt", "begin %o %s", first, word), 2);
  // %o reads the digits as octal, so 644 is 420 in decimal.
  EXPECT_EQ(first, 0644);
  // With no separator, the widths alone divide 0930 into 9 and 30.
  EXPECT_EQ(fmtScanf("0930", "%02d%02d", first, second), 2);
  EXPECT_EQ(second, 30);
  // The semicolon does not match the colon, so the count stops at the one value already stored.
  EXPECT_EQ(fmtScanf("12;5", "%d:%d", first, second), 1);
  EXPECT_EQ(fmtScanf(" x", "%d", first), 0);
}

TEST(DataLog, RendersBothForms) {
  DataLog log;
  log.addData("Send", asBytes("a b?\r\n\xFF"));
  log.addData("Nothing", {});
  EXPECT_EQ(log.toText("esc"), "\r\nSend: a\\x20b\\?\\r\\n\r\n\t\\xFF\r\n");
  log.clear();
  // The character 3 is byte 33, so forty of them give 80 digits. The line is full at that point,
  // which leaves an empty one after it.
  log.addData("Receive", asBytes(std::string(40, '3')));
  EXPECT_EQ(log.toText("HEX"), "\r\nReceive: " + std::string(80, '3') + "\r\n\t\r\n");
}

TEST(BackgroundTask, ExcludesOtherCallsAndRecordsItsEvents) {
  _clsBgTask task;
  test::TestLog log;
  task.bgEvents().putKeepEventLog(true);
  task.beginBgTask();
  EXPECT_FALSE(task.checkNotRunning(log));

  task.abortBgTask();
  // After an abort the event returns true, which tells the running work to stop.
  EXPECT_TRUE(task.bgEvents().PercentDone(40));
  EXPECT_EQ(task.bgEvents().getEvents(), (std::vector<StringPair>{{"PercentDone", "40"}}));
  task.endBgTask(false);
  EXPECT_TRUE(task.checkNotRunning(log));
}

TEST(Registry, KeepsValuesInPrivateFiles) {
  test::TempFolder folder;
  test::TestLog log;
  setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
  // Nothing exists in the new folder yet, so the missing key must be reported and not created.
  EXPECT_FALSE(QV_Registry::getIEProxySetting("https", log));
  EXPECT_TRUE(log.says("Failed to open CURRENT USER key"));

  const auto key = RegistryKey::openOrCreatePath(
      RegistryKey::Root::CurrentUser, "Software/Microsoft/Windows/CurrentVersion/Internet Settings", log);
  ASSERT_TRUE(key->setStringValue("ProxyServer", "http=p1:80;https=p2:443", log));
  ASSERT_TRUE(key->setStringValue("ProxyEnable", "1", log));
  EXPECT_EQ(key->enumStringValues(log).size(), 2u);
  // The value lists one proxy per scheme, and https picks the second.
  EXPECT_EQ(QV_Registry::getIEProxySetting("https", log)->server, "p2:443");

  ASSERT_TRUE(QV_Registry::writeProductValue("Firm", "Tool", "Dir", "/spool", log));
  EXPECT_EQ(QV_Registry::readProductValue("Firm", "Tool", "Dir", log), "/spool");
  EXPECT_EQ(test::runPeer("stat -c %a " + folder / "quorvan/settings/machine/Software/Firm/Tool/Dir"),
            "600\n");
  // Neither the key path nor the value name may leave the settings folder, since both become parts
  // of a file path.
  EXPECT_FALSE(QV_Registry::writeHklmValue("../..", "Escaped", "x", log));
  EXPECT_FALSE(QV_Registry::writeHklmValue("Software", "../Escaped", "x", log));
}

}  // namespace
}  // namespace quorvan
