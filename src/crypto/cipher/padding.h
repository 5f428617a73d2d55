#pragma once

#include "core/data_buffer.h"

namespace quorvan {

// The values of `PaddingScheme`; any other number pads nothing. Only the first two can be removed again, and
// only they add a whole block to data that is already aligned.
enum class Padding : int { Pkcs7 = 0, RandomWithLength = 1, Random = 2, Zeros = 3, Spaces = 4, None = -1 };

constexpr bool isRemovable(Padding scheme) {
  return scheme == Padding::Pkcs7 || scheme == Padding::RandomWithLength;
}

// The number of bytes that the scheme adds to a message of this size.
size_t paddingSize(Padding scheme, size_t blockSize, uint64_t messageSize);

// Appends that many bytes. Fails only when random bytes are needed and there are none.
[[nodiscard]] bool padForEncryption(DataBuffer& data, Padding scheme, size_t count);

// The length of the padding that ends decrypted data; 0 when it is malformed. Takes the same time either way.
size_t verifyPadding(ByteView data, Padding scheme, size_t blockSize);

// Removes nothing and returns false when the padding is malformed.
bool removePadding(DataBuffer& data, Padding scheme, size_t blockSize);

}  // namespace quorvan
