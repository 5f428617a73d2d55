/*
 * Checks hashing mostly by comparing it with a PHP process: forEachPrefix and askPhp each build
 * one lowercase hex line per prefix of the same message, so a single string comparison covers a
 * whole range of lengths. Both sides must be given the same step, or their lines no longer pair
 * up. The remaining tests pin down tree hashes, shortened digests, failing ids, password hashes
 * and name lookups with fixed values or with digests combined by hand.
 */
#include "crypto/hash/hash.h"

#include "core/hex.h"
#include "crypto/hash/adler32.h"
#include "crypto/hash/crc32.h"
#include "crypto/hash/hmac.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

constexpr size_t mebibyte = 1 << 20;

// Every prefix of up to 300 bytes crosses every block and padding border twice.
constexpr size_t prefixCount = 301;

// One line from PHP for each prefix `$p` of the message `$m`, every `step` bytes.
std::string askPhp(const std::string& expression, ByteView message, size_t step = 1) {
  const TempFolder folder;
  // The script stands in single quotes for the shell, so an expression must write its PHP strings
  // in double quotes, as the callers do. The loop includes both the empty prefix and, with a step
  // of 1, the whole message.
  return runPeer("php -r '$m = file_get_contents($argv[1]); for ($n = 0; $n <= strlen($m); $n += " +
                 std::to_string(step) + ") { $p = substr($m, 0, $n); echo " + expression + ", PHP_EOL; }' " +
                 folder.write("message", asText(message)));
}

// Calls compute in order of rising size, which lets a stateful hasher be reused from line to line.
// The full message is covered only if step divides its length: 3000 bytes in steps of 127 end at
// 2921.
template <class Compute>
std::string forEachPrefix(ByteView message, Compute compute, size_t step = 1) {
  std::string lines;
  for (size_t size = 0; size <= message.size(); size += step)
    lines += toHexLower(compute(message.first(size))) + '\n';
  return lines;
}

// Feeds three uneven pieces, so that the hasher is also reused from message to message.
void expectAgreementWithPhp(Hasher hasher, const std::string& name) {
  const DataBuffer message = patternBytes(prefixCount);
  const auto digest = [&](ByteView p) {
    // For 10 bytes, third is 3 and the pieces are 1, 3 and 6 bytes long. Below 3 bytes the first
    // two pieces are empty, so empty updates are covered too.
    const size_t third = p.size() / 3;
    return hasher.update(p.first(third / 2))
        .update(p.subspan(third / 2, third))
        .update(p.subspan(third / 2 + third))
        .finish();
  };
  EXPECT_EQ(forEachPrefix(message, digest), askPhp("hash(\"" + name + "\", $p)", message)) << name;
}

TEST(Hash, DigestsAndHmacsAgreeWithPhp) {
  const DataBuffer message = patternBytes(prefixCount);
  for (const std::string name :
       {"md2", "md4", "md5", "sha1", "sha224", "sha256", "sha384", "sha512", "sha3-224", "sha3-256",
        "sha3-384", "sha3-512", "ripemd128", "ripemd160", "ripemd256", "ripemd320"}) {
    const HashId id = _qvHash::hashIdFromNameStrict(name);
    expectAgreementWithPhp(Hasher{id}, name);

    // The key varies here while the message stays whole. Keys run from empty to 301 bytes, longer
    // than the block of any hash listed, so keys that HMAC must first hash are included.
    const auto macUnderKey = [&](ByteView key) {
      Hmac hmac{id, key};
      // Finishing one message first shows that the next one starts afresh under the same key.
      hmac.update("an earlier message").finish();
      return hmac.update(message).finish();
    };
    EXPECT_EQ(forEachPrefix(message, macUnderKey), askPhp("hash_hmac(\"" + name + "\", $m, $p)", message))
        << name;
  }
}

// Long messages go through code that works on groups of blocks; these sizes end groups in every way.
TEST(Hash, LongMessagesAgreeWithPhp) {
  const DataBuffer message = patternBytes(3000);
  for (const std::string name : {"sha384", "sha512"}) {
    Hasher hasher{_qvHash::hashIdFromNameStrict(name)};
    // One update takes the whole prefix, since smaller pieces would not offer long runs of blocks.
    // With 128-byte blocks, steps of 127 leave a different remainder each time: 127, 126, 125 and
    // so on.
    const auto digest = [&](ByteView p) { return hasher.update(p).finish(); };
    EXPECT_EQ(forEachPrefix(message, digest, 127), askPhp("hash(\"" + name + "\", $p)", message, 127))
        << name;
  }
}

TEST(Hash, EveryHavalAgreesWithPhp) {
  for (int passes = 3; passes <= 5; ++passes) {
    for (int bits = 128; bits <= 256; bits += 32) {
      // PHP puts the bits before the passes, so passes 3 and bits 128 become "haval128,3".
      expectAgreementWithPhp(Hasher{Haval2{passes, bits}},
                             "haval" + std::to_string(bits) + ',' + std::to_string(passes));
    }
  }
}

TEST(Hash, ChecksumsAgreeWithPhp) {
  const auto bytesOf = [](uint32_t value) {
    // The swap puts the highest byte first on a little-endian machine, as PHP prints it:
    // 0x352441c2 becomes the bytes 35 24 41 c2.
    return std::bit_cast<std::array<uint8_t, 4>>(__builtin_bswap32(value));
  };
  const auto crc = [&](ByteView p) {
    ZipCRC running;
    running.moreData(p.first(p.size() / 3));
    running.moreData(p.subspan(p.size() / 3));
    return bytesOf(running.endStream());
  };
  const auto adler = [&](ByteView p) {
    return bytesOf(Adler32::update(Adler32::compute(p.first(p.size() / 3)), p.subspan(p.size() / 3)));
  };

  // The run of 0xFF takes Adler-32's sums as high as they go.
  DataBuffer message = patternBytes(3000);
  message.appendCharN(0xff, 17000);
  EXPECT_EQ(forEachPrefix(message, crc, 37), askPhp("hash(\"crc32b\", $p)", message, 37));
  EXPECT_EQ(forEachPrefix(message, adler, 37), askPhp("hash(\"adler32\", $p)", message, 37));

  EXPECT_FALSE(ZipCRC::looksBinary(asBytes("text\x01")));
  EXPECT_TRUE(ZipCRC::looksBinary(asBytes("abc\x80")));
}

TEST(Hash, TreeHashPairsLeavesAndCarriesTheOddOne) {
  const DataBuffer data = patternBytes(4 * mebibyte + 1);
  // Leaf 4 is the single byte left after four full mebibytes.
  const auto leaf = [&](size_t i) { return sha256(data.view().subspan(i * mebibyte, i < 4 ? mebibyte : 1)); };
  const auto pair = [](const Digest& a, const Digest& b) {
    return *_qvHash::doHashBufferSet({a, b}, HashId::Sha256);
  };
  const auto tree = [&](size_t size) {
    return *_qvHash::doHash(data.view().first(size), HashId::Sha256Tree);
  };

  EXPECT_TRUE(tree(0).matches(sha256({})));
  EXPECT_TRUE(tree(mebibyte).matches(leaf(0)));
  EXPECT_TRUE(tree(3 * mebibyte).matches(pair(pair(leaf(0), leaf(1)), leaf(2))));
  // The fifth leaf has no partner on two levels, so it rises unchanged and is hashed only at the
  // root.
  EXPECT_TRUE(tree(data.size()).matches(pair(pair(pair(leaf(0), leaf(1)), pair(leaf(2), leaf(3))), leaf(4))));
  EXPECT_TRUE(_qvHash::doHashBufferSet({leaf(0), leaf(1), leaf(2)}, HashId::Sha256TreeCombine)
                  ->matches(tree(3 * mebibyte)));
  // Combining needs a whole, nonzero number of 32-byte digests.
  for (const size_t size : {0, 31, 33})
    EXPECT_FALSE(_qvHash::doHash(data.view().first(size), HashId::Sha256TreeCombine));
}

TEST(Hash, IdsWithoutADigestFail) {
  for (const int number : {0, 13, 14, 16, 24, 99, -1}) {
    DataBuffer out;
    EXPECT_FALSE(_qvHash::doHashToDb(asBytes("abc"), HashId{number}, out));
    EXPECT_FALSE(Hmac::doHMACToDb(asBytes("abc"), asBytes("key"), HashId{number}, out));
    EXPECT_TRUE(out.empty());
    // Even an empty value must not match, or a failed hash could pass for an equal one.
    EXPECT_FALSE(Hasher{HashId{number}}.finish().matches({}));
  }
}

TEST(Hash, CutFormsOfSha1) {
  const ByteView data = asBytes("abc");
  // Under this id doHash gives the first 16 bytes of SHA-1; the real HAVAL is reached through
  // Haval2.
  EXPECT_TRUE(_qvHash::doHash(data, HashId::Haval)->matches(sha1(data).view().first(16)));
  EXPECT_TRUE(_qvHash::doHash(data, HashId::Sha1_96)->matches(sha1(data).view().first(12)));
  EXPECT_TRUE(
      Hmac::doHMAC(data, data, HashId::Sha1_96)->matches(Hmac::hmacSha1(data, data).view().first(12)));
}

TEST(Hash, ACopyContinuesOnItsOwn) {
  Hasher first{HashId::Sha384};
  // update returns the hasher itself, so this copies the state after "prefix " and the two then
  // diverge.
  Hasher second = first.update("prefix ");
  EXPECT_TRUE(first.update("one").finish().matches(sha384(asBytes("prefix one"))));
  EXPECT_TRUE(second.update("two").finish().matches(sha384(asBytes("prefix two"))));
}

TEST(Hash, PasswordHashes) {
  const ByteView seedAndPhrase = asBytes("testThis is a test.");  // RFC 2289, appendix C.
  EXPECT_EQ(toHexLower(foldForOneTimePassword(sha1(seedAndPhrase))), "bbe085d5731bfeba");
  EXPECT_EQ(toHexLower(foldForOneTimePassword(md5(seedAndPhrase))), "9eb38971dc659e83");
  EXPECT_EQ(toHexLower(hashNtPassword("password")), "88323d4fbf6258dd0f1e22eb939a2da0");
}

TEST(Hash, NamesAndOids) {
  const std::pair<std::string_view, int> names[] = {
      {"SHA1_96", 15},
      {" Digest-SHA 1", 1},
      {"SHA-384", 2},
      {"sha3-384", 21},
      {"sha3", 20},
      {"Sha-256 digest", 7},
      {"SHA256TREECOMBINE", 18},
      {"sha256-tree-hash", 17},
      {"ssl_shamd5", 16},
      {"GOST R 34.11-94", 13},
      {"gost", 13},
      // Names are matched whole, never by a name that they hold.
      {"rsa-sha256", 0},
      {"hmac-sha256", 0},
      {"sha256foo", 0},
      {"sha512/256", 0},
      {"sha512-224", 0},
      {"sha3-256x", 0},
      {"md5sha1", 0},
      {std::string_view{"sha256\0x", 8}, 0},
      {"haval", 0},
      {"", 0},
  };
  for (const auto& [name, number] : names) {
    EXPECT_EQ(_qvHash::hashIdFromNameStrict(name), HashId{number}) << name;
    // The lenient lookup turns every unknown name into 1, which is SHA-1, so only the strict one
    // reveals a failure.
    EXPECT_EQ(_qvHash::hashIdFromName(name), HashId{number != 0 ? number : 1}) << name;
    if (name != "haval") {
      EXPECT_EQ(hashAlgNameToId(name), HashId{number}) << name;
    }
  }
  EXPECT_EQ(hashAlgNameToId("HAVAL"), HashId::Haval);
  // The whole-name lookup does not know this alias, although the strict one maps it to 17.
  EXPECT_EQ(_qvHash::hashIdFromWholeName("sha256-tree-hash"), HashId::Unknown);

  for (const int number : {1, 2, 3, 4, 5, 7, 19, 20, 21, 22, 23}) {
    const HashId id{number};
    EXPECT_EQ(_qvHash::hashIdFromOid(_qvHash::hashOidFromName(_qvHash::hashName(id))), id);
  }
  EXPECT_EQ(_qvHash::hashIdFromOid(""), HashId::Unknown);
  // Gost is missing from the round trip above because its OID does not lead back to it.
  EXPECT_EQ(_qvHash::hashIdFromOid(_qvHash::getHashOid(HashId::Gost)), HashId::Unknown);
}

}  // namespace
}  // namespace quorvan::test
