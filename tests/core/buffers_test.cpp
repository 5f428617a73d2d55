#include <random>

#include "core/data_buffer_view.h"
#include "core/xstring.h"
#include "support/test_support.h"

namespace quorvan {
namespace {

TEST(DataBufferEdits, AgreeWithAString) {
  std::mt19937 random{1};
  for (DataBuffer buffer : {DataBuffer{}, DataBuffer::secure()}) {
    std::string model;
    for (uint32_t step = 0; step < 5000; ++step) {
      const size_t at = random() % (model.size() + 1);
      const size_t count = random() % 100;
      if (step % 4 == 0) {
        buffer.removeHead(count);
        model.erase(0, count);
      } else if (step % 4 == 1) {
        buffer.removeChunk(at, count);
        model.erase(at, count);
      } else {
        const DataBuffer fresh = test::patternBytes(count, step);
        const ByteView added =
            step % 4 == 2 ? fresh.view() : buffer.chunk(at / 2, count).value_or(ByteView{});
        model.insert(at, asText(added));
        buffer.insertAt(at, added);
      }
      ASSERT_EQ(buffer.text(), model) << step;
    }
  }
}

TEST(DataBufferEdits, LeaveBorrowedMemoryAlone) {
  const std::string lent = "abcdefg";
  DataBuffer buffer;
  buffer.borrowData(asBytes(lent));
  buffer.byteSwap32();
  EXPECT_EQ(buffer.text(), "dcbagfe");
  buffer.borrowData(asBytes(lent));
  buffer.removeChunk(1, 2);
  buffer.secureClear();
  EXPECT_EQ(lent, "abcdefg");
}

TEST(DataBufferView, ReadsAllOrNothing) {
  DataBufferView queue;
  DataBuffer out;
  EXPECT_FALSE(queue.readToDb(0, out));
  queue.append(asBytes("abc"));
  EXPECT_FALSE(queue.readToDb(4, out));
  EXPECT_TRUE(queue.readToDb(2, out));
  EXPECT_EQ(out.text(), "ab");
  EXPECT_EQ(queue.takeAll().text(), "c");
}

TEST(SecureText, WipesItsWholeBlockAndStaysSecure) {
  XString secret = XString::secure();
  secret = std::string(100, 's');
  secret.getUtf8Sb_rw().resize(10);
  const std::string_view block{secret.getUtf8().data(), 100};
  secret.weakClear();
  EXPECT_EQ(block, std::string(100, '\0'));
  EXPECT_TRUE(XString{secret}.isSecure());
}

}  // namespace
}  // namespace quorvan
