// One build of the intrinsics that avx512_form_list.h names, and the function that lists them. Included once
// by each build, which first defines QUORVAN_FORM_TARGET (the attribute of every function) and
// QUORVAN_FORM_LIST (the name of the listing function), and makes the intrinsics' names visible.
#include "crypto/avx512_forms.h"

namespace quorvan::test {
namespace {

#define QUORVAN_FORM(name, type, load, expression)                                                         \
  QUORVAN_FORM_TARGET Result form_##name(const Operands& o) {                                              \
    const type a = load(reinterpret_cast<const type*>(o.a)), b = load(reinterpret_cast<const type*>(o.b)), \
               c = load(reinterpret_cast<const type*>(o.c));                                               \
    const __mmask8 k = o.k;                                                                                \
    (void)a, (void)b, (void)c, (void)k;                                                                    \
    return result(expression);                                                                             \
  }
#define QUORVAN_FORM_512(name, expression) QUORVAN_FORM(name, __m512i, _mm512_loadu_si512, expression)
#define QUORVAN_FORM_256(name, expression) QUORVAN_FORM(name, __m256i, _mm256_loadu_si256, expression)
#include "crypto/avx512_form_list.h"
#undef QUORVAN_FORM_512
#undef QUORVAN_FORM_256
#undef QUORVAN_FORM

}  // namespace

std::vector<NamedForm> QUORVAN_FORM_LIST() {
#define QUORVAN_FORM_512(name, expression) {#name, form_##name},
#define QUORVAN_FORM_256(name, expression) {#name, form_##name},
  return {
#include "crypto/avx512_form_list.h"
  };
#undef QUORVAN_FORM_512
#undef QUORVAN_FORM_256
}

}  // namespace quorvan::test
