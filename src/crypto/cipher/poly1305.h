#pragma once

#include <array>

#include "core/bytes.h"

namespace quorvan {

// The Poly1305 authenticator, RFC 8439. A key must serve one message only.
class _qvPoly1305 {
public:
  static constexpr size_t keySize = 32;
  using Tag = std::array<uint8_t, 16>;

  // A number modulo 2^130 - 5, in limbs of 44, 44 and 42 bits that may each run slightly over.
  using Limbs = std::array<uint64_t, 3>;

  ~_qvPoly1305();

  // The key must have 32 bytes.
  void poly1305Init(ByteView key);
  void poly1305Update(ByteView data);
  Tag poly1305Final();

  // Adds zero bytes up to a multiple of 16.
  void padToBlock();

  static Tag poly1305Auth(ByteView key, ByteView data);

private:
  static constexpr size_t blockSize = 16;

  void absorb(const uint8_t* blocks, size_t count, bool whole = true);

  Limbs m_sum{};
  Limbs m_r{};
  __uint128_t m_s = 0;
  uint8_t m_block[blockSize]{};
  size_t m_waiting = 0;
};

}  // namespace quorvan
