// The attribute blocks of versions 3 to 6, and the listing built from NAME replies.
#include "core/byte_writer.h"
#include "support/test_support.h"
#include "transfer/sftp/cls_sftp_dir.h"
#include "transfer/sftp/cls_sftp_file.h"

namespace quorvan::test {
namespace {

SFtpFileAttr unpack(uint32_t version, std::string_view hex, bool expectOk = true) {
  TestLog log;
  SFtpFileAttr attrs;
  const DataBuffer bytes = fromHex(hex);
  ByteReader in{bytes};
  EXPECT_EQ(attrs.unpackFileAttr(version, in, log), expectOk) << hex;
  if (expectOk) {
    EXPECT_EQ(in.remaining(), 0u) << hex;
  }
  return attrs;
}

// A NAME reply body: the count, then each name (with a long name before version 4) and its block.
DataBuffer nameReply(uint32_t version, const std::vector<std::pair<std::string, std::string>>& entries,
                     std::optional<uint32_t> count = {}) {
  DataBuffer body;
  ByteWriter w{body};
  w.u32(count.value_or(static_cast<uint32_t>(entries.size())));
  for (const auto& [name, attrsHex] : entries) {
    w.prefixed32(asBytes(name));
    if (version <= 3) w.prefixed32(asBytes("-rw-r--r-- 1 u g 0 Jan 1 00:00 " + name));
    w.bytes(fromHex(attrsHex));
  }
  return body;
}

TEST(SftpAttributes, Version3TimesAndTypes) {
  const SFtpFileAttr times = unpack(3,
                                    "00000008"
                                    "00000010"
                                    "00000020");
  EXPECT_EQ(times.lastAccessTime32, 0x10u);
  EXPECT_EQ(times.createTime32, 0x20u);
  EXPECT_EQ(times.getUnixTime(SftpTime::Create), 0x20);

  const std::pair<std::string_view, SftpFileType> modes[] = {
      {"000041ED", SftpFileType::Directory}, {"000081A4", SftpFileType::Regular},
      {"0000A1FF", SftpFileType::Symlink},   {"000011B6", SftpFileType::Fifo},
      {"000091A4", SftpFileType::Unknown},   {"00000000", SftpFileType::Regular},
  };
  for (const auto& [mode, type] : modes) {
    EXPECT_EQ(unpack(3, "00000004" + std::string{mode}).fileType(), type) << mode;
  }
  EXPECT_EQ(unpack(3, "00000000").fileType(), SftpFileType::None);
}

TEST(SftpAttributes, LaterVersionsTakeTheTypeByteAndWholeTimes) {
  // A regular type byte against directory mode bits; a 64-bit time of 2^32 + 5.
  const SFtpFileAttr v4 = unpack(4,
                                 "00000024"
                                 "01"
                                 "000041ED"
                                 "0000000100000005");
  EXPECT_EQ(v4.fileType(), SftpFileType::Regular);
  EXPECT_EQ(v4.getUnixTime(SftpTime::Modify), int64_t{0x100000005});

  // A time of 0 that the server sent is 1970, not now; one it did not send is absent.
  const SFtpFileAttr zero = unpack(6,
                                   "00000020"
                                   "01"
                                   "0000000000000000");
  EXPECT_EQ(zero.getUnixTime(SftpTime::Modify), 0);
  EXPECT_EQ(zero.getUnixTime(SftpTime::Access), std::nullopt);
  QuorvanSysTime date;
  EXPECT_FALSE(zero.getTime(SftpTime::Access, date));

  // Version 5's bits are all valid; subsecond times without a time read nothing more.
  const SFtpFileAttr v5 = unpack(5,
                                 "00000300"
                                 "01"
                                 "00000085");
  EXPECT_EQ(v5.v4Part()->attribBits, 0x85u);
  EXPECT_EQ(v5.v4Part()->attribBitsValid, 0xFFFFFFFFu);

  const SFtpFileAttr v6 = unpack(6,
                                 "00000190"
                                 "02"
                                 "00000003"
                                 "616C69"
                                 "00000002"
                                 "6763"
                                 "FFFFFFFFFFFFFFFE"
                                 "0000007B");
  EXPECT_EQ(v6.getOwner(), "ali");
  EXPECT_EQ(v6.getGroup(), "gc");
  EXPECT_EQ(v6.getUnixTime(SftpTime::Create), -2);
  EXPECT_EQ(v6.v4Part()->create.nanoseconds, 123u);
}

TEST(SftpAttributes, HostileBlocksFail) {
  auto extended = [](uint32_t count) {
    DataBuffer hex;
    ByteWriter w{hex};
    w.u32(sftpAttr::extended).u32(count);
    for (uint32_t i = 0; i < count; ++i) w.prefixed32(asBytes("n")).prefixed32(asBytes("d"));
    return toHex(hex);
  };
  EXPECT_EQ(unpack(3, extended(400)).extendedPairs().size(), 400u);
  unpack(3, extended(401), false);
  unpack(3,
         "80000000"
         "FFFFFFFF",
         false);
  unpack(3,
         "00000001"
         "000000",
         false);  // a size cut short
  unpack(6,
         "00000080"
         "01"
         "00FFFFFF"
         "61",
         false);                 // an owner longer than the packet
  unpack(4, "00000004", false);  // no type byte
}

TEST(SftpAttributes, PackingFollowsTheVersion) {
  SFtpFileAttr attrs;
  attrs.validFlags = sftpAttr::ownerGroup;
  attrs.type = 2;
  DataBuffer v3, v4;
  attrs.packFileAttr(3, v3);
  attrs.packFileAttr(4, v4);
  EXPECT_EQ(toHex(v3), "00000080");
  EXPECT_EQ(toHex(v4),
            "0000008002"
            "00000000"
            "00000000");

  SFtpFileAttr dated;
  dated.validFlags = sftpAttr::modifyTime;
  QuorvanSysTime local = QuorvanSysTime::fromUnixTime(1'700'000'000).toLocalSysTime();
  dated.setTimeFromSysTime(SftpTime::Modify, local);
  EXPECT_EQ(dated.getUnixTime(SftpTime::Modify), 1'700'000'000);
}

TEST(SftpAttributes, SerializedFormKeepsEverything) {
  const SFtpFileAttr v3 = unpack(3,
                                 "0000000F"
                                 "0000000000001000"
                                 "000003E8"
                                 "000003E9"
                                 "000081A4"
                                 "65000000"
                                 "65000001");
  const SFtpFileAttr v6 = unpack(6,
                                 "800002A5"
                                 "01"
                                 "0000000000000007"
                                 "00000003"
                                 "6F776E"
                                 "00000003"
                                 "677270"
                                 "000001ED"
                                 "0000000065000000"
                                 "00000004"
                                 "00000001"
                                 "00000001"
                                 "00000001"
                                 "6B"
                                 "00000001"
                                 "76");
  for (const SFtpFileAttr* original : {&v3, &v6}) {
    TestLog log;
    SFtpFileAttr copy;
    ASSERT_TRUE(copy.unserializeAttrs(original->serializeAttrs(), log)) << log.text();
    EXPECT_EQ(copy.validFlags, original->validFlags);
    EXPECT_EQ(copy.type, original->type);
    EXPECT_EQ(copy.size, original->size);
    EXPECT_EQ(copy.permissions, original->permissions);
    EXPECT_EQ(copy.uid, original->uid);
    EXPECT_EQ(copy.gid, original->gid);
    EXPECT_EQ(copy.getOwner(), original->getOwner());
    EXPECT_EQ(copy.getUnixTime(SftpTime::Modify), original->getUnixTime(SftpTime::Modify));
    EXPECT_EQ(copy.attribBits(), original->attribBits());
    EXPECT_EQ(copy.extendedPairs(), original->extendedPairs());
  }
}

TEST(SftpListing, FiltersDotsAndCharsets) {
  SftpNameFilter filter{.mustMatch = PatternList{"*.txt"}, .mustNotMatch = PatternList{"b*"}};
  const DataBuffer body = nameReply(3, {{"a.TXT", "00000000"},
                                        {"b.txt", "00000000"},
                                        {"c.log", "00000000"},
                                        {".", "00000000"},
                                        {"...txt", "00000000"}});
  auto dir = makeRef<ClsSFtpDir>();
  TestLog log;
  uint32_t count = 0;
  ASSERT_TRUE(dir->loadSshFxpName(false, 3, filter, body, count, log));
  EXPECT_EQ(count, 5u);
  ASSERT_EQ(dir->get_NumFilesAndDirs(), 2);
  EXPECT_EQ(dir->entries()[0].filename, "a.TXT");
  EXPECT_EQ(dir->entries()[1].filename, "...txt");

  SftpNameFilter latin{.charset = "windows-1252"};
  auto converted = makeRef<ClsSFtpDir>();
  ASSERT_TRUE(
      converted->loadSshFxpName(true, 4, latin, nameReply(4, {{"gr\xFCn", "0000000001"}}), count, log));
  EXPECT_EQ(converted->entries()[0].filename, "gr\xC3\xBCn");
}

TEST(SftpListing, CutRepliesKeepWhatCameBefore) {
  DataBuffer body = nameReply(3, {{"one", "00000000"}, {"two", "00000000"}}, 3);
  ByteWriter{body}.prefixed32(asBytes("three")).u32(100).text("short");
  auto dir = makeRef<ClsSFtpDir>();
  TestLog log;
  uint32_t count = 0;
  EXPECT_FALSE(dir->loadSshFxpName(false, 3, {}, body, count, log));
  EXPECT_TRUE(log.says("Failed to parse Nth long filename in FXP Name message."));
  EXPECT_EQ(dir->get_NumFilesAndDirs(), 2);

  // A count far beyond the bytes allocates nothing and fails at the first missing name.
  EXPECT_FALSE(dir->loadSshFxpName(false, 6, {}, nameReply(6, {}, 0xFFFFFFFF), count, log));
}

TEST(SftpListing, SortsByEachKey) {
  const DataBuffer body = nameReply(4, {{"b",
                                         "0000002101"
                                         "0000000000000003"
                                         "0000000000000300"},
                                        {"C",
                                         "0000002101"
                                         "0000000000000001"
                                         "0000000000000100"},
                                        {"a",
                                         "0000002101"
                                         "0000000000000002"
                                         "0000000000000200"}});
  auto dir = makeRef<ClsSFtpDir>();
  TestLog log;
  uint32_t count = 0;
  ASSERT_TRUE(dir->loadSshFxpName(false, 4, {}, body, count, log));

  const std::tuple<const char*, bool, std::string> cases[] = {
      {"filename", true, "Cab"}, {"filename", false, "baC"},         {"sizeNoCase", true, "abC"},
      {"size", true, "Cab"},     {"LastModifiedTime", false, "baC"},
  };
  for (const auto& [field, ascending, order] : cases) {
    dir->Sort(field, ascending);
    std::string names;
    for (const auto& entry : dir->entries()) names += entry.filename;
    EXPECT_EQ(names, order) << field;
  }
}

TEST(SftpListing, TextFormRoundTrips) {
  auto dir = makeRef<ClsSFtpDir>();
  TestLog log;
  uint32_t count = 0;
  ASSERT_TRUE(dir->loadSshFxpName(false, 3, {},
                                  nameReply(3, {{"a.txt",
                                                 "00000005"
                                                 "0000000000000009"
                                                 "000081A4"},
                                                {"b",
                                                 "00000008"
                                                 "00000001"
                                                 "00000002"}}),
                                  count, log));
  const std::string text = dir->serialize();
  EXPECT_TRUE(text.starts_with("YS50eHQ=,"));

  auto copy = makeRef<ClsSFtpDir>();
  copy->unserialize(text + ",extra", log);
  ASSERT_EQ(copy->get_NumFilesAndDirs(), 2);
  EXPECT_EQ(copy->entries()[0].attrs.size, 9u);
  EXPECT_EQ(copy->entries()[1].attrs.getUnixTime(SftpTime::Modify), 2);

  _qvSFtpFile entry;
  EXPECT_FALSE(entry.unserialize("YQ==", log));
  EXPECT_FALSE(entry.unserialize("YQ==,x,y", log));
  EXPECT_TRUE(entry.filename.empty());
}

TEST(SftpListing, FileObjectsReadTheEntry) {
  auto file = makeRef<ClsSFtpFile>();
  _qvSFtpFile entry;
  entry.filename = "big";
  entry.attrs.size = 5'000'000'000;
  entry.attrs.permissions = 0x41ED;
  entry.attrs.type = 2;
  file->setFromEntry(entry);
  EXPECT_EQ(file->get_Size32(), -1);
  EXPECT_EQ(file->get_SizeStr().getUtf8(), "5000000000");
  EXPECT_EQ(file->get_FileType().getUtf8(), "directory");
  EXPECT_TRUE(file->get_IsDirectory());
  EXPECT_FALSE(file->get_IsHidden());

  entry.attrs.size = 0x80000000;
  entry.attrs.type = 0;
  file->setFromEntry(entry);
  EXPECT_EQ(file->get_Size32(), INT32_MIN);
  EXPECT_EQ(file->get_FileType().getUtf8(), "regular");
  EXPECT_FALSE(file->get_IsRegular());
}

}  // namespace
}  // namespace quorvan::test
