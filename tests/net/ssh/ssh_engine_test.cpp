// What no stock server does: old ciphers, and hostile packets and messages.
#include <algorithm>

#include "docmodel/xml/xml_parser.h"
#include "net/ssh/channel_pool.h"
#include "net/ssh/key_exchange.h"
#include "net/ssh/negotiation.h"
#include "net/ssh/server_replies.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

using Result = SshPacketReader::Result;

// Drops what the engine wants to send and keeps only the number of messages.
struct CountingSink final : SshMessageSink {
  void post(ByteView, std::string_view) override { ++count; }
  int count = 0;
};

// Key material of zeros in the sizes that the chosen algorithms ask for. The cipher and MAC names
// must be in the tables, because the entries found are dereferenced at once.
SshPacketKeys keysFor(std::string_view cipherName, std::string_view macName,
                      std::string_view compression = "none") {
  const auto* cipher = findSshAlgorithm(sshCipherAlgorithms, cipherName);
  const auto* mac = findSshAlgorithm(sshMacAlgorithms, macName);
  // Two hex digits make a byte, so a size of 16 gives 32 zeros.
  const auto zeros = [](size_t size) { return fromHex(std::string(2 * size, '0')); };
  return {{cipher, mac, findSshAlgorithm(sshCompressionAlgorithms, compression)},
          zeros(cipher->ivSize),
          zeros(cipher->keySize),
          zeros(mac->keySize)};
}

TEST(SshPackets, OldCiphersGiveTheKnownAnswers) {
  // One block of zeros under a key of zeros; for RC4, the key stream from byte 1536.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"twofish128-cbc", "9f589f5cf6122c32b6bfec2f2ae8c35a"},
      {"twofish256-cbc", "57ff739d4dc92c1bd7fc01700cc8216f"},
      {"blowfish-cbc", "4ef997456198dd78"},
      {"arcfour128", "1e6e1e6d0bba59898a42594cce7e4ce4"},
  };

  for (const auto& [name, expected] : cases) {
    TestLog log;
    const auto cipher =
        SshPacketCipher::create(keysFor(name, "hmac-ripemd160"), CipherDirection::Encrypt, log);
    // As many zero digits as the answer has, so the packet is 16 bytes long, or 8 for Blowfish.
    DataBuffer packet = fromHex(std::string(expected.size(), '0'));
    uint8_t tag[20];
    ASSERT_TRUE(cipher->seal(0, packet, tag, log));
    EXPECT_EQ(packet, fromHex(expected)) << name;
    // The MAC covers the sequence number 0 and the plain text, not the cipher text. So the 16-byte
    // packets share one tag whatever the cipher, while the 8-byte packet of Blowfish would have
    // another.
    if (packet.size() == 16) {
      EXPECT_EQ(DataBuffer{tag}, fromHex("aca378f9270dc370048a5140ac86f1503db7f4bf"));
    }
  }
}

// A server that offers only the MAC "none" is not agreed with: the packets would have no integrity.
TEST(SshNegotiation, TheMacNoneIsNeverOffered) {
  const SshProposal client = SshProposal::ofClient(SshSettings{}, "SSH-2.0-OpenSSH_9.2");
  EXPECT_EQ(
      std::count(client.lists[SshProposal::MacOut].begin(), client.lists[SshProposal::MacOut].end(), "none"),
      0);
  EXPECT_EQ(
      std::count(client.lists[SshProposal::MacIn].begin(), client.lists[SshProposal::MacIn].end(), "none"),
      0);

  // Starts the server from the client's own lists, so that all but the cipher and the MAC agree by
  // themselves. The cipher is fixed to aes128-ctr because it has no integrity of its own and needs
  // a separate MAC. An empty result means that no MAC was agreed.
  const auto agreedMac = [&](const std::vector<std::string>& macs) {
    SshProposal server = client;
    server.lists[SshProposal::CipherOut] = server.lists[SshProposal::CipherIn] = {"aes128-ctr"};
    server.lists[SshProposal::MacOut] = server.lists[SshProposal::MacIn] = macs;
    LogNull log;
    const SshAgreement agreed = SshAgreement::between(client, server, log);
    return agreed.out.mac ? std::string{agreed.out.mac->name} : std::string{};
  };
  EXPECT_EQ(agreedMac({"none"}), "");
  // The server puts "none" first, and it is still passed over for the MAC that both sides have.
  EXPECT_EQ(agreedMac({"none", "hmac-sha1"}), "hmac-sha1");
}

TEST(SshPackets, UnderCbcABadLengthLooksLikeABadMac) {
  // Byte 0 lies in the first cipher block, which holds the packet length; byte 20 lies in the
  // second, so the length stays right and only the MAC fails. In both cases the reader must go on
  // asking for data until a packet of the greatest length would be there, so that its behaviour
  // does not tell which check failed.
  for (const size_t spoiled : {0, 20}) {
    TestLog log;
    SshPacketWriter writer;
    SshPacketReader reader;
    const SshPacketKeys keys = keysFor("aes128-cbc", "hmac-sha1");
    ASSERT_TRUE(writer.installNewKeys(keys, log) && reader.installNewKeys(keys, log));
    // Writes straight into the reader's input buffer, so no socket is needed.
    ASSERT_TRUE(writer.write(patternBytes(40), {}, reader.input(), log));
    reader.input()[spoiled] ^= 1;

    ByteView payload;
    EXPECT_EQ(reader.read(payload, log), Result::NeedMore);
    // Supplies enough bytes for the longest packet, after which the reader has to give its
    // verdict.
    reader.input().appendCharN(0, SshPacketReader::maxPacketLength);
    EXPECT_EQ(reader.read(payload, log), Result::Corrupt);
  }
}

TEST(SshPackets, BadPaddingAndBombsAreRefused) {
  TestLog log;
  ByteView payload;
  // The packet length is 12 and counts the padding-length byte, so at most 11 bytes of padding
  // fit. 3 is below the minimum of 4 that SSH demands, while 12 and 255 run past the end of the
  // packet. No keys are installed, so the bytes are read as plain text.
  for (const std::string padding : {"03", "0c", "ff"}) {
    SshPacketReader reader;
    reader.input().append(fromHex("0000000c" + padding + std::string(22, '2')));
    EXPECT_EQ(reader.read(payload, log), Result::Corrupt);
  }

  SshPacketWriter writer;
  SshPacketReader reader;
  const SshPacketKeys keys = keysFor("aes128-ctr", "hmac-sha1", "zlib");
  ASSERT_TRUE(writer.installNewKeys(keys, log) && reader.installNewKeys(keys, log));
  // A million equal letters deflate to a small packet that passes the cipher and the MAC. Only a
  // limit on the inflated size can stop it, and the log line below shows that this was the reason.
  ASSERT_TRUE(writer.write(asBytes(std::string(1'000'000, 'a')), {}, reader.input(), log));
  EXPECT_EQ(reader.read(payload, log), Result::Corrupt);
  EXPECT_TRUE(log.says("inflates to more"));
}

TEST(SshKeyExchange, BadServerValuesAreRefused) {
  // Only the middle field, the server's public value, changes between the cases.
  const auto replyWith = [](ByteView value) {
    return SshFields{SshMsg::KexDhReply}.text("key").blob(value).text("signature");
  };
  // The values are an all-zero Curve25519 key, which would make the shared secret zero; an
  // uncompressed P-256 point with made-up coordinates; a Diffie-Hellman value of 1, which gives a
  // secret of 1 for each exponent; and a group of only 768 bits. The last case sends NewKeys where
  // the server's reply is due.
  const std::tuple<std::string, SshFields, std::string_view> cases[] = {
      {"curve25519-sha256@libssh.org", replyWith(fromHex(std::string(64, '0'))),
       "Invalid server public key."},
      {"ecdh-sha2-nistp256", replyWith(fromHex("04" + std::string(128, '1'))), "Invalid server public key."},
      {"diffie-hellman-group14-sha1", replyWith(fromHex("01")), "Invalid server public key."},
      {"diffie-hellman-group-exchange-sha1",
       SshFields{SshMsg::GexGroup}.number(QuorvanBignum::powerOfTwo(768) - 1).number(2), "out of range"},
      {"ecdh-sha2-nistp256", SshFields{SshMsg::NewKeys}, "Unexpected message"},
  };

  for (const auto& [method, message, reason] : cases) {
    TestLog log;
    const SshSettings settings;
    CountingSink sink;
    SshPacketWriter writer;
    SshPacketReader reader;
    SshKeyExchange exchange{settings, sink, writer, reader};

    SshProposal server = SshProposal::ofClient(settings, {});
    // With a single method in the server's list, negotiation can settle on no other.
    server.lists[SshProposal::Kex] = {method};
    // The proposal has to be handled first: it selects the method and so decides how the next
    // message is read.
    ASSERT_TRUE(exchange.handle(*server.toKexInit(log), log));
    EXPECT_FALSE(exchange.handle(message, log));
    // Matches the reason too, so that a refusal on other grounds does not pass the test.
    EXPECT_TRUE(log.says(reason)) << method;
  }
}

TEST(SshChannels, WindowsNeitherOverflowNorAreOverrun) {
  TestLog log;
  CountingSink sink;
  ChannelPool pool{makeRef<RefCountedObject>(), sink};
  // Addresses the message by the client's number for the channel, which is how the pool finds it,
  // and appends the remaining fields as they are.
  const auto deliver = [&](const Ref<SshChannel>& channel, SshMsg type, ByteView fields) {
    return pool.processChannelMsg(SshFields{type}.u32(channel->clientChannelNum).raw(fields), log);
  };

  // A confirmation carries the server's channel number, its window and its largest packet. The
  // first message here ends after the number, and the second allows packets of 0 bytes, with which
  // no data could ever be sent.
  EXPECT_FALSE(deliver(pool.open({}, {}), SshMsg::OpenConfirmation, SshFields{}.u32(1)));
  EXPECT_FALSE(deliver(pool.open({}, {}), SshMsg::OpenConfirmation, SshFields{}.u32(1).u32(1).u32(0)));

  const Ref<SshChannel> channel = pool.open(SshChannelOptions::directTcpIp({}), {});
  ASSERT_TRUE(deliver(channel, SshMsg::OpenConfirmation, SshFields{}.u32(1).u32(UINT32_MAX - 1).u32(100)));
  // 4294967294 + 10 does not fit in 32 bits and would wrap to 8. The window must stop at the
  // maximum instead.
  ASSERT_TRUE(deliver(channel, SshMsg::WindowAdjust, SshFields{}.u32(10)));
  EXPECT_EQ(channel->serverWinSize, UINT32_MAX);

  // Opening the channel may have posted messages of its own, so counting starts afresh.
  sink.count = 0;
  const SshFields data = SshFields{}.blob(patternBytes(32'768));
  // Nothing takes the data out of the channel, so the blocks of 32768 bytes use up the receive
  // window until one is refused. The limit of 1000 blocks ends the loop should that not happen,
  // and over the whole run just one message goes out.
  for (int count = 0; deliver(channel, SshMsg::ChannelData, data); ++count) ASSERT_LT(count, 1000);
  EXPECT_EQ(sink.count, 1);
}

TEST(SshLogin, PromptsWithControlCharactersKeepTheirXmlWhole) {
  TestLog log;
  // The fields are the name, the instruction, the language and the number of prompts, then a text
  // and an echo flag for each prompt. The explicit lengths carry the zero bytes along.
  const SshFields message = SshFields{SshMsg::InfoRequest}
                                .text("Login")
                                .text(std::string_view{"a < b\0\x01 & c", 12})
                                .text({})
                                .u32(2)
                                .text(std::string_view{"Pass\0word:", 10})
                                .flag(false)
                                .text("New password:")
                                .flag(true);

  const std::optional<SshInfoRequest> request = SshInfoRequest::parse(message, log);
  ASSERT_TRUE(request);
  const TreeNodeRef root = parseXml(request->toXml());
  ASSERT_EQ(root->getNumChildren(), 4u);
  // XML 1.0 cannot hold the bytes 0 and 1 even when escaped, so they are left out, while "<" and
  // "&" survive the round trip.
  EXPECT_EQ(root->getChildWithTag("instruction")->getContent(), "a < b & c");
  EXPECT_EQ(root->getChildWithTag("prompt1")->getContent(), "Password:");
  EXPECT_TRUE(request->asksForPasswordChange());
}

TEST(SshLogin, ExtInfoGivesTheServersSignatureAlgorithmsOrNothing) {
  const auto parse = [](const SshFields& message) { return SshExtInfo::parse(message); };
  // The extension wanted comes second, so one that is of no interest must be stepped over, value
  // included.
  const SshFields named = SshFields{SshMsg::ExtInfo}
                              .u32(2)
                              .text("ping@openssh.com")
                              .text("0")
                              .text("server-sig-algs")
                              .text("a,b");
  ASSERT_TRUE(parse(named));
  EXPECT_EQ(parse(named)->serverSigAlgs, "a,b");

  // A count of zero is a valid message: parsing succeeds and the list is absent, which differs
  // from the failed parses below.
  const std::optional<SshExtInfo> none = parse(SshFields{SshMsg::ExtInfo}.u32(0));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->serverSigAlgs);

  // A count beyond what follows, and a value cut short.
  EXPECT_FALSE(parse(SshFields{SshMsg::ExtInfo}.u32(0xFFFFFFFF).text("server-sig-algs").text("a")));
  // The value claims 9 bytes and none follow.
  EXPECT_FALSE(parse(SshFields{SshMsg::ExtInfo}.u32(1).text("server-sig-algs").u32(9)));
}

}  // namespace
}  // namespace quorvan::test
