// The intrinsics of the list with the instructions themselves.
#include <immintrin.h>

#include "crypto/avx512_forms.h"

namespace quorvan::test {
namespace {

#define QUORVAN_FORM(name, type, load, expression)                                                           \
  [[gnu::target("avx512f,avx512vl,avx512bw,avx512dq,avx512ifma")]] Result native_##name(const Operands& o) { \
    const type a = load(reinterpret_cast<const type*>(o.a)), b = load(reinterpret_cast<const type*>(o.b)),   \
               c = load(reinterpret_cast<const type*>(o.c));                                                 \
    const __mmask8 k = o.k;                                                                                  \
    (void)a, (void)b, (void)c, (void)k;                                                                      \
    return result(expression);                                                                               \
  }
#define QUORVAN_FORM_512(name, expression) QUORVAN_FORM(name, __m512i, _mm512_loadu_si512, expression)
#define QUORVAN_FORM_256(name, expression) QUORVAN_FORM(name, __m256i, _mm256_loadu_si256, expression)
#include "crypto/avx512_form_list.h"
#undef QUORVAN_FORM_512
#undef QUORVAN_FORM_256

}  // namespace

std::vector<NamedForm> nativeForms() {
#define QUORVAN_FORM_512(name, expression) {#name, native_##name},
#define QUORVAN_FORM_256(name, expression) {#name, native_##name},
  return {
#include "crypto/avx512_form_list.h"
  };
#undef QUORVAN_FORM_512
#undef QUORVAN_FORM_256
}

}  // namespace quorvan::test
