/*
 * Detects the processor's optional instructions once and hands every caller the same record.
 */
#include "platform/cpu_features.h"

#include <cpuid.h>

#include <cstdlib>

namespace quorvan::platform {
namespace {

CpuFeatures detect() {
  CpuFeatures cpu;
  if (std::getenv("QUORVAN_PORTABLE")) return cpu;

  // The built-in also checks that the kernel saves the wide registers.
  __builtin_cpu_init();
  cpu.ssse3 = __builtin_cpu_supports("ssse3");
  cpu.sse41 = __builtin_cpu_supports("sse4.1");
  cpu.sse42 = __builtin_cpu_supports("sse4.2");
  cpu.aes = __builtin_cpu_supports("aes");
  cpu.pclmul = __builtin_cpu_supports("pclmul");
  cpu.bmi2 = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
  cpu.avx2 = __builtin_cpu_supports("avx2");
  cpu.avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
  // Builds on avx512, so code that tests this flag alone may rely on the four subsets too.
  cpu.avx512ifma = cpu.avx512 && __builtin_cpu_supports("avx512ifma");

  // Clang 14's built-in does not know these.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Leaf 7 is missing on old processors; the call then returns 0 and the three flags stay false.
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
    cpu.sha = ebx & bit_SHA;
    cpu.adx = ebx & bit_ADX;
    // These raw bits describe only the processor. Requiring avx2 adds the kernel's support for
    // wide registers.
    cpu.vaes = cpu.avx2 && (ecx & bit_VAES) && (ecx & bit_VPCLMULQDQ);
  }
  return cpu;
}

}  // namespace

const CpuFeatures& cpuFeatures() {
  // Initialized once, even with several threads; later changes to the environment have no effect.
  static const CpuFeatures features = detect();
  return features;
}

}  // namespace quorvan::platform
