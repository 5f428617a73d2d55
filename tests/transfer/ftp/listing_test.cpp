// The listing parsers: one fixture for each LIST format, written from its columns, and MLSD and NLST.
#include <tuple>
#include "support/test_support.h"
#include "transfer/ftp/ftp_listing.h"

namespace quorvan::test {
namespace {

// A fixed "now", so that the year of "Jan 15 10:30" does not depend on the day the tests run.
FtpListContext contextAt(int year, int month, int day) {
  FtpListContext context;
  context.now = QuorvanSysTime{};
  context.now.year = year;
  context.now.month = month;
  context.now.day = day;
  context.now.hour = 12;
  context.now.isLocal = true;
  return context;
}

FtpListing parseFixture(std::string_view name, const FtpListContext& context = contextAt(2022, 6, 1)) {
  TestLog log;
  FtpListing listing;
  parseListListing(readFile("tests/transfer/ftp/listings/" + std::string{name} + ".txt"), context, listing,
                   true, log);
  return listing;
}

QuorvanSysTime localTime(const QuorvanFileTime& time) {
  return QuorvanSysTime::fromUnixTime(time.unixTime).toLocalSysTime();
}

struct Expected {
  const char* name;
  int64_t size;
  bool isDirectory;
  int year, month, day, hour, minute;
};

struct Fixture {
  const char* file;
  int format;
  size_t count;
  Expected first;
};

// Each format's detector must pick it out of all the others, and its parser read the first entry whole.
constexpr Fixture fixtures[] = {
    {"unix", 0, 3, {"my dir", 4096, true, 2022, 1, 15, 10, 30}},
    {"type1", 1, 2, {"Projects", 0, true, 2021, 1, 15, 22, 30}},
    {"openvms", 3, 2, {"SUBDIR.DIR;1", 2048, true, 2021, 1, 15, 10, 30}},
    {"netware", 2, 2, {"public", 512, true, 2020, 2, 3, 0, 0}},
    {"connect_enterprise", 4, 2, {"REPORT.18128", 2048, false, 2022, 1, 15, 10, 30}},
    {"edi", 5, 2, {"ORDERS.000123", 4096, false, 2022, 12, 31, 23, 59}},
    {"mvs", 8, 3, {"USER.DATA", 27920, false, 2020, 5, 12, 0, 0}},
    {"mvs_zos", 12, 2, {"OUT.D210315.T143000", 0, false, 2022, 6, 1, 12, 0}},
    {"gxs", 7, 2, {"ORDERS01", 123, false, 2021, 3, 15, 14, 30}},
    {"as400", 6, 3, {"mydir", 123456, true, 2005, 2, 5, 10, 11}},
    {"u1", 10, 2, {"report.txt", 123, false, 2021, 1, 15, 10, 30}},
    {"enterprise_gateway", 9, 2, {"orders.edi", 2048, false, 2022, 1, 15, 10, 30}},
    {"cway", 13, 2, {"orders.dat", 123, false, 2021, 3, 15, 14, 30}},
    {"tandem", 14, 2, {"REPORT", 0, false, 2021, 1, 15, 10, 30}},
    {"global_exchange", 14, 1, {"ORDERS.TXT", 0, false, 2021, 1, 15, 10, 30}},
    {"simple_paths", 15, 3, {"alpha.txt", 0, false, 0, 0, 0, 0, 0}},
    {"type_names", 16, 2, {"Projects", 0, true, 0, 0, 0, 0, 0}},
};

TEST(FtpListing, EveryFormatIsRecognisedAndRead) {
  for (const Fixture& fixture : fixtures) {
    SCOPED_TRACE(fixture.file);
    const FtpListing listing = parseFixture(fixture.file);
    EXPECT_EQ(listing.format, fixture.format);
    ASSERT_EQ(listing.entries().size(), fixture.count);
    const FtpEntry& entry = listing.entries()[0];
    const Expected& want = fixture.first;
    EXPECT_EQ(entry.name, want.name);
    EXPECT_EQ(entry.size, want.size);
    EXPECT_EQ(entry.isDirectory, want.isDirectory);
    if (want.year == 0) continue;  // the simple formats give no time
    const QuorvanSysTime time = localTime(entry.lastModified);
    EXPECT_EQ(time.year, want.year);
    EXPECT_EQ(time.month, want.month);
    EXPECT_EQ(time.day, want.day);
    EXPECT_EQ(time.hour, want.hour);
    EXPECT_EQ(time.minute, want.minute);
  }
}

TEST(FtpListing, UnixColumns) {
  const FtpListing listing = parseFixture("unix");
  const FtpEntry& dir = listing.entries()[0];
  EXPECT_EQ(dir.owner, "user");
  EXPECT_EQ(dir.group, "group");
  EXPECT_EQ(dir.permissions, "drwxr-xr-x");
  EXPECT_EQ(dir.permType, "unix");
  // Read before 15 January, a date without a year is last year's.
  EXPECT_EQ(localTime(parseFixture("unix", contextAt(2022, 1, 10)).entries()[0].lastModified).year, 2021);

  const FtpEntry& link = listing.entries()[2];
  EXPECT_EQ(link.name, "lib");
  EXPECT_TRUE(link.isSymbolicLink);
  EXPECT_FALSE(link.isDirectory);
  EXPECT_EQ(link.linkTarget, "usr/lib");
  EXPECT_FALSE(link.lastModified.detail.hasTimeOfDay);

  // One blank ends the time column; the blanks after it begin the name, and those at the end of the line
  // end it, the first line of the listing too.
  TestLog log;
  FtpListing blanks;
  parseListListing(
      "-rw-r--r--    1 1000     1000            2 Jan 15 10:30 trail \r\n"
      "-rw-r--r--    1 1000     1000            2 Jan 15 10:30   two  spaces  .dat\r\n"
      "-rw-r--r--    1 1000     1000            2 Mar 01  2019  old\r\n"
      "lrwxrwxrwx    1 1000     1000            2 Mar 01  2019  link ->  target \r\n"
      "drwxr-xr-x    2 1000     1000         4096 Mar 01  2019  both \t\n"
      "-rw-r--r--    1 1000     1000            2 Jan 15 10:30 last  ",
      contextAt(2022, 6, 1), blanks, true, log);
  ASSERT_EQ(blanks.count(), 6);
  EXPECT_EQ(blanks.entries()[0].name, "trail ");
  EXPECT_EQ(blanks.entries()[1].name, "  two  spaces  .dat");
  EXPECT_EQ(blanks.entries()[2].name, " old");
  EXPECT_EQ(blanks.entries()[3].name, " link");
  EXPECT_EQ(blanks.entries()[3].linkTarget, "target");
  EXPECT_EQ(blanks.entries()[4].name, " both \t");
  EXPECT_EQ(blanks.entries()[5].name, "last  ");

  // MS-DOS lines the same: one blank after the size, or the column of "<DIR>" and its 9 blanks, then the
  // name.
  FtpListing dos;
  parseListListing(
      "01-05-24  11:59PM                    5  dos-lead\r\n"
      "01-05-24  11:59PM                    5 plain  name\r\n"
      "01-05-24  11:59PM       <DIR>           dir-lead\r\n"
      "01-05-24  11:59PM       <DIR>          dir\r\n"
      "01-05-24  11:59PM   <DIR> short\r\n",
      contextAt(2022, 6, 1), dos, true, log);
  ASSERT_EQ(dos.count(), 5);
  EXPECT_EQ(dos.entries()[0].name, " dos-lead");
  EXPECT_EQ(dos.entries()[1].name, "plain  name");
  EXPECT_EQ(dos.entries()[2].name, " dir-lead");
  EXPECT_EQ(dos.entries()[3].name, "dir");
  EXPECT_EQ(dos.entries()[4].name, "short");
  EXPECT_TRUE(dos.entries()[2].isDirectory);

  // Names of blanks alone, and the blanks at the end of a name, in each format; the CR of a line end is not
  // part of the name, a CR before it is.
  struct Blanks {
    const char* listing;
    std::vector<std::string> names;
  };
  const Blanks blankCases[] = {
      {"-rw-r--r--    1 1000     1000            2 Jan 15 10:30  \r\n"
       "-rw-r--r--    1 1000     1000            2 Jan 15 10:30    \r\n"
       "drwxr-xr-x    2 1000     1000         4096 Jan 15 10:30   \r\n"
       "-rw-r--r--    1 1000     1000            2 Jan 15 10:30 cr\r\r\n",
       {" ", "   ", "  ", "cr\r"}},
      {"01-05-24  11:59PM                    5 trail \r\n"
       "01-05-24  11:59PM                    5  \r\n"
       "01-05-24  11:59PM       <DIR>             \r\n"
       "01-05-24  11:59PM       <DIR>          dir \r\n",
       {"trail ", " ", "   ", "dir "}},
  };
  for (const Blanks& blankCase : blankCases) {
    FtpListing parsed;
    parseListListing(blankCase.listing, contextAt(2022, 6, 1), parsed, true, log);
    ASSERT_EQ(parsed.count(), blankCase.names.size()) << blankCase.listing;
    for (size_t i = 0; i < blankCase.names.size(); ++i)
      EXPECT_EQ(parsed.entries()[i].name, blankCase.names[i]);
  }

  FtpListing noGroup;
  parseListListing("-rw-r--r-- 1 owner 1234 Jan 15 10:30 x\n", contextAt(2022, 6, 1), noGroup, true, log);
  ASSERT_EQ(noGroup.count(), 1);
  EXPECT_EQ(noGroup.entries()[0].size, 1234);
  EXPECT_EQ(noGroup.entries()[0].owner, "owner");
  EXPECT_EQ(noGroup.entries()[0].group, "");
}

TEST(FtpListing, VendorDetails) {
  const FtpListing vms = parseFixture("openvms");
  EXPECT_EQ(vms.entries()[0].owner, "[GROUP,OWNER]");
  EXPECT_EQ(vms.entries()[0].permissions, "(RWE,RWE,RE,E)");
  // A name that fills its line has its details on the next.
  EXPECT_EQ(vms.entries()[1].name, "A_VERY_LONG_FILE_NAME_THAT_FILLS.TXT;2");
  EXPECT_EQ(vms.entries()[1].size, 16 * 512);

  EXPECT_EQ(parseFixture("netware").entries()[0].owner, "admin");
  EXPECT_EQ(parseFixture("netware").entries()[0].permissions, "RWCEAFMS");
  EXPECT_EQ(parseFixture("type1").entries()[1].name, "a b.txt");
  EXPECT_EQ(localTime(parseFixture("type1").entries()[1].lastModified).year, 1999);
  EXPECT_EQ(parseFixture("connect_enterprise").entries()[1].name, "INVOICE DATA.18129");
  // Day first with dots, month first with slashes.
  EXPECT_EQ(localTime(parseFixture("as400").entries()[1].lastModified).month, 2);
  EXPECT_EQ(localTime(parseFixture("as400").entries()[1].lastModified).day, 5);
  EXPECT_EQ(parseFixture("mvs").entries()[2].name, "USER.OLD");
  EXPECT_EQ(localTime(parseFixture("mvs_zos").entries()[1].lastModified).year, 2020);
  EXPECT_TRUE(parseFixture("u1").entries()[1].isDirectory);
  EXPECT_EQ(parseFixture("type_names").entries()[1].name, "read me.txt");
  EXPECT_FALSE(parseFixture("simple_paths").entries()[0].typeKnown());
}

TEST(FtpListing, UnrecognisedAndEmptyListings) {
  TestLog log;
  FtpListing listing;
  parseListListing("this is not listing\nnor is this one\n", contextAt(2022, 6, 1), listing, false, log);
  EXPECT_EQ(listing.count(), 0);
  EXPECT_TRUE(log.says("Unrecognized directory listing"));

  FtpListing empty;
  parseListListing("", contextAt(2022, 6, 1), empty, true, log);
  EXPECT_EQ(empty.format, 1);
  EXPECT_EQ(empty.count(), 0);
}

TEST(FtpListing, Mlsd) {
  TestLog log;
  FtpListing listing;
  parseMlsdListing(
      "type=cdir;modify=20210101000000; .\r\n"
      "type=pdir;modify=20210101000000; ..\r\n"
      "type=file;size=12;modify=20210115103000.123;Perm=adfrw;UNIX.owner=bob; my file.txt\r\n"
      "type=dir;modify=20200202020202; sub\r\n"
      "type=OS.unix=slink:/etc/target;modify=20200101000000; link\r\n"
      "type=file; bare\r\n"
      "type=weird;size=1; skipped\r\n"
      "nospaces\r\n"
      "type=file;size=1;    \r\n"
      "type=file;size=1; cr\r\r\n"
      "type=OS.unix=symlink;size=1;UNIX.mode=0777; self\r\n",
      listing, log);
  ASSERT_EQ(listing.count(), 7);
  EXPECT_TRUE(listing.entries()[6].isSymbolicLink && listing.entries()[6].isFile);
  EXPECT_EQ(listing.entries()[6].name, "self");
  EXPECT_EQ(listing.entries()[4].name, "   ");
  EXPECT_EQ(listing.entries()[5].name, "cr\r");
  const FtpEntry& file = listing.entries()[0];
  EXPECT_EQ(file.name, "my file.txt");
  EXPECT_EQ(file.size, 12);
  EXPECT_EQ(file.permType, "mlsd");
  EXPECT_EQ(file.owner, "bob");
  const QuorvanSysTime utc = QuorvanSysTime::fromUnixTime(file.lastModified.unixTime);
  EXPECT_EQ(utc.year, 2021);
  EXPECT_EQ(utc.hour, 10);
  EXPECT_TRUE(listing.entries()[1].isDirectory);
  EXPECT_TRUE(listing.entries()[2].isSymbolicLink);
  EXPECT_EQ(listing.entries()[2].linkTarget, "/etc/target");
  // Neither size nor time: still listed.
  EXPECT_EQ(listing.entries()[3].name, "bare");
  EXPECT_EQ(listing.find("MY FILE.TXT"), 0);  // the lower-cased name is looked up too
  EXPECT_EQ(listing.find("My File.txt "), -1);
  EXPECT_EQ(listing.find("my file.txt"), 0);
}

TEST(FtpListing, NlstAndNameIndex) {
  TestLog log;
  FtpListing listing;
  parseNlstListing("A.TXT\r\nb.txt\r\nlast", listing, log);
  ASSERT_EQ(listing.count(), 3);
  EXPECT_EQ(listing.entries()[2].name, "last");
  EXPECT_FALSE(listing.entries()[0].typeKnown());
  EXPECT_EQ(listing.find("A.TXT"), 0);
  EXPECT_EQ(listing.find("a.txt"), 0);  // through the lower-cased index
  EXPECT_EQ(listing.find("c.txt"), -1);
}

TEST(FtpListing, MonthNamesAndWildcards) {
  constexpr std::pair<const char*, int> months[] = {
      {"Jan", 1}, {"jun", 6}, {"Jul", 7}, {"Feb", 2},  {"Mar", 3},  {"May", 5},  {"Mai", 5},
      {"Apr", 4}, {"Aug", 8}, {"Sep", 9}, {"Okt", 10}, {"Nov", 11}, {"Dez", 12}, {"xyz", 1}};
  for (const auto& [name, month] : months) EXPECT_EQ(monthFromName(name), month) << name;
  EXPECT_TRUE(ftpWildcardMatch("*.txt", "a.txt"));
  EXPECT_FALSE(ftpWildcardMatch("*.txt", "a.TXT"));
  EXPECT_TRUE(ftpWildcardMatch("a*b*c", "aXbYc"));
  EXPECT_FALSE(ftpWildcardMatch("a*b*c", "aXbY"));
}

// The matcher follows the servers' glob: hidden names, single characters, sets and escapes.
TEST(FtpListing, GlobOfOneName) {
  constexpr std::tuple<const char*, const char*, bool> cases[] = {
      {"*.txt", ".hid.txt", false},
      {".h*", ".hid.txt", true},
      {"?hid.txt", ".hid.txt", false},
      {"[.]hid.txt", ".hid.txt", false},
      {"\\.h*", ".hid.txt", true},
      {"*", ".", false},
      {"a.*", "a.b", true},
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"?.txt", "\xC3\xA9.txt", true},
      {"[ab].txt", "b.txt", true},
      {"[ab].txt", "c.txt", false},
      {"[!a].txt", "a.txt", false},
      {"[^a].txt", "b.txt", true},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[]a]x", "]x", true},
      {"[a-]x", "-x", true},
      {"[ab", "[ab", true},
      {"[ab", "a", false},
      {"a\\*", "a*", true},
      {"a\\*", "ab", false},
      {"a\\?", "a?", true},
      {"*[0-9]", "file7", true},
      {"*[0-9]", "file", false},
      {"a*b?c", "aXXbYc", true},
      {"a*b?c", "abc", false},
      // "." and ".." are the folder and the one above it, never a name a pattern takes.
      {".*", ".", false},
      {".*", "..", false},
      {".?", "..", false},
      {".[.]", "..", false},
      {"\\.\\.", "..", false},
      {".*", "...", true},
  };
  for (const auto& [pattern, name, want] : cases)
    EXPECT_EQ(ftpWildcardMatch(pattern, name), want) << pattern << " " << name;
}

TEST(FtpListing, DotFoldersUnderAWildcardLevelAreLeft) {
  const auto left = [](std::string_view pattern) {
    FtpListing listing;
    TestLog log;
    parseNlstListing("../b.txt\r\n./b.txt\r\n.hid/b.txt\r\nb.txt\r\nd/../b.txt\r\n", listing, log);
    leaveDotFolders(listing, pattern);
    std::string names;
    for (const FtpEntry& entry : listing.entries()) names += entry.name + "|";
    return names;
  };
  EXPECT_EQ(left(".*/b.txt"), ".hid/b.txt|b.txt|d/../b.txt|");
  EXPECT_EQ(left("*/*/b.txt"), ".hid/b.txt|b.txt|");
  // A plain level names the folder the caller gave, ".." too.
  EXPECT_EQ(left("../*.txt"), "../b.txt|./b.txt|.hid/b.txt|b.txt|d/../b.txt|");
  EXPECT_EQ(left("*.txt"), "../b.txt|./b.txt|.hid/b.txt|b.txt|d/../b.txt|");
}

}  // namespace
}  // namespace quorvan::test
