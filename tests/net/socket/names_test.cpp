/*
 * Covers the way from a host name to an address and back to text: parsing and printing addresses,
 * the DNS cache, lookup through it, decoding of raw replies, and canonical URLs. The cache and its
 * settings are static and shared by the whole process, so a test that switches caching on clears
 * the cache first and switches caching off at its end. Replies are written as hex and URLs use
 * numeric hosts, so no name server is needed.
 */
#include "net/socket/dns_cache.h"
#include "net/socket/dns_records.h"
#include "net/socket/host_resolver.h"
#include "net/socket/ip_address.h"
#include "net/socket/socket_params.h"
#include "platform/clock.h"
#include "runtime/settings.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

TEST(IpAddress, HasOneTextForm) {
  constexpr std::pair<const char*, const char*> cases[] = {
      {"010.1.2.255", "10.1.2.255"},
      {"::", "::"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"::2", "::0.0.0.2"},
      {"::FFFF:a01:203", "::ffff:10.1.2.3"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"1:2:3:0:5:6:7:8", "1:2:3::5:6:7:8"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"fe80::", "fe80::"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(ipAddressToText(parseIpAddress(text).value()), expected);

  // Among these, "1:2:3:4::5:6:7:8" already has eight groups, which leaves nothing for "::" to
  // stand for, and "10000::" has a group of five digits.
  for (const char* text :
       {"", "1.2.3", "1.2.3.4.5", "1..2.3", "256.1.1.1", "1.2.3.4 ", "1::2::3", ":::", ":1",
        "10000::", "1:2:3:4:5:6:7", "1:2:3:4::5:6:7:8", "1.2.3.4::", "::1.2.3.4:5"}) {
    EXPECT_FALSE(parseIpAddress(text)) << text;
  }
}

TEST(IpAddress, KnowsThePrivateRanges) {
  for (const char* text : {"10.0.0.1", "172.31.0.1", "192.168.1.1"}) EXPECT_TRUE(isPrivateIpv4(text)) << text;
  for (const char* text : {"172.32.0.1", "8.8.8.8", "10.example"}) EXPECT_FALSE(isPrivateIpv4(text)) << text;
}

TEST(DnsCache, KeepsTwoGenerationsUntilTheyExpire) {
  const platform::IpAddress address = parseIpv4Text("10.0.0.1").value();
  QvSettings::enableDnsCaching = true;
  DnsCache::dnsCacheClear();

  // 1600 entries fill both generations with 800 each. The next insert drops the older one whole,
  // names 0 to 799, while 800 stays.
  for (int i = 0; i < 1600; ++i) DnsCache::dnsCacheInsert(std::to_string(i), address);
  EXPECT_EQ(DnsCache::dnsCacheLookup("0"), address);

  DnsCache::dnsCacheInsert("one more", address);
  EXPECT_FALSE(DnsCache::dnsCacheLookup("799"));
  EXPECT_TRUE(DnsCache::dnsCacheLookup("800"));

  QvSettings::dnsTimeToLive = 1;
  platform::sleepMs(3);
  EXPECT_FALSE(DnsCache::dnsCacheLookup("one more"));

  QvSettings::dnsTimeToLive = 0;
  QvSettings::enableDnsCaching = false;
}

// The resolver of the system cannot be given answers, but the cache can. A name with a zero byte fails
// before the system is asked, so nothing leaves the machine.
TEST(DnsLookup, RetriesANameOfOneDotWithWww) {
  QvSettings::enableDnsCaching = true;
  DnsCache::dnsCacheClear();
  // The length is given because the string would otherwise end at the zero byte.
  const std::string oneDot{"bad\0name.example", 16};
  const std::string twoDots{"a.bad\0name.example", 18};
  DnsCache::dnsCacheInsert("www." + oneDot, parseIpv4Text("127.0.0.9").value());
  DnsCache::dnsCacheInsert("www." + twoDots, parseIpv4Text("127.0.0.9").value());

  TestLog log;
  SocketParams sp;
  EXPECT_EQ(dnsLookup(oneDot, 5000, sp, log), "127.0.0.9");
  EXPECT_FALSE(dnsLookup(twoDots, 5000, sp, log));
  EXPECT_FALSE(sp.timedOut);

  DnsCache::dnsCacheClear();
  QvSettings::enableDnsCaching = false;
}

// A reply to a question about "ex.org", which lies at offset 12.
DataBuffer answerWith(const std::string& count, const std::string& records) {
  // The header takes 12 bytes and the question 12 more, so the records start at offset 24, or
  // 0x18.
  return fromHex("000181800001" + count + "00000000" + "026578036f726700000f0001" + records);
}

TEST(DnsAnswer, GivesMxAndTxtRecords) {
  TestLog log;
  // The CNAME record is skipped. c00c points to "ex.org" and c00f three bytes further, to "org".
  // The pieces of the TXT record, one of them empty, are joined to "v=x".
  const DataBuffer message = answerWith("0004",
                                        "c00c000500010000003c0002c00c"
                                        "c00c000f00010000003c00070014026d78c00c"
                                        "c00c000f00010000003c0004000ac00f"
                                        "c00c001000010000003c000602763d000178");
  const DnsRecords records = parseDnsAnswer(message, log).value();
  // The records keep the order of the message and are not sorted by preference.
  EXPECT_EQ(records.mx, (std::vector<MxRecord>{{20, "mx.ex.org"}, {10, "org"}}));
  EXPECT_EQ(records.text, "v=x");

  // The header promises four records, so a message cut at whatever point must fail as a whole and
  // not give a partial list.
  for (size_t size = 0; size < message.size(); ++size)
    EXPECT_FALSE(parseDnsAnswer(message.view().first(size), log));
}

TEST(DnsAnswer, RefusesBadPointersAndLengths) {
  // In turn: an owner name that points to itself at 0x18; a pointer to offset 255, past the end; a
  // label "a" followed by a pointer back to that label at 0x26, an endless name; and a text of 5
  // bytes with only one present.
  for (const char* record : {"c018000f00010000003c0004000ac00c", "c00c000f00010000003c0004000ac0ff",
                             "c00c000f00010000003c0006000a0161c026", "c00c001000010000003c00020561"}) {
    TestLog log;
    EXPECT_FALSE(parseDnsAnswer(answerWith("0001", record), log)) << record;
  }
}

TEST(CanonicalUrl, DropsWhatNamesNoOtherPage) {
  TestLog log;
  SocketParams sp;
  // Here the user, the default port, the index page and the fragment go, while the query stays.
  // The URL below has no scheme and gets http, and keeps both its port 8080 and its index page
  // under /a/.
  EXPECT_EQ(canonicalizeUrl("HTTPS://ann:pw@127.0.0.1:443/Index.html?a=1#top", sp, log),
            "https://127.0.0.1/?a=1");
  EXPECT_EQ(canonicalizeUrl("127.0.0.1:8080/a/index.html", sp, log), "http://127.0.0.1:8080/a/index.html");
}

}  // namespace
}  // namespace quorvan::test
