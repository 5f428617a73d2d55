#pragma once

namespace quorvan::platform {

// The instructions beyond baseline x86-64 that fast paths may use. A fast path is a function marked
// `[[gnu::target("...")]]`, chosen once at run time.
struct CpuFeatures {
  bool ssse3 = false;
  bool sse41 = false;
  bool sse42 = false;
  bool aes = false;
  bool pclmul = false;
  bool sha = false;
  bool bmi2 = false;  // With BMI1.
  bool adx = false;
  bool avx2 = false;
  bool vaes = false;    // With VPCLMULQDQ and AVX2.
  bool avx512 = false;  // F, VL, BW and DQ.
  bool avx512ifma = false;
};

// All false when the environment variable QUORVAN_PORTABLE is set, so that tests reach the plain code.
const CpuFeatures& cpuFeatures();

}  // namespace quorvan::platform
