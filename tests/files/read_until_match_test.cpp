/*
 * Checks reading from a connection up to a marker, for a number of bytes or to the end, using a
 * scripted connection that hands out fixed pieces. Bytes received beyond what one read wants are
 * held back for the next, whatever its kind, so the tests chain different reads on one object. The
 * marker search is also called directly, and a last test runs data through a pipe with a producer,
 * a pump and a reader.
 */
#include "files/io/read_until_match.h"

#include <deque>

#include "files/io/memory_output.h"
#include "files/stream/stream_adapters.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

// Receives the given pieces and then ends. An empty piece is a time-out.
class Script final : public ReadUntilMatchSrc, public _qvIoParams {
public:
  Script(std::initializer_list<std::string> pieces) : m_pieces{pieces} {}

  // Reads up to whichever marker comes first and returns what was put out, also when the read
  // failed or the data ended.
  std::string until(std::string_view first, ReceiveResult expected, std::string_view second = {}) {
    DataBuffer out;
    EXPECT_EQ(rumReceiveUntilMatchDb({asBytes(first), asBytes(second)}, out, 0, *this, log), expected);
    return std::string{out.text()};
  }

  bool isTimedOut() const override { return m_isTimedOut; }

  TestLog log;

private:
  // The same buffer must be returned on every call, since it carries the surplus of one read to
  // the next.
  DataBufferView* _rumGetBuffer() override { return &m_heldBack; }
  bool _rumIsConnected(LogBase&) override { return true; }

  ReceiveResult _rumReceiveBytes(DataBuffer& out, uint32_t, _qvIoParams&, LogBase&) override {
    if (m_pieces.empty()) return ReceiveResult::Ended;

    // An empty piece fails one call and is then removed, so the next call goes on with the piece
    // after it.
    m_isTimedOut = m_pieces.front().empty();
    out.appendStr(m_pieces.front());
    m_pieces.pop_front();
    return m_isTimedOut ? ReceiveResult::Failed : ReceiveResult::Received;
  }

  std::deque<std::string> m_pieces;
  DataBufferView m_heldBack;
  bool m_isTimedOut = false;
};

}  // namespace

TEST(ReadUntilMatch, ReadsOfEveryKindContinueOneAnother) {
  Script in{"one\r", "\ntwo\n\nthree\r\n\r\n12", "345", "67", "89rest", " and more"};
  // The marker is split over two pieces: \r ends the first and \n starts the second.
  EXPECT_EQ(in.until("\r\n", ReceiveResult::Received), "one\r\n");
  // The same piece also holds \r\n\r\n further on, but \n\n stands earlier and wins.
  EXPECT_EQ(in.until("\r\n\r\n", ReceiveResult::Received, "\n\n"), "two\n\n");
  EXPECT_EQ(in.until("\r\n\r\n", ReceiveResult::Received, "\n\n"), "three\r\n\r\n");

  DataBuffer bytes;
  OutputDataBuffer output{bytes};
  // The 12 is already held back; 345 and 67 make seven bytes, so the 7 is held back in turn and
  // begins the next read.
  ASSERT_TRUE(in.rumReadNToOutput(6, output, 0, in, in.log));
  ASSERT_TRUE(in.rumReceiveN(3, bytes, 0, in, in.log));
  EXPECT_EQ(bytes.text(), "123456789");
  ASSERT_TRUE(in.rumReceiveToEnd(bytes, 0, in, in.log));
  EXPECT_EQ(bytes.text(), "123456789rest and more");
}

TEST(ReadUntilMatch, LosesNothingOnFailureOrAtTheEnd) {
  const std::string large(2'000'000, 'x');
  Script in{large, large, "", "!"};
  // The output of this failed read is thrown away, yet the next read returns all four million
  // bytes, so a failure must leave them held back.
  in.until("\r\n", ReceiveResult::Failed);
  EXPECT_TRUE(in.until("\r\n", ReceiveResult::Ended) == large + large + "!");
}

TEST(ReadUntilMatch, ATimeOutIsNotTheEnd) {
  Script in{"half", ""};
  DataBuffer bytes;
  // Only a real end completes this read; otherwise "half" would pass for the whole data.
  EXPECT_FALSE(in.rumReceiveToEnd(bytes, 0, in, in.log));
}

TEST(ReadUntilMatch, AShortMarkerIsFoundWhereItsFirstByteRecurs) {
  // One- and two-byte markers are looked for by their first byte: a first byte without its second, also as
  // the last byte, is passed over.
  constexpr size_t none = std::string_view::npos;
  const struct {
    std::string_view text, marker;
    size_t searched, end;
  } cases[] = {
      {"", "\r\n", 0, none},
      {"\r", "\r\n", 0, none},
      {"\r\n", "\r\n", 0, 2},
      {"a\r\rb\r\n", "\r\n", 0, 6},
      {"a\rb\r", "\r\n", 0, none},
      {"\n\r\n", "\r\n", 0, 3},
      {"ab\r\ncd\r\n", "\r\n", 6, 8},
      {"ab\r\ncd\r\n", "\r\n", 3, 4},
      {"xyz\n", "\n", 0, 4},
      {"xyz", "\n", 0, none},
      {std::string_view{"a\0b", 3}, std::string_view{"\0", 1}, 0, 2},
  };
  // The search steps back by the marker's length less one, as a marker may begin in the part
  // already searched: from 3 it still finds the \r at 2 and ends at 4.
  for (const auto& [text, marker, searched, end] : cases) {
    EXPECT_EQ(endOfMatch(asBytes(text), {asBytes(marker)}, searched), end)
        << testing::PrintToString(text) << " from " << searched;
  }
}

TEST(StreamAdapters, APumpRunsOnceAndAProducerEndsItsData) {
  TestLog log;
  _qvIoParams io;
  StreamPipe pipe;
  {
    // Leaving this scope destroys the producer, which ends the data; without that the copy in
    // bracket would have no end to reach.
    StreamProducer producer{pipe};
    ASSERT_TRUE(producer.writeString("produced", io, log));
    EXPECT_FALSE(pipe.isEndOfStream());
  }

  const auto bracket = [&](_qvDataSource& source, _qvOutput& output) {
    return output.writeString("[", io, log) && source.copyToOutput(output, io, log) &&
           output.writeString("]", io, log);
  };
  ASSERT_TRUE(pumpStream(pipe, bracket, log));
  EXPECT_FALSE(pumpStream(pipe, bracket, log));
  EXPECT_TRUE(log.says("Stream already running."));

  DataBuffer result;
  // The pumped result is still unread, so the pipe is not at its end until it has been drained.
  EXPECT_FALSE(pipe.isEndOfStream());
  ASSERT_TRUE(StreamDataSource{pipe}.readToEnd(result, io, log));
  EXPECT_EQ(result.text(), "[produced]");
  EXPECT_TRUE(pipe.isEndOfStream());
}

}  // namespace quorvan::test
