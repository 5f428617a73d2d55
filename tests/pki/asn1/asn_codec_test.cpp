/*
 * Checks the ASN.1 reader and writer, object identifiers, PSS parameters and PEM blocks, partly
 * against openssl and partly against bytes written by hand. A reader takes items in order and
 * returns empty values after an error, so callers can read a whole structure and check once at the
 * end. The writer takes nested content as a lambda and works out the lengths itself. PEM blocks
 * are drawn one after another until none is left or one is broken.
 */
#include "pki/asn1/algorithm_identifier.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/der_writer.h"
#include "pki/asn1/oid.h"
#include "pki/asn1/pem_coder.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

TEST(AsnReader, ReadsWhatOpenSslWrites) {
  TempFolder folder;
  const std::string config = folder.write("asn.cnf",
                                          "asn1=SEQUENCE:all\n[all]\n"
                                          "a=BOOL:TRUE\nb=INT:-129\nc=INT:0x80FF\nd=OID:2.999.4294967297\n"
                                          "e=EXPLICIT:200,FORMAT:UTF8,BMP:\xC3\xA9\nf=IMPLICIT:1,OCT:abc\n"
                                          "g=UTCTIME:491231235959Z\nh=GENTIME:20500101000000Z\n"
                                          "i=OCTWRAP,NULL\nj=SET:set\n[set]\na=INT:5\nb=INT:3\n");
  runPeer("openssl asn1parse -noout -genconf " + config + " -out " + folder / "asn.der");
  const std::string expected = folder.read("asn.der");
  constexpr int64_t startOf2050 = 2524608000;

  // The reads below must follow the order of the entries a to j, since each one consumes its item.
  AsnReader in = AsnReader{asBytes(expected)}.sequence();
  EXPECT_EQ(in.countItems(), 10u);
  EXPECT_TRUE(in.boolean());
  EXPECT_EQ(in.integer(), -129);
  // The encoding is 00 80 FF, with a zero that keeps the number positive; the reader drops it.
  EXPECT_EQ(toHex(in.unsignedInteger()), toHex(fromHex("80ff")));
  EXPECT_EQ(in.oid(), "2.999.4294967297");
  // A missing optional item is no error and consumes nothing, so the read of tag 200 that follows
  // still finds its item.
  EXPECT_FALSE(in.optionalContext(0));
  EXPECT_EQ(in.context(200).text(), "\xC3\xA9");
  EXPECT_EQ(asText(in.octets(Tag::context(1))), "abc");
  EXPECT_EQ(in.time(), startOf2050 - 1);
  EXPECT_EQ(in.time(), startOf2050);
  in.nested(in.octets()).null();
  // DER sorts the members of a set by their encoding, so 3 comes before 5 although the
  // configuration lists 5 first. The writer below is given 5 first too and must sort in the same
  // way.
  EXPECT_EQ(in.set().u32(), 3u);
  EXPECT_TRUE(in.done());

  DerWriter der;
  der.sequence([&] {
    der.boolean(true).integer(-129).unsignedInteger(fromHex("000080ff")).oid("2.999.4294967297");
    der.context(200, [&] { der.text(Tag::BmpString, "\xC3\xA9"); });
    der.octets(asBytes("abc"), Tag::context(1)).time(startOf2050 - 1).time(startOf2050);
    der.octets([&] { der.null(); }).setOf([&] { der.integer(5).integer(3); });
  });
  EXPECT_EQ(toHex(der.bytes()), toHex(asBytes(expected)));
}

TEST(AsnReader, FailureSpreadsToEveryRelatedReader) {
  // A sequence that holds a sequence with the integer 5, followed by the integer 6.
  const DataBuffer der = fromHex("3008 3003 020105 020106");
  AsnReader outer = AsnReader{der}.sequence();
  // The inner reader is a temporary that meets an integer where an identifier is wanted. Its
  // failure must reach the outer reader, which then gives 0 instead of the 6 that is still there.
  EXPECT_EQ(outer.sequence().oid(), "");
  EXPECT_TRUE(outer.atEnd());
  EXPECT_EQ(outer.integer(), 0);

  TestLog log;
  EXPECT_FALSE(outer.check(log));
  EXPECT_TRUE(log.says("not the one expected"));
}

TEST(AsnReader, JoinsSegmentsOfIndefiniteLength) {
  // The context tag holds "a" and a constructed octet string with "bc", each level closed by its
  // own 0000. The boolean has the value 01, which BER accepts as true, whereas DER demands FF.
  const DataBuffer ber = fromHex("3080 a080 0401 61 2480 0402 6263 0000 0000 0101 01 0000");
  AsnReader in = AsnReader{ber}.sequence();
  EXPECT_EQ(in.joinedOctets(Tag::context(0)).text(), "abc");
  EXPECT_TRUE(in.boolean());
  EXPECT_TRUE(in.done());
}

TEST(AsnReader, ReadsTheTimesOfBer) {
  // Fractions of a second are dropped, and 01:00 at +0100 is midnight UTC. A day that does not
  // exist and text after the Z both fail.
  const std::pair<std::string_view, std::optional<int64_t>> cases[] = {
      {"19700101000001.75Z", 1}, {"197001010100+0100", 0}, {"19700230000000Z", {}}, {"19700101000000Zx", {}}};
  for (const auto& [text, seconds] : cases) {
    DerWriter der;
    AsnReader in{der.primitive(Tag::GeneralizedTime, asBytes(text)).bytes()};
    EXPECT_EQ(in.time(), seconds.value_or(0)) << text;
    // A failed read also gives 0, the same as the start of 1970, so only ok() tells the two apart.
    EXPECT_EQ(in.ok(), seconds.has_value()) << text;
  }
}

TEST(DerWriter, MakesRoomForLongLengths) {
  // The sizes lie on either side of the points where a length field grows. With 125 bytes the
  // inner item takes 127 and the outer length fits one byte; with 126 it takes 128 and needs the
  // long form. Likewise 252 gives 255 and 253 gives 256, which needs one more length byte.
  for (const size_t size : {0, 125, 126, 252, 253, 70000}) {
    const DataBuffer content = patternBytes(size);
    DerWriter der;
    der.sequence([&] { der.octets(content); });

    DerWriter expected;
    expected.header(Tag::Sequence, true, DerWriter::headerSize(Tag::OctetString, size) + size)
        .octets(content);
    EXPECT_TRUE(equalBytes(der.bytes(), expected.bytes())) << size;
    EXPECT_TRUE(equalBytes(AsnReader{der.bytes()}.sequence().octets(), content)) << size;
  }
}

TEST(Oid, NoIdentifierPosesAsAnother) {
  const std::string uuid = "2.25.340282366920938463463374607431768211455";
  EXPECT_EQ(Oid::toDottedString(*Oid::fromDottedString(uuid)), uuid);
  EXPECT_EQ(Oid::toDottedString(fromHex("55 04 9080808003")), "2.5.4.4294967299");
  EXPECT_EQ(Oid::fromDottedString(" 1.2 . 3 "), fromHex("2a03"));

  // In order: no bytes, an arc with a needless leading 80, an arc whose last byte announces
  // another, and an arc that is too large.
  for (const char* hex : {"", "5504 8003", "5504 83", "69 84808080808080808080808080808080808000"}) {
    EXPECT_FALSE(Oid::toDottedString(fromHex(hex))) << hex;
  }
  // 1.40 has to fail because its first byte would be 40 + 40 = 80, which is the encoding of 2.0.
  // The last text is one more than the largest arc accepted above.
  for (const char* text :
       {"1", "1.2.x", "1.2.", "1.40", "3.1", "2.25.340282366920938463463374607431768211456"}) {
    EXPECT_FALSE(Oid::fromDottedString(text)) << text;
  }
}

std::optional<AlgorithmIdentifier> readPss(const std::string& parametersHex) {
  DerWriter der;
  der.sequence([&] { der.oid("1.2.840.113549.1.1.10").sequence([&] { der.raw(fromHex(parametersHex)); }); });
  AsnReader in{der.bytes()};
  TestLog log;
  return AlgorithmIdentifier::read(in, log);
}

TEST(AlgorithmIdentifier, ReadsPssParametersByTag) {
  // Only the salt length is given, as hex 30 = 48, so the hash falls back to SHA-1.
  const auto saltOnly = readPss("a203 020130");
  ASSERT_TRUE(saltOnly);
  EXPECT_EQ(saltOnly->m_hashAlg, HashId::Sha1);
  EXPECT_EQ(saltOnly->m_pssSaltLength, 48u);

  const auto hashOnly = readPss("a00d 300b 0609 608648016503040202");
  ASSERT_TRUE(hashOnly);
  EXPECT_EQ(hashOnly->m_hashAlg, HashId::Sha384);
  // The mask hash keeps its own default and does not follow the hash that was given.
  EXPECT_EQ(hashOnly->m_mgfHashAlg, HashId::Sha1);
  EXPECT_EQ(hashOnly->m_pssSaltLength, 20u);

  // The identifier 1.2.3 names no known hash, and this must fail rather than fall back to the
  // default.
  EXPECT_FALSE(readPss("a006 3004 0602 2a03"));
}

TEST(PemCoder, FindsBlocksWithTheirHeaders) {
  // The first two blocks share a run of ten dashes, five for each, and the second has its body on
  // the marker line. The third uses the SSH2 form with four dashes and a header continued by a
  // backslash.
  const std::string text =
      "Bag Attributes\n-----BEGIN A-----\nDEK-Info: x,y\n\nYWJj\n-----END A----------BEGIN B----- ZA== "
      "-----END "
      "B-----\r\n---- BEGIN SSH2 PUBLIC KEY ----\r\ncomment: one \\\r\ntwo\r\nZQ==\r\n---- END SSH2 PUBLIC "
      "KEY ----";
  TestLog log;
  PemCoder pem{text};

  const PemBlock first = pem.next(log).value();
  EXPECT_EQ(first.preamble, "Bag Attributes\n");
  EXPECT_EQ(first.header("dek-info"), "x,y");
  EXPECT_EQ(first.decodeBody().text(), "abc");
  EXPECT_EQ(pem.next(log).value().decodeBody().text(), "d");

  const PemBlock third = pem.next(log).value();
  EXPECT_EQ(third.label, "SSH2 PUBLIC KEY");
  EXPECT_EQ(third.header("Comment"), "one two");
  EXPECT_EQ(third.decodeBody().text(), "e");
  // No block is returned at the end of the text or after an error; ok() tells which it was.
  EXPECT_FALSE(pem.next(log));
  EXPECT_TRUE(pem.ok());
}

TEST(PemCoder, FailsForABlockWithoutItsEnd) {
  for (const char* text :
       {"-----BEGIN A-----\nYQ==\n", "-----BEGIN A-----\n-----BEGIN B-----\n-----END B-----"}) {
    TestLog log;
    PemCoder pem{text};
    EXPECT_FALSE(pem.next(log));
    EXPECT_FALSE(pem.ok());
  }
}

TEST(PemCoder, WritesNoEmptyLine) {
  // 48 bytes make exactly 64 characters, one full line, so a break after every 64 must not leave
  // an empty line before the end marker.
  EXPECT_EQ(PemCoder::derToPem("X", asBytes(std::string(48, '\0'))),
            "-----BEGIN X-----\r\n" + std::string(64, 'A') + "\r\n-----END X-----\r\n");
}

}  // namespace
}  // namespace quorvan::test
