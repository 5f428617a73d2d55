// The vector paths of Base64 and hex against the plain code, which defines what every input gives.
#include <random>

#include "core/hex.h"
#include "support/test_support.h"
#include "text/codecs/base64_paths.h"

namespace quorvan::test {
namespace {

constexpr std::string_view kSymbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/-_";

class VectorPaths : public ::testing::Test {
protected:
  void SetUp() override {
    if (!canRun(VectorPath::Avx2))
      GTEST_SKIP() << "The processor lacks AVX2 (or QUORVAN_PORTABLE is set): only the plain path ran.";
  }

  std::string randomText(size_t size, std::string_view from) {
    std::string text(size, '\0');
    for (char& c : text) c = from[m_random() % from.size()];
    return text;
  }

  // Symbols, with bytes of `noise` scattered among them at the given rate.
  std::string noisyText(size_t size, std::string_view noise, double rate) {
    std::string text = randomText(size, kSymbols.substr(0, 64));
    std::bernoulli_distribution scatter{rate};
    for (char& c : text) {
      if (scatter(m_random)) c = noise[m_random() % noise.size()];
    }
    return text;
  }

  std::mt19937 m_random{20261230};
};

// Decoding appends, so both paths start from bytes already there.
void expectSameBase64(std::string_view text) {
  for (const bool urlSafe : {false, true}) {
    DataBuffer plain{'>'}, vector{'>'};
    decodeBase64On(VectorPath::Plain, text, urlSafe, plain);
    decodeBase64On(VectorPath::Avx2, text, urlSafe, vector);
    ASSERT_EQ(test::toHex(vector), test::toHex(plain))
        << (urlSafe ? "url-safe: " : "standard: ") << '"' << text << '"';
  }
}

TEST_F(VectorPaths, DecodeBase64AsThePlainCodeDoes) {
  // Whole texts of every length around a few blocks, padded and not.
  for (size_t size = 0; size < 200; ++size) {
    const DataBuffer bytes = patternBytes(size, static_cast<uint32_t>(size));
    for (const bool urlSafe : {false, true}) {
      std::string text = encodeBase64On(VectorPath::Plain, bytes, urlSafe);
      expectSameBase64(text);
      while (text.ends_with('=')) text.pop_back();
      expectSameBase64(text);
      expectSameBase64(text + "A");
    }
  }

  // One odd byte at each place of a text of several blocks: what is skipped, what ends the text, and the
  // symbols of the other alphabet.
  const std::string clean = randomText(130, kSymbols.substr(0, 64));
  for (const char odd :
       {' ', '\r', '\n', '\t', '*', '\x80', '\xFF', '=', '\0', '+', '/', '-', '_', '@', '`', '{'}) {
    for (size_t at = 0; at <= clean.size(); ++at) {
      std::string text = clean;
      text.insert(at, 1, odd);
      expectSameBase64(text);
      text[at] = odd;
      text.erase(at + 1, 1);
      expectSameBase64(text);
    }
  }

  // Lines as MIME and PEM write them, with a tail shorter than a block and padding.
  for (const size_t lineLength : {76, 64, 4, 31, 32, 33}) {
    for (const std::string_view lineEnd : {"\r\n", "\n", " "}) {
      std::string text = randomText(1000, kSymbols.substr(0, 64));
      for (size_t at = lineLength; at < text.size(); at += lineLength + lineEnd.size())
        text.insert(at, lineEnd);
      expectSameBase64(text);
      expectSameBase64(text + "==\r\n");
      expectSameBase64(text.substr(0, text.size() - 1) + "=" + text);
    }
  }
}

TEST_F(VectorPaths, DecodeRandomBase64AsThePlainCodeDoes) {
  const std::string foreign = "\r\n\t .*!\x80\xE9\xFF";
  for (const double rate : {0.0, 0.001, 0.02, 0.3, 0.9, 1.0}) {
    for (int round = 0; round < 40; ++round) {
      expectSameBase64(noisyText(m_random() % 3000, foreign, rate));
    }
  }
  // Now and then a text ends early.
  for (int round = 0; round < 200; ++round)
    expectSameBase64(noisyText(m_random() % 600, foreign + "=", 0.005));
  for (int round = 0; round < 200; ++round)
    expectSameBase64(randomText(m_random() % 600, std::string{kSymbols} + foreign));

  std::string everyByte;
  for (int byte = 1; byte < 256; ++byte) everyByte += static_cast<char>(byte);
  expectSameBase64(everyByte + everyByte + everyByte);
}

TEST_F(VectorPaths, EncodeBase64AsThePlainCodeDoes) {
  for (const bool urlSafe : {false, true}) {
    for (size_t size = 0; size < 300; ++size) {
      const DataBuffer bytes = patternBytes(size, static_cast<uint32_t>(size));
      ASSERT_EQ(encodeBase64On(VectorPath::Avx2, bytes, urlSafe),
                encodeBase64On(VectorPath::Plain, bytes, urlSafe))
          << size;
    }
    // Every value at every place of a block.
    DataBuffer bytes;
    for (int i = 0; i < 3 * 256 + 40; ++i) bytes.appendChar(static_cast<uint8_t>(i * 7 + i / 256));
    EXPECT_EQ(encodeBase64On(VectorPath::Avx2, bytes, urlSafe),
              encodeBase64On(VectorPath::Plain, bytes, urlSafe));
  }
}

void expectSameHex(std::string_view digits) {
  DataBuffer plain{'>'}, vector{'>'};
  const bool plainRead = hexDecodeToDb(digits, plain, VectorPath::Plain);
  const bool vectorRead = hexDecodeToDb(digits, vector, VectorPath::Avx2);
  EXPECT_EQ(vectorRead, plainRead) << digits;
  ASSERT_EQ(test::toHex(vector), test::toHex(plain)) << digits;
}

TEST_F(VectorPaths, DecodeHexAsThePlainCodeDoes) {
  const std::string_view digits = "0123456789abcdefABCDEF";
  for (size_t size = 0; size < 300; ++size) expectSameHex(randomText(size, digits));

  // Each character that is no digit, or nearly one, at each place of two blocks and a tail.
  const std::string clean = randomText(150, digits);
  for (const char odd : {' ', '\n', '/', ':', '@', 'G', '`', 'g', '\0', '\x80', '\xC6'}) {
    for (size_t at = 0; at < clean.size(); ++at) {
      std::string text = clean;
      text[at] = odd;
      expectSameHex(text);
      expectSameHex(text.substr(1));
    }
  }
  for (int round = 0; round < 100; ++round)
    expectSameHex(randomText(m_random() % 1000, "0123456789aAfFgG \n"));
}

TEST_F(VectorPaths, EncodeHexAsThePlainCodeDoes) {
  for (const HexCase letters : {HexCase::Upper, HexCase::Lower}) {
    for (size_t size = 0; size < 300; ++size) {
      const DataBuffer bytes = patternBytes(size, static_cast<uint32_t>(size) + 7);
      std::string plain = "<", vector = "<";
      appendHex(plain, bytes, letters, VectorPath::Plain);
      appendHex(vector, bytes, letters, VectorPath::Avx2);
      ASSERT_EQ(vector, plain) << size;
    }
  }
}

}  // namespace
}  // namespace quorvan::test
