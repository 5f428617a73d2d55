#include "compress/deflate/deflate.h"

#include "support/test_support.h"

namespace quorvan::test {
namespace {

std::vector<DataBuffer> samples() {
  const std::string source = readFile("src/compress/deflate/inflater.cpp");
  DataBuffer text, runs, skewed;
  for (uint32_t i = 0; i < 150; ++i) text.appendStr(std::string_view{source}.substr(i * 37, 7000 - i));
  for (uint32_t i = 0; i < 3000; ++i) runs.appendStr(std::string(i % 700, static_cast<char>(i)) + "ababab");

  // Frequencies that halve from byte to byte, which ask for codes longer than 15 bits.
  const DataBuffer noise = patternBytes(400'004);
  for (size_t i = 0; i < 100'000; ++i) {
    skewed.appendChar(
        static_cast<uint8_t>(std::countr_zero(loadLe32(noise.data() + 4 * i)) * 8 + noise[4 * i + 4] % 8));
  }
  return {{}, {7}, DataBuffer{asBytes(source)}, text, runs, skewed, patternBytes(600'000)};
}

std::optional<DataBuffer> inflateInPieces(ByteView bytes, size_t pieceSize, Framing framing, LogBase& log) {
  DataBuffer out;
  FramedInflater inflater{framing};
  const auto collect = [&](ByteView decoded) {
    out.append(decoded);
    return true;
  };
  for (size_t at = 0; at < bytes.size(); at += pieceSize) {
    if (!inflater.write(bytes.subspan(at, std::min(pieceSize, bytes.size() - at)), collect, log))
      return std::nullopt;
  }
  return inflater.finish(log) ? std::optional{out} : std::nullopt;
}

}  // namespace

TEST(Deflate, GzipReadsOursAtEveryLevel) {
  const TempFolder folder;
  for (const DataBuffer& sample : samples()) {
    for (const int level : {0, 1, 4, 6, 9}) {
      const std::string path = folder.write("ours.gz", deflateBytes(sample, Framing::Gzip, level).text());
      EXPECT_TRUE(runPeer("gzip -dc " + path) == sample.text())
          << sample.size() << " bytes at level " << level;
    }
  }
  EXPECT_EQ(toHex(deflateBytes({}, Framing::Zlib)), "789c030000000001");
}

TEST(Inflate, ReadsGzipsInPiecesOfAnySize) {
  const TempFolder folder;
  for (const DataBuffer& sample : samples()) {
    const std::string path = folder.write("sample", sample.text());
    const std::string twoMembers = runPeer("gzip -c -1 " + path + "; gzip -c -9 " + path) + "trailing";
    for (const size_t pieceSize : {sample.size() < 20'000 ? size_t{1} : size_t{997}, SIZE_MAX / 2}) {
      TestLog log;
      const auto inflated = inflateInPieces(asBytes(twoMembers), pieceSize, Framing::Gzip, log);
      ASSERT_TRUE(inflated) << log.text();
      EXPECT_TRUE(inflated->text() == std::string{sample.text()} + std::string{sample.text()});
    }
  }
}

TEST(Deflate, AFlushMakesEverythingDecodable) {
  FramedDeflater deflater{Framing::Zlib};
  FramedInflater inflater{Framing::Zlib};
  LogNull log;
  for (const DataBuffer& sample : samples()) {
    DataBuffer packet, received;
    deflater.write(sample, packet);
    deflater.flush(packet);
    const auto collect = [&](ByteView decoded) {
      received.append(decoded);
      return true;
    };
    EXPECT_TRUE(inflater.write(packet, collect, log) && received == sample);
    EXPECT_EQ(toHex(packet.view().last(4)), "0000ffff");
  }
  EXPECT_FALSE(inflater.finish(log));
}

TEST(Inflate, RefusesDamage) {
  const std::tuple<const char*, Framing, const char*> cases[] = {
      {"block type 3", Framing::Raw, "07 0000"},
      {"stored length not inverted", Framing::Raw, "01 0100 0000 41"},
      {"distance before the start", Framing::Raw, "03 02 00 00"},
      {"symbol 286", Framing::Raw, "1b 03 00 00"},
      {"cut short", Framing::Raw, "4b 4c"},
      {"wrong Adler-32", Framing::Zlib, "789c 0300 00000002"},
      {"no trailer", Framing::Gzip, "1f8b0800000000000003 0300"},
      {"wrong length", Framing::Gzip, "1f8b0800000000000003 0300 00000000 01000000"},
      {"damaged second member", Framing::Gzip, "1f8b0800000000000003 0300 00000000 00000000 1f8b08"},
  };
  LogNull log;
  for (const auto& [name, framing, hex] : cases)
    EXPECT_FALSE(inflateBytes(fromHex(hex), framing, 1000, log)) << name;
  EXPECT_FALSE(inflateBytes(deflateBytes(patternBytes(1001), Framing::Raw), Framing::Raw, 1000, log));
}

}  // namespace quorvan::test
