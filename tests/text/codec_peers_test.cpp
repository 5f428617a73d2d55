// The encodings against other programs, in both directions.
#include "core/utf8.h"
#include "support/test_support.h"
#include "text/codecs/cls_encode.h"
#include "text/codecs/content_coding.h"
#include "text/codecs/punycode.h"
#include "text/convert/encoding_convert.h"

namespace quorvan::test {
namespace {

std::string pipeThrough(const std::string& command, std::string_view input) {
  const TempFolder folder;
  return runPeer(command + " < " + folder.write("input", input));
}

// A filter that writes the bytes of an expression in `data`.
std::string python(const std::string& module, const std::string& expression) {
  return "python3 -c 'import sys, " + module + "; data = sys.stdin.buffer.read(); sys.stdout.buffer.write(" +
         expression + ")'";
}

// Characters from several planes.
std::string mixedText(size_t length) {
  std::string text;
  for (const uint8_t byte : patternBytes(length)) {
    constexpr char32_t kStarts[] = {'A', 0xC0, 0x4E00, 0x1F600};
    appendUtf8CodePoint(text, kStarts[byte % 4] + byte / 10);
  }
  return text;
}

TEST(EncodingPeers, WriteTheSameText) {
  const std::pair<std::string_view, std::string> peers[] = {
      {"base64", "basenc --base64 -w0"},
      {"modBase64", "basenc --base64url -w0"},
      {"base64_mime", "(basenc --base64 | sed 's/$/\\r/')"},
      {"base32", "basenc --base32 -w0"},
      {"hex", "basenc --base16 -w0"},
      {"uu", "(uuencode file.dat | sed '1s/ ... / 644 /; s/$/\\r/')"},
      {"ascii85", python("base64", "base64.a85encode(data)")},
      {"url", python("urllib.parse", "urllib.parse.quote(data, \",\").encode()")},
      {"decimal", python("os", "b\"%d\" % int.from_bytes(data, \"big\")")},
  };
  for (const auto& [name, command] : peers) {
    for (const size_t size : {1000, 1001, 1002}) {
      DataBuffer bytes = patternBytes(size, size);
      bytes[0] = 1;
      const std::string theirs = pipeThrough(command, bytes.text());

      TestLog log;
      EXPECT_EQ(_clsEncode{name}.encode(bytes), theirs) << name;
      EXPECT_TRUE(_clsEncode{name}.decode(theirs, log) == bytes) << name;
    }
  }
}

TEST(EncodingPeers, ReadOurText) {
  const DataBuffer bytes = patternBytes(20'000);
  const std::pair<std::string_view, std::string> peers[] = {
      {"qp", python("quopri", "quopri.decodestring(data)")},
      {"uu", "uudecode -o /dev/stdout"},
  };
  for (const auto& [name, command] : peers) {
    EXPECT_TRUE(pipeThrough(command, _clsEncode{name}.encode(bytes)) == bytes.text()) << name;
  }

  const std::string theirs =
      pipeThrough(python("binascii", "binascii.b2a_qp(data, istext=False)"), bytes.text());
  EXPECT_TRUE(ContentCoding::decodeQuotedPrintable(theirs) == bytes);
}

TEST(EncodingPeers, AgreeOnFoldedWords) {
  const std::string read =
      python("email.header as h", "str(h.make_header(h.decode_header(data.decode()))).encode()");
  const std::string text = mixedText(200);
  EXPECT_EQ(pipeThrough(read, ContentCoding::encodeQEncodedWordFolded(asBytes(text), true, 0, "")), text);

  std::string japanese;
  for (int i = 0; i < 9; ++i) japanese += "件名はテスト ok ";
  const DataBuffer jis = textToBytes(japanese, "iso-2022-jp");
  EXPECT_EQ(pipeThrough(read, ContentCoding::encodeBEncodedWordFolded(jis, true, codepage::kIso2022Jp,
                                                                      "iso-2022-jp")),
            japanese);

  TestLog log;
  const std::string write =
      python("email.header as h", "h.Header(data.decode(), \"iso-2022-jp\").encode().encode()");
  EXPECT_EQ(ContentCoding::QB_DecodeToUtf8(pipeThrough(write, japanese), log), japanese);
}

TEST(EncodingPeers, AgreeOnPunycode) {
  const std::string text = mixedText(500);
  const std::string theirs = pipeThrough(python("os", "data.decode().encode(\"punycode\")"), text);
  EXPECT_EQ(_qvPunyCode::punyEncode(text), theirs);
  EXPECT_EQ(_qvPunyCode::punyDecode(theirs), text);
}

}  // namespace
}  // namespace quorvan::test
