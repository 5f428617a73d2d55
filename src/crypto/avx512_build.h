#pragma once

namespace quorvan {

// Each AVX-512 kernel is compiled twice: as shipped, and once more for the tests with every instruction
// emulated by plain code, so that it runs and is checked on any processor. Their entry points are templates
// on this; the library holds only the native ones.
enum class Avx512Build { native, emulated };

}  // namespace quorvan
