#include "archive/zip/zip_codecs.h"
#include "compress/deflate/inflater.h"
#include "compress/faulty_io.h"
#include "compress/lzma/lzma.h"
#include "compress/ppmd/ppmd.h"
#include "core/byte_reader.h"
#include "files/io/memory_output.h"
#include "files/io/memory_source.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

// Words, some far more frequent than others, with noise in the middle.
std::string prose(size_t size) {
  const DataBuffer noise = patternBytes(size);
  std::string text;
  for (size_t i = 0; text.size() < size; i += 2) {
    text += std::to_string(noise[i] * noise[i + 1] / 64) + (noise[i] % 4 ? " and " : "th, or\n");
    if (i == 2000) text += noise.text().substr(0, size / 16);
  }
  return text.substr(0, size);
}

template <class Codec>
std::optional<std::string> through(std::string_view input, Codec codec) {
  _qvMemoryDataSource source{asBytes(input)};
  std::string result;
  OutputString output{result};
  _qvIoParams io;
  LogNull log;
  return codec(source, output, io, log) ? std::optional{result} : std::nullopt;
}

std::optional<std::string> unLzma(std::string_view input, std::optional<uint64_t> size) {
  return through(input, [&](auto& source, auto& output, auto& io, auto& log) {
    return lzmaDecodeToOutput(source, output, size, io, log);
  });
}

std::string ppmd(std::string_view input, const PpmdParameters& parameters) {
  return *through(input, [&](auto&... arguments) { return ppmdEncode(arguments..., parameters); });
}

// The data of the one entry of a ZIP file that 7z makes.
std::string entryBy7z(const std::string& method, std::string_view content) {
  TempFolder folder;
  runPeer("7z a -tzip " + method + " " + folder / "a.zip" + " " + folder.write("in", content));
  const std::string zip = folder.read("a.zip");

  ByteReader in = ByteReader::at(asBytes(zip), 18);
  const uint32_t size = in.u32le();
  in.skip(4);
  const size_t nameSize = in.u16le();
  in.skip(nameSize + in.u16le());
  return std::string{in.text(size)};
}

constexpr size_t lzmaPropertiesSize = 5;

TEST(Deflate64, Reads7z) {
  const std::string noise{patternBytes(50'000).text()};
  const std::string text = prose(600'000) + noise + noise + std::string(100'000, 'z');

  std::string inflated;
  const auto collect = [&](ByteView bytes) {
    inflated += asText(bytes);
    return true;
  };
  Inflater inflater{Inflater::Format::Deflate64};
  LogNull log;
  EXPECT_TRUE(inflater.write(asBytes(entryBy7z("-mm=Deflate64", text)), collect, log) && inflater.finished());
  EXPECT_TRUE(inflated == text);
}

TEST(Lzma, XzReadsOurs) {
  // The last outgrows the dictionary.
  for (const std::string& text : {std::string{}, std::string{"a"}, prose(400'000),
                                  prose(50'000) + std::string(17 << 20, 'z') + prose(50'000)}) {
    std::string file = *through(text, lzmaEncodeToOutput);
    EXPECT_EQ(toHex(asBytes(file).first(lzmaPropertiesSize)), "5d00000001");
    EXPECT_TRUE(unLzma(file, text.size()) == text);

    std::array<uint8_t, 8> size;
    storeLe64(size.data(), text.size());
    file.insert(lzmaPropertiesSize, asText(size));
    TempFolder folder;
    EXPECT_TRUE(runPeer("xz -dc --format=lzma " + folder.write("in", file)) == text);
  }
}

TEST(Lzma, ReadsXzAnd7z) {
  const std::string text = prose(300'000);
  TempFolder folder;
  for (const std::string options : {"preset=6", "dict=4096,lc=0,lp=2,pb=0", "dict=96KiB,lc=4,pb=4"}) {
    std::string file = runPeer("xz -c --format=lzma --lzma1=" + options + " " + folder.write("in", text));
    file.erase(lzmaPropertiesSize, 8);
    EXPECT_TRUE(unLzma(file, std::nullopt) == text) << options;
    EXPECT_TRUE(unLzma(file, text.size()) == text) << options;
    EXPECT_FALSE(unLzma(file, text.size() + 1));
    EXPECT_FALSE(unLzma(file, text.size() - 1));
    EXPECT_FALSE(unLzma(file.substr(0, file.size() - 1), std::nullopt));
  }
  EXPECT_TRUE(unLzma(entryBy7z("-mm=LZMA", text).substr(4), text.size()) == text);
}

// The format leaves an encoder no choices, so equal bytes prove both directions. One MiB fills many times.
TEST(Ppmd, MatchesThatOf7zBitForBit) {
  using enum PpmdParameters::Restoration;
  const std::string text = prose(1'000'000);
  for (const PpmdParameters& parameters :
       {PpmdParameters{}, {2, 1, Restart}, {8, 1, Restart}, {6, 1, CutOff}, {16, 2, CutOff}}) {
    const std::string method = "-mm=PPMd -mo=" + std::to_string(parameters.maxModelOrder) +
                               " -mmem=" + std::to_string(parameters.subAllocatorSize) +
                               "m -ma=" + (parameters.modelRestorationMethod == CutOff ? "1" : "0");
    const std::string theirs = entryBy7z(method, text);
    EXPECT_TRUE(ppmd(text, parameters) == theirs) << method;
    EXPECT_TRUE(through(theirs, ppmdDecode) == text) << method;
  }
}

// No peer writes a model that freezes, so both directions are ours: they must agree through the freeze and
// long after it. A frozen model keeps what it learnt, so it does better on uniform text than one that
// restarts. A method above 2 starts frozen. The text fills a MiB of model many times.
TEST(Ppmd, FreezesWhenTheMemoryIsFull) {
  using enum PpmdParameters::Restoration;
  const std::string noise{patternBytes(200'000).text()};
  const std::string text = prose(1'500'000) + noise + prose(1'000'000);
  const auto frozenFromTheStart = static_cast<PpmdParameters::Restoration>(3);
  for (const PpmdParameters& parameters :
       {PpmdParameters{2, 1, Freeze}, {6, 1, Freeze}, {16, 1, Freeze}, {6, 1, frozenFromTheStart}}) {
    const std::string packed = ppmd(text, parameters);
    EXPECT_TRUE(through(packed, ppmdDecode) == text) << parameters.maxModelOrder;
    if (parameters.modelRestorationMethod == Freeze) {
      EXPECT_LT(packed.size(), ppmd(text, {parameters.maxModelOrder, 1, Restart}).size());
    }
  }

  std::string packed = ppmd(text, {6, 1, Freeze});
  EXPECT_FALSE(through(packed.substr(0, packed.size() - 5), ppmdDecode));
  for (const size_t at : {packed.size() / 2, packed.size() * 3 / 4, packed.size() - 10}) {
    packed[at] ^= 0x21;
    EXPECT_NE(through(packed, ppmdDecode), text) << at;
  }
}

TEST(Ppmd, RefusesWhatIsCutOrOfOrderOne) {
  EXPECT_EQ(through(ppmd("", {}), ppmdDecode), "");

  std::string packed = ppmd(prose(500), {});
  for (size_t size = 0; size < packed.size(); ++size)
    EXPECT_FALSE(through(packed.substr(0, size), ppmdDecode));
  packed[0] = '\xF0';
  EXPECT_FALSE(through(packed, ppmdDecode));
}

TEST(LzmaAndPpmd, SurviveDamage) {
  const std::string text = prose(600);
  const std::string lzma = *through(text, lzmaEncodeToOutput);
  const std::string model = ppmd(text, {4, 1});
  const auto damaged = [](std::string data, size_t at) {
    data[at] ^= 0x55;
    return data;
  };
  for (size_t at = lzmaPropertiesSize; at < lzma.size(); ++at)
    EXPECT_NE(unLzma(damaged(lzma, at), text.size()), text);
  for (size_t at = 2; at + 4 < model.size(); ++at) EXPECT_NE(through(damaged(model, at), ppmdDecode), text);

  // Properties beyond the last combination of lc, lp and pb cannot be decoded.
  std::string unknown = lzma;
  unknown[0] = static_cast<char>(225);
  _qvMemoryDataSource source{asBytes(unknown)};
  std::string result;
  OutputString output{result};
  _qvIoParams io;
  TestLog log;
  EXPECT_FALSE(lzmaDecodeToOutput(source, output, text.size(), io, log));
  EXPECT_TRUE(log.says("Failed to allocate for LZMA decoding.")) << log.text();
}

}  // namespace

// The entry writer says which of its two writes failed: the codec's parameters, or its data.
TEST(LzmaAndPpmd, NameTheWriteThatFailed) {
  const std::string text = prose(50'000);
  const std::tuple<zip::Method, size_t, const char*> cases[] = {
      {zip::Method::Lzma, 0, "Failed to write LZMA params."},
      {zip::Method::Lzma, 4, "Failed to write LZMA compressed data."},
      {zip::Method::Ppmd, 0, "Failed to write PPMD params."},
      {zip::Method::Ppmd, 2, "Failed to PPMD compress to output."},
  };
  for (const auto& [method, room, says] : cases) {
    _qvMemoryDataSource source{asBytes(text)};
    FullOutput output{room};
    _qvIoParams io;
    TestLog log;
    zip::Encoders encoders;
    EXPECT_FALSE(encoders.compress(method, 6, source, output, io, log)) << says;
    EXPECT_TRUE(log.says(says)) << log.text();
  }
}

}  // namespace quorvan::test
