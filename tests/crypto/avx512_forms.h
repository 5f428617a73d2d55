#pragma once

// The two builds of the intrinsics that tests/crypto/avx512_form_list.h names: with the instructions, in a
// file of their own because <immintrin.h> defines some of them as macros, and with the emulation.
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quorvan::test {

struct Operands {
  uint64_t a[8], b[8], c[8];
  uint64_t s;  // a scalar
  uint8_t k;   // a mask
};

// A register's bytes, or a mask or a number in the first lane.
using Result = std::array<uint64_t, 8>;

template <class Value>
Result result(const Value& value) {
  static_assert(sizeof(Value) <= sizeof(Result));
  Result lanes{};
  std::memcpy(lanes.data(), &value, sizeof value);
  return lanes;
}

struct NamedForm {
  const char* name;
  Result (*run)(const Operands&);
};

// In the list's order. The native ones need AVX-512 F, VL, BW, DQ and IFMA.
std::vector<NamedForm> nativeForms();
std::vector<NamedForm> emulatedForms();

}  // namespace quorvan::test
