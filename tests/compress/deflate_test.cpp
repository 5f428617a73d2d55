/*
 * Tests compression and decompression in raw, zlib and gzip framing. Output is checked against the
 * gzip program in both directions, and streams are fed in pieces of different sizes, since the
 * inflater has to carry its state from one write to the next. Damaged streams, failing sources and
 * full outputs must be refused, in several tests with a log message that names the step. The valid
 * data comes from samples(), which covers empty, tiny, repetitive, skewed and noisy input.
 */
#include "compress/deflate/deflate.h"

#include "compress/deflate/deflate_coders.h"
#include "compress/faulty_io.h"
#include "compress/gzip/gzip.h"
#include "core/log_base.h"
#include "files/io/memory_output.h"
#include "files/io/memory_source.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

// Reads a source file by relative path, so the tests must run from the root of the tree. The file
// needs at least 149 * 37 = 5513 bytes, or substr throws.
std::vector<DataBuffer> samples() {
  const std::string source = readFile("src/compress/deflate/inflater.cpp");
  DataBuffer text, runs, skewed;
  // Each piece starts 37 bytes further into the source, so text recurs at most 7000 - 37 = 6963
  // bytes back, well within deflate's window of 32768.
  for (uint32_t i = 0; i < 150; ++i) text.appendStr(std::string_view{source}.substr(i * 37, 7000 - i));
  for (uint32_t i = 0; i < 3000; ++i) runs.appendStr(std::string(i % 700, static_cast<char>(i)) + "ababab");

  // Frequencies that halve from byte to byte, which ask for codes longer than 15 bits.
  const DataBuffer noise = patternBytes(400'004);
  // Half of the words have no trailing zero bit, a quarter have one, and so on. A word ending in
  // binary 100 has two, which gives a byte from 16 to 23. The last byte read is at 400,000, hence
  // the few bytes beyond 400,000 in the noise.
  for (size_t i = 0; i < 100'000; ++i) {
    skewed.appendChar(
        static_cast<uint8_t>(std::countr_zero(loadLe32(noise.data() + 4 * i)) * 8 + noise[4 * i + 4] % 8));
  }
  return {{}, {7}, DataBuffer{asBytes(source)}, text, runs, skewed, patternBytes(600'000)};
}

// Gives nothing if a write or the finish fails. The piece size must not be 0, or the loop would
// not advance. Empty input skips the loop, so finish alone decides.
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
  // A stream that is cut short can pass through the writes without an error; finish is what
  // notices the missing end.
  return inflater.finish(log) ? std::optional{out} : std::nullopt;
}

}  // namespace

TEST(Deflate, GzipReadsOursAtEveryLevel) {
  const TempFolder folder;
  for (const DataBuffer& sample : samples()) {
    for (const int level : {0, 1, 4, 6, 9}) {
      const std::string path = folder.write("ours.gz", deflateBytes(sample, Framing::Gzip, level).text());
      // Compared inside EXPECT_TRUE so that a failure prints the size and level, not a megabyte of
      // data.
      EXPECT_TRUE(runPeer("gzip -dc " + path) == sample.text())
          << sample.size() << " bytes at level " << level;
    }
  }
  // The zlib header 789c, an empty final block 0300, and 1, the Adler-32 of no data.
  EXPECT_EQ(toHex(deflateBytes({}, Framing::Zlib)), "789c030000000001");
}

TEST(Inflate, ReadsGzipsInPiecesOfAnySize) {
  const TempFolder folder;
  for (const DataBuffer& sample : samples()) {
    const std::string path = folder.write("sample", sample.text());
    // A gzip file may hold several members, whose contents are joined. The reader must return the
    // sample twice and ignore the bytes after the second member.
    const std::string twoMembers = runPeer("gzip -c -1 " + path + "; gzip -c -9 " + path) + "trailing";
    // Small samples go in byte by byte, which splits the headers and trailers at each position;
    // larger ones use 997 to save time. The huge size passes the input in a single write.
    for (const size_t pieceSize : {sample.size() < 20'000 ? size_t{1} : size_t{997}, SIZE_MAX / 2}) {
      TestLog log;
      const auto inflated = inflateInPieces(asBytes(twoMembers), pieceSize, Framing::Gzip, log);
      ASSERT_TRUE(inflated) << log.text();
      EXPECT_TRUE(inflated->text() == std::string{sample.text()} + std::string{sample.text()});
    }
  }
}

TEST(Deflate, AFlushMakesEverythingDecodable) {
  // Both coders live across the samples, so they handle one long stream and a later packet may
  // refer back to earlier data.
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
    // A flush ends in an empty stored block, whose length 0000 and its complement ffff bring the
    // stream to a byte boundary.
    EXPECT_EQ(toHex(packet.view().last(4)), "0000ffff");
  }
  // The stream was flushed but not ended, so it has neither a final block nor a checksum.
  EXPECT_FALSE(inflater.finish(log));
}

TEST(Inflate, RefusesDamage) {
  // In the first case 07 is binary 111: the final bit, then type 3, which deflate does not define.
  // In the second the length is 0100, that is 1, so its complement should read feff and not 0000.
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
  // This stream is intact; it is refused because its 1001 bytes exceed the limit of 1000.
  EXPECT_FALSE(inflateBytes(deflateBytes(patternBytes(1001), Framing::Raw), Framing::Raw, 1000, log));
}

// Each step that meets a fault below it says which step it was.
TEST(Deflate, NamesTheStepThatFailed) {
  const DataBuffer noise = patternBytes(300'000);
  const DataBuffer more = patternBytes(3'000'000);  // More than the deflater holds back.
  const DataBuffer small{asBytes("abc")};
  const size_t zlibSize = deflateBytes(small, Framing::Zlib).size();
  const DataBuffer deflated = deflateBytes(noise, Framing::Raw);
  const DataBuffer zlibbed = deflateBytes(noise, Framing::Zlib);

  enum class Run { Deflate, Inflate, Gzip };
  struct Case {
    const char* name;
    Run run;
    Framing framing;
    ByteView input;
    size_t pieceSize;  // 0: the source ends well.
    size_t room;
    const char* says;
  };
  const size_t all = SIZE_MAX;
  // The sizes choose the step that fails. Three bytes are held back until the end, so with no room
  // it is the final write that fails, while 3,000,000 bytes fail earlier. Room for zlibSize - 4
  // holds everything but the checksum, and 9 is one byte less than the gzip header.
  const Case cases[] = {
      {"nothing read", Run::Deflate, Framing::Raw, {}, 1, all, "Failed to read 1st chunk for deflate"},
      {"later read", Run::Deflate, Framing::Raw, noise, 1000, all,
       "Failed to read Nth chunk for file deflate"},
      {"data written", Run::Deflate, Framing::Raw, more, 0, 0,
       "Failed to write compressed data to output file."},
      {"end written", Run::Deflate, Framing::Raw, small, 0, 0,
       "Failed to write compressed data to output. (2)"},
      {"checksum written", Run::Deflate, Framing::Zlib, small, 0, zlibSize - 4,
       "Failed to write adler checksum."},
      {"gzip header", Run::Gzip, Framing::Gzip, small, 0, 9, "Failed to write gzip header to output"},
      {"inflated written", Run::Inflate, Framing::Raw, deflated, 0, 1000, "Failed to flush to output."},
      {"compressed read", Run::Inflate, Framing::Zlib, ByteView{zlibbed}.first(5000), 1000, all,
       "Data source read failed."},
  };
  for (const Case& test : cases) {
    _qvMemoryDataSource memory{test.input};
    ResetSource reset{test.input, test.pieceSize};
    // The cast gives both branches the common base type, so that the reference can bind to either
    // source.
    _qvDataSource& source = test.pieceSize == 0 ? static_cast<_qvDataSource&>(memory) : reset;
    FullOutput output{test.room};
    _qvIoParams io;
    TestLog log;
    bool succeeded = false;
    if (test.run == Run::Deflate) succeeded = DeflateEncoder{test.framing}.run(source, output, io, log);
    if (test.run == Run::Inflate) succeeded = DeflateDecoder{test.framing}.run(source, output, io, log);
    if (test.run == Run::Gzip) succeeded = gzipSource(source, output, 6, {}, io, log);
    EXPECT_FALSE(succeeded) << test.name;
    EXPECT_TRUE(log.says(test.says)) << test.name << "\n" << log.text();
    // The decoder adds its own message to that of the step below, and both must be in the log.
    if (test.run == Run::Inflate) {
      EXPECT_TRUE(log.says("Inflate from source failed.")) << test.name;
    }
  }
}

// A gzip header that ends early says where; so does one that is wrong, whatever the pieces it came in.
TEST(Inflate, NamesTheGzipHeaderFieldThatIsCut) {
  // All four optional fields: extra "abc", name "n", comment "c", and the header's own CRC.
  const std::string whole = "1f8b081e000000000003 0300 616263 6e00 6300 ffff";
  // The flag byte 1e announces the four fields. The extra field's length 0300 is 3, low byte
  // first, while name and comment run to a zero byte; so 6e without its 00 is an unfinished name.
  const std::pair<const char*, const char*> cases[] = {
      {"", "Failed to read 1st 10 bytes."},
      {"1f8b08", "Failed to read 1st 10 bytes."},
      {"1f8b081e000000000003 03", "Failed to read XLEN"},
      {"1f8b081e000000000003 0300 61", "Failed to read extra field"},
      {"1f8b081e000000000003 0300 616263 6e", "Failed to read original filename"},
      {"1f8b081e000000000003 0300 616263 6e00 63", "Failed to read comment"},
      {"1f8b081e000000000003 0300 616263 6e00 6300 ff", "Failed to read CRC"},
      {"1f8c081e000000000003", "Invalid GZip ID"},
      {"1f8b091e000000000003", "Invalid GZip compression method"},
  };
  for (const auto& [hex, says] : cases) {
    // Single bytes make the header span many writes, and 64 delivers it in one; the message must
    // be the same.
    for (const size_t pieceSize : {size_t{1}, size_t{64}}) {
      TestLog log;
      EXPECT_FALSE(inflateInPieces(fromHex(hex), pieceSize, Framing::Gzip, log)) << hex;
      EXPECT_TRUE(log.says(says)) << hex << "\n" << log.text();
    }
  }

  TestLog log;
  // After the header come an empty final block, a CRC of 0 and a length of 0.
  const auto empty = inflateInPieces(fromHex(whole + "0300 00000000 00000000"), 1, Framing::Gzip, log);
  ASSERT_TRUE(empty) << log.text();
  // An empty result is a success, distinct from the missing value that a failure gives.
  EXPECT_TRUE(empty->empty());
}

}  // namespace quorvan::test
