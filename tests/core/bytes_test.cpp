#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "support/test_support.h"

namespace quorvan::test {

TEST(ByteReader, ReadsFieldsInBothByteOrders) {
  const DataBuffer message = fromHex("01 0203 040506 0708090a 0b0c 0002 aabb");
  ByteReader in{message};
  EXPECT_EQ(in.u8(), 0x01);
  EXPECT_EQ(in.u16(), 0x0203);
  EXPECT_EQ(in.u24(), 0x040506u);
  EXPECT_EQ(in.u32(), 0x0708090au);
  EXPECT_EQ(in.u16le(), 0x0c0b);
  EXPECT_EQ(toHex(in.prefixed16()), "aabb");
  EXPECT_TRUE(in.done());
}

TEST(ByteReader, AFailedReadSticks) {
  const DataBuffer message = fromHex("ffffffff 0102");
  ByteReader in{message};
  EXPECT_TRUE(in.prefixed32().empty());
  EXPECT_EQ(in.u8(), 0);
  EXPECT_TRUE(in.atEnd());
  EXPECT_FALSE(in.ok());
  EXPECT_FALSE(ByteReader::at(message, 7).ok());
}

TEST(ByteWriter, FillsInNestedLengthsAndNoticesOverflow) {
  DataBuffer message;
  ByteWriter out{message};
  out.u8(1).nested(3, [&] { out.u16le(0x0203).prefixed8(asBytes("ab")); });
  EXPECT_EQ(toHex(message), "010000050302026162");
  EXPECT_TRUE(out.ok());
  EXPECT_FALSE(out.prefixed8(patternBytes(256)).ok());
}

TEST(DataBuffer, AppendsItselfAndNeverWritesToBorrowedMemory) {
  const DataBuffer lent = fromHex("010203");
  DataBuffer buffer;
  buffer.borrowData(lent);
  buffer.shorten(1);
  buffer.appendChar(9);
  for (int i = 0; i < 10; ++i) buffer.append(buffer);
  EXPECT_EQ(toHex(lent), "010203");
  EXPECT_EQ(toHex(buffer.view().last(6)), "010209010209");
}

}  // namespace quorvan::test
