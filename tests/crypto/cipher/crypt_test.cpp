/*
 * Checks the ciphers, Poly1305, ChaCha20 and the AEADs against answers from outside: the output of
 * the openssl command, or vectors written into the tests. askOpenSsl hands the input to the
 * command through a file and returns its output in hex, the form in which processInPlace gives the
 * result of running a _qvCrypt over growing segments. The CipherKernels tests repeat the Poly1305
 * and ChaCha20 checks for each set of vector kernels, which the fixture installs before any cipher
 * runs. Tests that ask openssl need the command and its legacy provider.
 */
#include "crypto/cipher/crypt.h"

#include <map>

#include "core/hex.h"
#include "crypto/cipher/aead.h"
#include "crypto/cipher/chacha20.h"
#include "crypto/cipher/chacha20_blocks.h"
#include "crypto/cipher/little_endian_ctr.h"
#include "crypto/cipher/poly1305.h"
#include "crypto/cipher/poly1305_x86.h"
#include "platform/cpu_features.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

// The default provider is named too, because OpenSSL no longer loads it by itself once another is
// asked for; the legacy one has single DES, Blowfish, RC2 and RC4. The text in last follows the
// input's file name, where the mac command expects its algorithm, so it must begin with a space.
std::string askOpenSsl(const std::string& arguments, ByteView input, const std::string& last = "") {
  const TempFolder folder;
  return toHexLower(asBytes(runPeer("openssl " + arguments + " -provider default -provider legacy -in " +
                                    folder.write("in", asText(input)) + last)));
}

// As a record layer does it: in place, in segments of growing size.
std::string processInPlace(CipherId id, CipherDirection direction, const _qvSymSettings& settings,
                           DataBuffer data) {
  TestLog log;
  const auto crypt = _qvCrypt::createNewCrypt(id, direction, settings, log);
  // CBC and ECB get only whole units, so the data's length must be a multiple of the unit as well.
  // The other modes are cut inside blocks, which shows that key stream left over from one segment
  // is used in the next.
  const bool needsWholeUnits = settings.mode == CipherMode::Cbc || settings.mode == CipherMode::Ecb;
  const size_t unit = needsWholeUnits ? crypt->chunkUnit() : 1;

  // Sizes run 1, 4, 13, 40 for a unit of 1, and 16, 64, 208 for a unit of 16, so they stay
  // multiples of the unit. The last segment is cut to what is left; done may then step past the
  // end, which also ends the loop.
  for (size_t done = 0, size = unit; done < data.size(); done += size, size = 3 * size + unit) {
    const MutableBytes segment{&data[done], std::min(size, data.size() - done)};
    EXPECT_TRUE(crypt->processSegment(segment, segment.data(), log));
  }
  return toHexLower(data);
}

TEST(Crypt, SegmentsAgreeWithOpenSsl) {
  using enum CipherMode;
  // The id and the key size choose the algorithm together: CipherId::Des with a 16-byte key must
  // match two-key triple DES, des-ede.
  const struct {
    std::string name;
    CipherId id;
    CipherMode mode;
    size_t keySize, ivSize;
  } cases[] = {
      {"aes-128-ecb", CipherId::Aes, Ecb, 16, 0},  {"aes-192-cbc", CipherId::Aes, Cbc, 24, 16},
      {"aes-256-ctr", CipherId::Aes, Ctr, 32, 16}, {"aes-128-cfb", CipherId::Aes, Cfb, 16, 16},
      {"aes-256-ofb", CipherId::Aes, Ofb, 32, 16}, {"des-cbc", CipherId::Des, Cbc, 8, 8},
      {"des-ede-cfb", CipherId::Des, Cfb, 16, 8},  {"des-ede3-cbc", CipherId::TripleDes, Cbc, 24, 8},
      {"bf-cbc", CipherId::Blowfish, Cbc, 16, 8},  {"rc2-cbc", CipherId::Rc2, Cbc, 16, 8},
      {"rc4", CipherId::Arc4, Cbc, 16, 0},
  };

  const DataBuffer plain = patternBytes(4096);
  for (const auto& each : cases) {
    // The IV is about to wrap in all its bytes.
    DataBuffer iv;
    // For AES in counter mode the counter starts 64 blocks short of its wrap (0x100 - 0xc0), so
    // the carry through all 16 bytes falls at byte 1024 of the 4096. ECB and RC4 have an empty IV,
    // which has no last byte to set.
    iv.appendCharN(0xff, each.ivSize);
    if (!iv.empty()) iv[iv.size() - 1] = 0xc0;

    _qvSymSettings settings{each.mode, patternBytes(each.keySize, 2), iv};
    // Without -nopad OpenSSL would add a block of padding in ECB and CBC, and its answer would be
    // longer than the data.
    const std::string expected = askOpenSsl("enc -nopad -" + each.name + " -K " + toHexLower(settings.key) +
                                                (iv.empty() ? "" : " -iv " + toHexLower(iv)),
                                            plain);
    EXPECT_EQ(processInPlace(each.id, CipherDirection::Encrypt, settings, plain), expected) << each.name;
    // Decryption starts from OpenSSL's ciphertext, not from the output above, so a mistake shared
    // by both directions cannot cancel out.
    EXPECT_EQ(processInPlace(each.id, CipherDirection::Decrypt, settings, fromHex(expected)),
              toHexLower(plain))
        << each.name;
  }
}

TEST(Crypt, PublishedBlocks) {
  // rc2Bits is RC2's effective key length, which is independent of the key's size: the one-byte
  // key is used with 64 bits, the 33-byte key with 129. The two Blowfish results differ only in
  // the byte order of each 32-bit word: 4ef99745 becomes 4597f94e.
  const struct {
    CipherId id;
    std::string_view key;
    int rc2Bits;
    std::string_view plain, cipher;
  } cases[] = {
      {CipherId::Twofish, "00000000000000000000000000000000", 0, "00000000000000000000000000000000",
       "9f589f5cf6122c32b6bfec2f2ae8c35a"},
      {CipherId::Twofish, "0123456789abcdeffedcba98765432100011223344556677", 0,
       "00000000000000000000000000000000", "cfd1d2e5a9be9cdf501f13b892bd2248"},
      {CipherId::Twofish, "0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff", 0,
       "00000000000000000000000000000000", "37527be0052334b89f0cfccae87cfa20"},
      {CipherId::Rc2, "0000000000000000", 63, "0000000000000000", "ebb773f993278eff"},
      {CipherId::Rc2, "88", 64, "0000000000000000", "61a8a244adacccf0"},
      {CipherId::Rc2, "88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e", 129,
       "0000000000000000", "5b78d3a43dfff1f1"},
      {CipherId::Blowfish, "0000000000000000", 0, "0000000000000000", "4ef997456198dd78"},
      {CipherId::OldBlowfish, "0000000000000000", 0, "0000000000000000", "4597f94e78dd9861"},
  };

  for (const auto& each : cases) {
    _qvSymSettings settings{CipherMode::Ecb, fromHex(each.key)};
    settings.rc2EffectiveKeyLength = each.rc2Bits;
    EXPECT_EQ(processInPlace(each.id, CipherDirection::Encrypt, settings, fromHex(each.plain)), each.cipher);
    EXPECT_EQ(processInPlace(each.id, CipherDirection::Decrypt, settings, fromHex(each.cipher)), each.plain);
  }
}

TEST(Crypt, Arc4DiscardsItsWeakStart) {
  _qvSymSettings settings{CipherMode::Cbc, patternBytes(16)};
  DataBuffer zeros;
  zeros.resize(1600);
  const std::string whole = processInPlace(CipherId::Arc4, CipherDirection::Encrypt, settings, zeros);

  settings.arc4Discard = true;
  zeros.resize(64);
  // Encrypting zeros gives the key stream itself. With the first 1536 bytes dropped, these 64
  // bytes must equal bytes 1536 to 1599 of the whole stream, which begin at hex digit 3072.
  EXPECT_EQ(processInPlace(CipherId::Arc4, CipherDirection::Encrypt, settings, zeros),
            whole.substr(2 * 1536));
}

TEST(Crypt, ChaChaCounterCarriesWithAnEightByteNonce) {
  const DataBuffer key = patternBytes(32);
  const DataBuffer nonce = patternBytes(8, 2);
  for (const size_t size : {100, 400, 2500}) {
    DataBuffer data = patternBytes(size, 3);
    // OpenSSL's 16-byte IV holds the 64-bit block counter, low byte first, and then the nonce.
    // From ffffffff the second block already needs the carry into the upper word, so even 100
    // bytes cross it. The answer is fetched first because process overwrites data.
    const std::string expected =
        askOpenSsl("enc -chacha20 -K " + toHexLower(key) + " -iv ffffffff00000000" + toHexLower(nonce), data);

    _qvCryptChaCha cipher{key};
    cipher.start(nonce, 0xffffffff);
    cipher.process(data, data.data());
    EXPECT_EQ(toHexLower(data), expected);
  }
}

TEST(Crypt, Poly1305AgreesWithOpenSslAtTheExtremes) {
  // All ones give each whole block its largest value, 2^129 - 1 with the appended bit, and the key
  // its largest multiplier after clamping.
  DataBuffer ones;
  ones.appendCharN(0xff, 5000);
  for (const DataBuffer& source : {ones, patternBytes(5000)}) {
    const ByteView key = source.view().first(32);
    for (const size_t size : {0, 15, 16, 127, 128, 511, 512, 5000}) {
      const ByteView data = source.view().last(size);
      EXPECT_EQ(toHexLower(_qvPoly1305::poly1305Auth(key, data)),
                askOpenSsl("mac -binary -macopt hexkey:" + toHexLower(key), data, " poly1305"));
    }

    // Uneven pieces, so that a sum left by the vector code goes on in the vectors and then in the plain code.
    _qvPoly1305 poly;
    poly.poly1305Init(key);
    // Each piece starts at the front of source again, so joined has to repeat the same pieces.
    // They leave 8, 9, 1 and 8 bytes of an unfinished block, so each later update begins inside a
    // block.
    for (const size_t size : {1000, 1, 3000, 999}) poly.poly1305Update(source.view().subspan(0, size));
    DataBuffer joined;
    for (const size_t size : {1000, 1, 3000, 999}) joined.append(source.view().subspan(0, size));
    EXPECT_EQ(toHexLower(poly.poly1305Final()),
              askOpenSsl("mac -binary -macopt hexkey:" + toHexLower(key), joined, " poly1305"));
  }
}

// The AVX-512 kernels that Poly1305 and ChaCha20 take: none in place of the processor's choice, their
// emulated builds on every processor, and their native builds where it has the instructions.
struct VectorKernels {
  // Both kernels are null or both are set: SetUp decides for the two by looking at poly1305 alone.
  const char* name;
  Poly1305Kernel poly1305;
  ChaChaKernel chaCha;
};

std::ostream& operator<<(std::ostream& out, const VectorKernels& kernels) {
  return out << kernels.name;
}

class CipherKernels : public testing::TestWithParam<VectorKernels> {
protected:
  void SetUp() override {
    const auto& cpu = platform::cpuFeatures();
    // The skip has to come before the checks below, which would run instructions that the
    // processor lacks. GTEST_SKIP returns from SetUp, and the test's body is then not run.
    if (GetParam().poly1305 == absorbPoly1305Ifma<Avx512Build::native> && !(cpu.avx512 && cpu.avx512ifma))
      GTEST_SKIP()
          << "The processor lacks AVX-512 IFMA (or QUORVAN_PORTABLE is set): the emulated kernels ran "
             "instead.";

    // Else the plain code would stand in for them unseen.
    if (GetParam().poly1305) {
      ASSERT_TRUE(poly1305KernelGivesKnownAnswer(GetParam().poly1305));
      ASSERT_TRUE(chaChaKernelGivesKnownAnswer(GetParam().chaCha));
    }
  }

  // OpenSSL's answers, which every kernel must give.
  static std::string expected(const std::string& arguments, ByteView input, const std::string& last = "") {
    static std::map<std::string, std::string> answers;
    // The key holds the input's size, not its bytes, so equal arguments and size must mean equal
    // input. The tests keep to this with prefixes of a fixed buffer; the joined Poly1305 message
    // has 2430 bytes, more than the longest prefix of 1615, so it cannot be taken for one.
    const std::string key = arguments + ' ' + std::to_string(input.size()) + last;
    const auto found = answers.find(key);
    if (found != answers.end()) return found->second;
    return answers[key] = askOpenSsl(arguments, input, last);
  }

  // Members are initialized before SetUp runs, so the kernels are in place for its checks and for
  // the whole test.
  const ScopedSetting<Poly1305Kernel> m_poly1305{poly1305KernelForTests, GetParam().poly1305};
  const ScopedSetting<ChaChaKernel> m_chaCha{chaChaKernelForTests, GetParam().chaCha};
};

// Around the smallest count of blocks that the vector code takes (32 for IFMA, 8 for AVX2) and its groups of
// 8 and 4 blocks, whole and with a partial block after them; then in uneven pieces, so that a sum left by the
// vector code goes on in the vectors and then in the plain code.
TEST_P(CipherKernels, Poly1305AgreesWithOpenSslAroundEveryVectorBoundary) {
  const DataBuffer source = patternBytes(3000);
  const ByteView key = source.view().first(32);
  const std::string mac = "mac -binary -macopt hexkey:" + toHexLower(key);
  for (const size_t blocks : {0, 1, 4, 7, 8, 9, 12, 16, 31, 32, 33, 39, 40, 41, 64, 100}) {
    for (const size_t extra : {0, 1, 15}) {
      const ByteView data = source.view().first(16 * blocks + extra);
      EXPECT_EQ(toHexLower(_qvPoly1305::poly1305Auth(key, data)), expected(mac, data, " poly1305"))
          << data.size();
    }
  }

  _qvPoly1305 poly;
  poly.poly1305Init(key);
  DataBuffer joined;
  // These leave 12, 13, 13, 14 and 14 bytes of an unfinished block, so each later update must
  // first complete one.
  for (const size_t size : {700, 1, 1200, 513, 16}) {
    poly.poly1305Update(source.view().first(size));
    joined.append(source.view().first(size));
  }
  EXPECT_EQ(toHexLower(poly.poly1305Final()), expected(mac, joined, " poly1305"));
}

// Around the kernels of 4, 8 and 16 blocks, with the 32-bit counter about to carry inside the widest.
TEST_P(CipherKernels, ChaChaAgreesWithOpenSslAroundEveryVectorBoundary) {
  const DataBuffer key = patternBytes(32);
  const DataBuffer nonce = patternBytes(8, 2);
  const DataBuffer source = patternBytes(2700, 3);
  // f4ffffff is 0xfffffff4 with the low byte first, the value passed to start below. Twelve blocks
  // use up the low word, and the thirteenth needs the carry, inside a group of 16.
  const std::string enc = "enc -chacha20 -K " + toHexLower(key) + " -iv f4ffffff00000000" + toHexLower(nonce);
  for (const size_t blocks : {0, 1, 3, 4, 5, 8, 9, 15, 16, 17, 24, 25, 32, 40}) {
    for (const size_t extra : {0, 1, 63}) {
      DataBuffer data{source.view().first(64 * blocks + extra)};
      const std::string wanted = expected(enc, data);
      _qvCryptChaCha cipher{key};
      cipher.start(nonce, 0xfffffff4);
      cipher.process(data, data.data());
      EXPECT_EQ(toHexLower(data), wanted) << data.size();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Each, CipherKernels,
                         testing::Values(VectorKernels{"AsChosen", nullptr, nullptr},
                                         VectorKernels{"Emulated", absorbPoly1305Ifma<Avx512Build::emulated>,
                                                       xorSixteenChaChaBlocks<Avx512Build::emulated>},
                                         VectorKernels{"Native", absorbPoly1305Ifma<Avx512Build::native>,
                                                       xorSixteenChaChaBlocks<Avx512Build::native>}),
                         [](const auto& info) { return std::string{info.param.name}; });

// The emulated kernels, each wrong in one bit of what it gives.
void faultyPoly1305(_qvPoly1305::Limbs& sum, const _qvPoly1305::Limbs* powers, const uint8_t* blocks,
                    size_t groups) {
  absorbPoly1305Ifma<Avx512Build::emulated>(sum, powers, blocks, groups);
  sum[1] ^= 1;
}

void faultyChaCha(const ChaChaState& state, const uint8_t* in, uint8_t* out) {
  xorSixteenChaChaBlocks<Avx512Build::emulated>(state, in, out);
  // Byte 700 lies in the eleventh of the 16 blocks, so a check of the first blocks alone would
  // miss it.
  out[700] ^= 1;
}

// A kernel that fails its check on a fixed block is passed over: the results are OpenSSL's, and the standard
// error says so once.
TEST(Crypt, FaultyVectorKernelsArePassedOverWithOneLine) {
  EXPECT_TRUE(poly1305KernelGivesKnownAnswer(absorbPoly1305Ifma<Avx512Build::emulated>));
  EXPECT_FALSE(poly1305KernelGivesKnownAnswer(faultyPoly1305));
  EXPECT_TRUE(chaChaKernelGivesKnownAnswer(xorSixteenChaChaBlocks<Avx512Build::emulated>));
  EXPECT_FALSE(chaChaKernelGivesKnownAnswer(faultyChaCha));
  const auto& cpu = platform::cpuFeatures();
  if (cpu.avx512 && cpu.avx512ifma) {
    EXPECT_TRUE(poly1305KernelGivesKnownAnswer(absorbPoly1305Ifma<Avx512Build::native>));
    EXPECT_TRUE(chaChaKernelGivesKnownAnswer(xorSixteenChaChaBlocks<Avx512Build::native>));
  }

  const DataBuffer key = patternBytes(32);
  const DataBuffer plain = patternBytes(2000, 3);
  // The answers are fetched before standard error is captured, so that nothing openssl prints can
  // mix with the text compared below. The 2000 bytes make 125 Poly1305 blocks and over 31 ChaCha20
  // blocks, enough for the widest kernels.
  const std::string tag = askOpenSsl("mac -binary -macopt hexkey:" + toHexLower(key), plain, " poly1305");
  const DataBuffer nonce = patternBytes(12, 2);
  const std::string cipherText =
      askOpenSsl("enc -chacha20 -K " + toHexLower(key) + " -iv 00000000" + toHexLower(nonce), plain);

  const ScopedSetting<Poly1305Kernel> poly1305{poly1305KernelForTests, faultyPoly1305};
  const ScopedSetting<ChaChaKernel> chaCha{chaChaKernelForTests, faultyChaCha};
  testing::internal::CaptureStderr();
  // The second round must give the same results and add no further lines. Poly1305 runs first, so
  // its line comes first.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(toHexLower(_qvPoly1305::poly1305Auth(key, plain)), tag);
    DataBuffer data = plain;
    _qvCryptChaCha cipher{key};
    cipher.start(nonce, 0);
    cipher.process(data, data.data());
    EXPECT_EQ(toHexLower(data), cipherText);
  }
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      "quorvan: The AVX-512 IFMA kernel of Poly1305 gave a wrong answer to its check on fixed input; the "
      "plain code is used instead.\n"
      "quorvan: The AVX-512 kernel of ChaCha20 gave a wrong answer to its check on fixed input; the plain "
      "code is used instead.\n");
}

TEST(Crypt, AnAeadServesRecordAfterRecordAndWipesAForgedOne) {
  const DataBuffer key = patternBytes(32);
  const DataBuffer nonce = patternBytes(12, 2);
  const DataBuffer plain = patternBytes(1000, 3);
  const ByteView header = asBytes("header");

  for (const auto make : {Aead::aesGcm, Aead::chaCha20Poly1305}) {
    const auto aead = make(key);
    DataBuffer record = plain;
    const Aead::Tag tag = aead->seal(nonce, header, record, record.data());

    DataBuffer forged = record;
    forged[999] ^= 1;
    EXPECT_FALSE(aead->open(nonce, header, forged, tag, forged.data()));
    // The 1000 wiped bytes are 2000 hex digits: a failed open leaves neither plaintext nor
    // ciphertext in the output.
    EXPECT_EQ(toHexLower(forged), std::string(2000, '0'));

    // The same object opens the true record after the failure, so a refused record must leave no
    // state behind.
    EXPECT_TRUE(aead->open(nonce, header, record, tag, record.data()));
    EXPECT_EQ(record, plain);
  }
}

// Test case 2 of the GCM paper.
TEST(Crypt, GcmInOneCall) {
  TestLog log;
  const uint8_t zeros[16]{};
  const auto sealed = _qvCrypt::aesGcmEncrypt(zeros, {zeros, 12}, {}, zeros, log);
  EXPECT_EQ(toHexLower(sealed->cipherText), "0388dace60b6a392f328c2b971b2fe78");
  EXPECT_EQ(toHexLower(sealed->tag), "ab6e47d42cec13bdf53a67b21257bddf");
  EXPECT_TRUE(_qvCrypt::aesGcmDecrypt(zeros, {zeros, 12}, {}, sealed->cipherText, sealed->tag, log));
  // An empty tag must be refused; comparing only as many bytes as the caller gave would accept it.
  EXPECT_FALSE(_qvCrypt::aesGcmDecrypt(zeros, {zeros, 12}, {}, sealed->cipherText, {}, log));
}

TEST(Crypt, WinZipCounterIsLittleEndianFromOne) {
  const DataBuffer key = patternBytes(32);
  DataBuffer counters;
  // The expected key stream is the counter blocks encrypted with AES-256 in ECB mode. Going to 300
  // covers the carry into the second byte: 256 is stored as 00 01 and then zeros.
  for (__uint128_t counter = 1; counter <= 300; ++counter) storeLe(counters.extend(16).data(), counter);

  DataBuffer stream;
  stream.resize(counters.size());
  LittleEndianCtr ctr{key};
  // After 7 bytes the second call must first use the 9 left from the same block's key stream. The
  // buffer has to start as zeros, so that the XOR leaves the key stream itself.
  ctr.ctrXorLittleEndianCounter(stream.view().first(7), &stream[0]);
  ctr.ctrXorLittleEndianCounter(stream.view().subspan(7), &stream[7]);
  EXPECT_EQ(toHexLower(stream), askOpenSsl("enc -nopad -aes-256-ecb -K " + toHexLower(key), counters));
}

}  // namespace
}  // namespace quorvan::test
