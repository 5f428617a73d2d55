// The two halves of a conversion. A decoder turns the bytes of one charset into characters, and an encoder
// turns characters into the bytes of another. Both keep their shift state from one piece of text to the next.
#pragma once

#include <array>
#include <memory>
#include <string_view>
#include <utility>

#include "core/data_buffer.h"
#include "text/convert/error_policy.h"

namespace quorvan {

// Where a decoder puts its characters. They travel on in small batches, which stay in the cache.
class CharSink {
public:
  static constexpr size_t kBatchSize = 512;

  void put(char32_t character) {
    if (m_count == kBatchSize) flush();
    m_batch[m_count++] = character;
  }

  // Bytes that stand for no character. They go to the error action.
  virtual void reject(ByteView bytes) = 0;

  // Input that breaks the rules of its charset, but was read as well as possible. `at` is where it starts in
  // the piece being decoded, where the decoder knows.
  virtual void markInvalid(ByteView at = {}) = 0;

  // Whether input that breaks the rules but has a likely reading is read so, and marked invalid. Where not,
  // the decoder rejects its bytes, as it rejects those that stand for no character.
  virtual bool readsInvalid() const = 0;

  // Whether rejected bytes simply vanish.
  virtual bool dropsRejected() const = 0;

  // The output if the target is UTF-8, else null. A decoder may append to it until it next calls the sink.
  virtual DataBuffer* utf8Output() = 0;

protected:
  ~CharSink() = default;

  void flush() { take({m_batch.data(), std::exchange(m_count, 0)}); }

private:
  virtual void take(std::u32string_view batch) = 0;

  std::array<char32_t, kBatchSize> m_batch;
  size_t m_count = 0;
};

// Takes nothing: for a decoder that only has to move its state, or to say where its characters end.
class DiscardingSink final : public CharSink {
public:
  void reject(ByteView) override {}
  void markInvalid(ByteView) override {}
  bool readsInvalid() const override { return false; }
  bool dropsRejected() const override { return false; }
  DataBuffer* utf8Output() override { return nullptr; }

private:
  void take(std::u32string_view) override {}
};

class CharDecoder {
public:
  virtual ~CharDecoder() = default;

  // Returns the number of bytes used. What remains is the start of a character: it is offered again with the
  // next piece, and rejected after the last.
  virtual size_t decode(ByteView bytes, bool isLast, CharSink& sink) = 0;

  // A decoder in the same state, which goes on from there on its own.
  virtual std::unique_ptr<CharDecoder> clone() const = 0;
};

class CharEncoder {
public:
  virtual ~CharEncoder() = default;

  // Takes at most one batch. Stops at a character that the charset lacks and returns the number before it.
  virtual size_t encode(std::u32string_view batch, DataBuffer& out) = 0;

  // Returns to the initial shift state, as at the end of the text.
  virtual void unshift(DataBuffer&) {}

  // An encoder in the same shift state, which goes on from there on its own.
  virtual std::unique_ptr<CharEncoder> clone() const = 0;

protected:
  // `write(character, to)` stores up to four bytes and moves `to` past them, or returns false.
  template <class Write>
  static size_t encodeEach(std::u32string_view batch, DataBuffer& out, Write write) {
    uint8_t staged[CharSink::kBatchSize * 4];
    uint8_t* to = staged;
    size_t count = 0;
    while (count < batch.size() && write(batch[count], to)) ++count;
    out.append(ByteView{staged, to});
    return count;
  }
};

// Makes characters of UTF-16 units. A lone surrogate is no character: its bytes, those that the decoder
// gives with the unit, are rejected. A decoder that still has the unit before in its piece gives that too
// (`previous`), so that a lone high surrogate is rejected where it stands.
class SurrogateJoiner {
public:
  void put(char16_t unit, CharSink& sink, ByteView bytes = {}, ByteView previous = {});
  void finish(CharSink& sink, ByteView previous = {});
  bool holdsHigh() const { return m_high != 0; }

private:
  char16_t m_high = 0;
  std::array<uint8_t, 2> m_highBytes{};
  size_t m_highSize = 0;
};

// Null for a code page that cannot be converted.
std::unique_ptr<CharDecoder> makeDecoder(int codePage);
std::unique_ptr<CharEncoder> makeEncoder(int codePage, bool writesEucJpExtensions = false);

// `encoder`, which writes `codePage`, held to the characters that it writes as bytes which read back as them:
// one that it would write as a look-alike stops it as one that it lacks.
std::unique_ptr<CharEncoder> withoutLookAlikes(int codePage, std::unique_ptr<CharEncoder> encoder,
                                               bool writesEucJpExtensions = false);

// The encoder of a conversion's target, as its error policy asks for it.
std::unique_ptr<CharEncoder> targetEncoder(int codePage, const ErrorPolicy& policy);

// The families that those two choose from.
std::unique_ptr<CharDecoder> makeUnicodeDecoder(int codePage);
std::unique_ptr<CharEncoder> makeUnicodeEncoder(int codePage);
std::unique_ptr<CharDecoder> makeTableDecoder(int codePage);
std::unique_ptr<CharEncoder> makeTableEncoder(int codePage, bool writesEucJpExtensions = false);
// ISO-8859-1 as it is, the characters U+0000-U+00FF, where the table of its code page writes windows-1252.
std::unique_ptr<CharEncoder> makeLatin1Encoder();
std::unique_ptr<CharDecoder> makeMacArabicDecoder();
std::unique_ptr<CharDecoder> makeUtf7Decoder();
std::unique_ptr<CharEncoder> makeUtf7Encoder();
std::unique_ptr<CharDecoder> makeGsmDecoder();
std::unique_ptr<CharEncoder> makeGsmEncoder();
std::unique_ptr<CharDecoder> makeIso2022JpDecoder();
std::unique_ptr<CharEncoder> makeIso2022JpEncoder();
std::unique_ptr<CharDecoder> makeIso2022KrDecoder();
std::unique_ptr<CharEncoder> makeIso2022KrEncoder();
std::unique_ptr<CharDecoder> makeHzDecoder();
std::unique_ptr<CharEncoder> makeHzEncoder();

}  // namespace quorvan
