// Montgomery multiplication on BMI2 and ADX: 64-bit digits, a row of products at a time (CIOS). In a row, the
// low halves of the products ripple their carries through CF and the high halves through OF, so that the two
// additions run side by side.

#include <immintrin.h>

#include <utility>

#include "crypto/pubkey/math/montgomery_kernel.h"
#include "platform/cpu_features.h"

namespace quorvan {
namespace {

using namespace limbs;

// Adds to t, from the limb at qvAt on, the limbs of `from` times rdx, two at a time for %[pairs] pairs: the
// low halves carry through CF, and the high halves, which belong one limb up, through OF. high0 holds the
// high half that is due at the start and at the end.
// clang-format off
#define QUORVAN_PAIRS_OF_PRODUCTS(from)                \
  ".rept %c[pairs]\n\t"                                \
  "mulx qvAt(%[" from "]), %[low], %[high1]\n\t"       \
  "adcx qvAt(%[t]), %[low]\n\t"                        \
  "adox %[high0], %[low]\n\t"                          \
  "movq %[low], qvAt(%[t])\n\t"                        \
  "mulx qvAt+8(%[" from "]), %[low], %[high0]\n\t"     \
  "adcx qvAt+8(%[t]), %[low]\n\t"                      \
  "adox %[high1], %[low]\n\t"                          \
  "movq %[low], qvAt+8(%[t])\n\t"                      \
  ".set qvAt, qvAt+16\n\t"                             \
  ".endr\n\t"
// clang-format on

// t[0..N+1] += a * x, where t has N + 2 limbs and N is even.
template <size_t N>
[[gnu::always_inline]] inline void addRow(Limb* t, const Limb* a, Limb x) {
  Limb low, high0, high1, zero;
  asm volatile(
      "xorl %k[zero], %k[zero]\n\t"
      "xorl %k[high0], %k[high0]\n\t"
      ".set qvAt, 0\n\t"
      QUORVAN_PAIRS_OF_PRODUCTS("a")
      "movq qvAt(%[t]), %[low]\n\t"
      "adcx %[zero], %[low]\n\t"
      "adox %[high0], %[low]\n\t"
      "movq %[low], qvAt(%[t])\n\t"
      "movq qvAt+8(%[t]), %[low]\n\t"
      "adcx %[zero], %[low]\n\t"
      "adox %[zero], %[low]\n\t"
      "movq %[low], qvAt+8(%[t])"
      : [low] "=&r"(low), [high0] "=&r"(high0), [high1] "=&r"(high1), [zero] "=&r"(zero)
      : [a] "r"(a), [t] "r"(t), "d"(x), [pairs] "i"(N / 2)
      : "cc", "memory");
}

// t = (t + m * x) / 2^64, where m makes the lowest limb zero: the row of the reduction, which moves every
// limb down by one as it writes it.
template <size_t N>
[[gnu::always_inline]] inline void reduceRow(Limb* t, const Limb* m, Limb x) {
  Limb low, high0, high1, zero;
  asm volatile(
      "xorl %k[zero], %k[zero]\n\t"
      "mulx 0(%[m]), %[low], %[high1]\n\t"
      "adcx 0(%[t]), %[low]\n\t"
      ".set qvAt, 8\n\t"
      ".rept %c[pairs]\n\t"
      "mulx qvAt(%[m]), %[low], %[high0]\n\t"
      "adcx qvAt(%[t]), %[low]\n\t"
      "adox %[high1], %[low]\n\t"
      "movq %[low], qvAt-8(%[t])\n\t"
      "mulx qvAt+8(%[m]), %[low], %[high1]\n\t"
      "adcx qvAt+8(%[t]), %[low]\n\t"
      "adox %[high0], %[low]\n\t"
      "movq %[low], qvAt(%[t])\n\t"
      ".set qvAt, qvAt+16\n\t"
      ".endr\n\t"
      "mulx qvAt(%[m]), %[low], %[high0]\n\t"
      "adcx qvAt(%[t]), %[low]\n\t"
      "adox %[high1], %[low]\n\t"
      "movq %[low], qvAt-8(%[t])\n\t"
      "movq qvAt+8(%[t]), %[low]\n\t"
      "adcx %[zero], %[low]\n\t"
      "adox %[high0], %[low]\n\t"
      "movq %[low], qvAt(%[t])\n\t"
      "movq qvAt+16(%[t]), %[low]\n\t"
      "adcx %[zero], %[low]\n\t"
      "adox %[zero], %[low]\n\t"
      "movq %[low], qvAt+8(%[t])\n\t"
      "movq %[zero], qvAt+16(%[t])"
      : [low] "=&r"(low), [high0] "=&r"(high0), [high1] "=&r"(high1), [zero] "=&r"(zero)
      : [m] "r"(m), [t] "r"(t), "d"(x), [pairs] "i"(N / 2 - 1)
      : "cc", "memory");
}

// t[0..L] += a * x, where the sum fits: no carry leaves t[L].
template <size_t L>
[[gnu::always_inline]] inline void addProducts(Limb* t, const Limb* a, Limb x) {
  Limb low, high0, high1, zero;
  asm volatile(
      "xorl %k[zero], %k[zero]\n\t"
      "xorl %k[high0], %k[high0]\n\t"
      ".set qvAt, 0\n\t"
      QUORVAN_PAIRS_OF_PRODUCTS("a")
      ".if %c[odd]\n\t"
      "mulx qvAt(%[a]), %[low], %[high1]\n\t"
      "adcx qvAt(%[t]), %[low]\n\t"
      "adox %[high0], %[low]\n\t"
      "movq %[low], qvAt(%[t])\n\t"
      "movq qvAt+8(%[t]), %[low]\n\t"
      "adcx %[zero], %[low]\n\t"
      "adox %[high1], %[low]\n\t"
      "movq %[low], qvAt+8(%[t])\n\t"
      ".else\n\t"
      "movq qvAt(%[t]), %[low]\n\t"
      "adcx %[zero], %[low]\n\t"
      "adox %[high0], %[low]\n\t"
      "movq %[low], qvAt(%[t])\n\t"
      ".endif"
      : [low] "=&r"(low), [high0] "=&r"(high0), [high1] "=&r"(high1), [zero] "=&r"(zero)
      : [a] "r"(a), [t] "r"(t), "d"(x), [pairs] "i"(L / 2), [odd] "i"(L % 2)
      : "cc", "memory");
}

// t[0..2N-1] = 2 t + the squares of a's limbs, each in the two limbs from 2i: doubling rides on CF, the
// squares on OF.
template <size_t N>
[[gnu::always_inline]] inline void doubleAndAddSquares(Limb* t, const Limb* a) {
  Limb low, high, even, odd;
  asm volatile(
      "xorl %k[low], %k[low]\n\t"
      ".set qvAt, 0\n\t"
      ".rept %c[n]\n\t"
      "movq qvAt(%[a]), %%rdx\n\t"
      "mulx %%rdx, %[low], %[high]\n\t"
      "movq 2*qvAt(%[t]), %[even]\n\t"
      "adcx %[even], %[even]\n\t"
      "adox %[low], %[even]\n\t"
      "movq %[even], 2*qvAt(%[t])\n\t"
      "movq 2*qvAt+8(%[t]), %[odd]\n\t"
      "adcx %[odd], %[odd]\n\t"
      "adox %[high], %[odd]\n\t"
      "movq %[odd], 2*qvAt+8(%[t])\n\t"
      ".set qvAt, qvAt+8\n\t"
      ".endr"
      : [low] "=&r"(low), [high] "=&r"(high), [even] "=&r"(even), [odd] "=&r"(odd)
      : [a] "r"(a), [t] "r"(t), [n] "i"(N)
      : "rdx", "cc", "memory");
}

// t[0..N] += m * x, where m makes t[0] zero, and the carry left over from the row before is added at t[N].
// Leaves in `carry` what passes beyond t[N], at most 2.
template <size_t N>
[[gnu::always_inline]] inline void reduceWideRow(Limb* t, const Limb* m, Limb x, Limb& carry) {
  Limb low, high0, high1;
  asm volatile(
      "xorl %k[high0], %k[high0]\n\t"
      ".set qvAt, 0\n\t"
      QUORVAN_PAIRS_OF_PRODUCTS("m")
      "movq qvAt(%[t]), %[low]\n\t"
      "adcx %[carry], %[low]\n\t"
      "adox %[high0], %[low]\n\t"
      "movq %[low], qvAt(%[t])\n\t"
      "movl $0, %k[carry]\n\t"
      "movl $0, %k[high0]\n\t"
      "adcx %[high0], %[carry]\n\t"
      "adox %[high0], %[carry]"
      : [low] "=&r"(low), [high0] "=&r"(high0), [high1] "=&r"(high1), [carry] "+&r"(carry)
      : [m] "r"(m), [t] "r"(t), "d"(x), [pairs] "i"(N / 2)
      : "cc", "memory");
}

// A string instruction would take longer to start than these stores take to finish.
template <size_t L>
[[gnu::always_inline, gnu::target("avx2")]] inline void clear(Limb* t) {
  QUORVAN_UNROLLED
  for (size_t i = 0; i + 4 <= L; i += 4) _mm256_storeu_si256(reinterpret_cast<__m256i*>(t + i), __m256i{});
  QUORVAN_UNROLLED
  for (size_t i = L / 4 * 4; i < L; ++i) t[i] = 0;
}

// Out = t if t[N] is zero and t is below m, else t - m.
template <size_t N>
[[gnu::always_inline]] inline void subtractOnce(Limb* out, const Limb* t, Limb top, const Limb* m) {
  Limb reduced[N];
  unsigned char borrow = 0;
  QUORVAN_UNROLLED
  for (size_t i = 0; i < N; ++i) reduced[i] = subtractWithBorrow(t[i], m[i], borrow);
  const Mask wasReduced = maskOf(borrow - top);
  QUORVAN_UNROLLED
  for (size_t i = 0; i < N; ++i) out[i] = select(wasReduced, t[i], reduced[i]);
}

// The rows of products kept in registers are whole functions in assembly, since they need every register but
// the stack pointer. Their windows of limbs are named by the registers that hold them, lowest first.
// clang-format off
#define QUORVAN_SAVE_REGISTERS \
  "pushq %rbx\n\t" "pushq %rbp\n\t" "pushq %r12\n\t" "pushq %r13\n\t" "pushq %r14\n\t" "pushq %r15\n\t"
#define QUORVAN_RESTORE_REGISTERS \
  "popq %r15\n\t" "popq %r14\n\t" "popq %r13\n\t" "popq %r12\n\t" "popq %rbp\n\t" "popq %rbx\n\t"

// lo, hi, rest... += rdx times the limbs at rsi from byte `at` on, one for each register after the first: the
// low halves carry through CF, the high halves through OF. No carry may pass beyond the last register.
#define QUORVAN_DEFINE_PRODUCTS                          \
  ".macro qvProducts at, lo, hi, rest:vararg\n\t"        \
  "mulxq \\at(%rsi), %rax, %rbp\n\t"                    \
  "adcxq %rax, \\lo\n\t"                                \
  "adoxq %rbp, \\hi\n\t"                                \
  ".ifnb \\rest\n\t"                                    \
  "qvProducts (\\at+8), \\hi, \\rest\n\t"              \
  ".else\n\t"                                            \
  "adcq $0, \\hi\n\t"                                   \
  ".endif\n\t"                                           \
  ".endm\n\t"

// n rows, each adding the limb at byte `from` of `base` times the limbs at rsi from byte `at` on to w0..w8:
// each clears w8 first, and stores w0, then done, at byte `out` of rdi. The window then moves up a register.
#define QUORVAN_DEFINE_ROWS                                                                           \
  ".macro qvRows n, base, from, at, out, w0, w1, w2, w3, w4, w5, w6, w7, w8\n\t"                     \
  "xorq \\w8, \\w8\n\t"                                                                             \
  "movq \\from(\\base), %rdx\n\t"                                                                   \
  "qvProducts \\at, \\w0, \\w1, \\w2, \\w3, \\w4, \\w5, \\w6, \\w7, \\w8\n\t"                              \
  "movq \\w0, \\out(%rdi)\n\t"                                                                      \
  ".if \\n > 1\n\t"                                                                                 \
  "qvRows (\\n-1), \\base, (\\from+8), \\at, (\\out+8), \\w1, \\w2, \\w3, \\w4, \\w5, \\w6, \\w7, \\w8, \\w0\n\t" \
  ".endif\n\t"                                                                                       \
  ".endm\n\t"

// One row of a triangle: clears `fresh`, the window's new top, adds a[from] times the limbs of a above it to
// regs..., and stores `done`, the lowest limb of the window, at byte `out` of rdi.
#define QUORVAN_DEFINE_TRIANGLE_ROW                                \
  ".macro qvTriangleRow from, out, done, fresh, regs:vararg\n\t"  \
  "xorq \\fresh, \\fresh\n\t"                                   \
  "movq 8*\\from(%rsi), %rdx\n\t"                                \
  "qvProducts 8*\\from+8, \\regs\n\t"                           \
  "movq \\done, \\out(%rdi)\n\t"                                \
  ".endm\n\t"
// clang-format on

// t[0..31] = the sum of a_i a_j 2^(64 (i + j)) for i < j, over the 16 limbs at a, each row of products kept
// in registers: the triangle of a[0..7], then a[0..7] times a[8..15], then the triangle of a[8..15]. A row
// adds rdx times some limbs of a to the window of registers named after them; the lowest, then done, is
// stored and cleared for the top of the next row. rdi = t, rsi = a.
// clang-format off
[[gnu::naked]] void crossProducts16(Limb* /* t */, const Limb* /* a */) {
  asm(QUORVAN_DEFINE_PRODUCTS
      QUORVAN_DEFINE_ROWS
      QUORVAN_DEFINE_TRIANGLE_ROW
      QUORVAN_SAVE_REGISTERS
      "movq $0, 0(%rdi)\n\t"
      "movq $0, 248(%rdi)\n\t"
      "xorl %r8d, %r8d\n\t"  "xorl %r9d, %r9d\n\t"   "xorl %r10d, %r10d\n\t" "xorl %r11d, %r11d\n\t"
      "xorl %r12d, %r12d\n\t" "xorl %r13d, %r13d\n\t" "xorl %r14d, %r14d\n\t"
      // Limbs 1..7 are done, and the window holds limbs 8..15.
      "qvTriangleRow 0, 8, %r8, %r15, %r8, %r9, %r10, %r11, %r12, %r13, %r14, %r15\n\t"
      "qvTriangleRow 1, 16, %r9, %r8, %r10, %r11, %r12, %r13, %r14, %r15, %r8\n\t"
      "qvTriangleRow 2, 24, %r10, %r9, %r12, %r13, %r14, %r15, %r8, %r9\n\t"
      "qvTriangleRow 3, 32, %r11, %r10, %r14, %r15, %r8, %r9, %r10\n\t"
      "qvTriangleRow 4, 40, %r12, %r11, %r8, %r9, %r10, %r11\n\t"
      "qvTriangleRow 5, 48, %r13, %r12, %r10, %r11, %r12\n\t"
      "qvTriangleRow 6, 56, %r14, %r13, %r12, %r13\n\t"
      // Limbs 8..15 are done, and the window holds limbs 16..23, of which 16 is done too.
      "xorl %r14d, %r14d\n\t"
      "qvRows 8, %rsi, 0, 64, 64, %r15, %r8, %r9, %r10, %r11, %r12, %r13, %r14, %rbx\n\t"
      "movq %rbx, 128(%rdi)\n\t"
      // Limbs 17..23 are done, and the window holds limbs 24..30.
      "qvTriangleRow 8, 136, %r15, %r14, %r15, %r8, %r9, %r10, %r11, %r12, %r13, %r14\n\t"
      "qvTriangleRow 9, 144, %r8, %r15, %r9, %r10, %r11, %r12, %r13, %r14, %r15\n\t"
      "qvTriangleRow 10, 152, %r9, %r8, %r11, %r12, %r13, %r14, %r15, %r8\n\t"
      "qvTriangleRow 11, 160, %r10, %r9, %r13, %r14, %r15, %r8, %r9\n\t"
      "qvTriangleRow 12, 168, %r11, %r10, %r15, %r8, %r9, %r10\n\t"
      "qvTriangleRow 13, 176, %r12, %r11, %r9, %r10, %r11\n\t"
      "qvTriangleRow 14, 184, %r13, %r12, %r11, %r12\n\t"
      "movq %r14, 192(%rdi)\n\t" "movq %r15, 200(%rdi)\n\t" "movq %r8, 208(%rdi)\n\t"  "movq %r9, 216(%rdi)\n\t"
      "movq %r10, 224(%rdi)\n\t" "movq %r11, 232(%rdi)\n\t" "movq %r12, 240(%rdi)\n\t"
      QUORVAN_RESTORE_REGISTERS
      ".purgem qvProducts\n\t"
      ".purgem qvRows\n\t"
      ".purgem qvTriangleRow\n\t"
      "ret");
}
// clang-format on

// t[0..31] = a b, for 16 limbs each, as two blocks of rows kept in registers: the rows of a_j times b[0..7],
// then those of a_j times b[8..15], whose window starts on the limbs 8..15 of the first block. The top eight
// limbs of the first block wait on the stack, and join at the end. rdi = t, rsi = b, and a, which arrives
// in rdx, in rcx.
// clang-format off
[[gnu::naked]] void product16(Limb* /* t */, const Limb* /* b */, const Limb* /* a */) {
  asm(QUORVAN_DEFINE_PRODUCTS
      QUORVAN_DEFINE_ROWS
      QUORVAN_SAVE_REGISTERS
      "subq $64, %rsp\n\t"
      "movq %rdx, %rcx\n\t"
      "xorl %r8d, %r8d\n\t"  "xorl %r9d, %r9d\n\t"   "xorl %r10d, %r10d\n\t" "xorl %r11d, %r11d\n\t"
      "xorl %r12d, %r12d\n\t" "xorl %r13d, %r13d\n\t" "xorl %r14d, %r14d\n\t" "xorl %r15d, %r15d\n\t"
      "qvRows 8, %rcx, 0, 0, 0, %r8, %r9, %r10, %r11, %r12, %r13, %r14, %r15, %rbx\n\t"
      "qvRows 8, %rcx, 64, 0, 64, %rbx, %r8, %r9, %r10, %r11, %r12, %r13, %r14, %r15\n\t"
      "movq %r15, 0(%rsp)\n\t"  "movq %rbx, 8(%rsp)\n\t"  "movq %r8, 16(%rsp)\n\t"  "movq %r9, 24(%rsp)\n\t"
      "movq %r10, 32(%rsp)\n\t" "movq %r11, 40(%rsp)\n\t" "movq %r12, 48(%rsp)\n\t" "movq %r13, 56(%rsp)\n\t"
      "movq 64(%rdi), %r8\n\t"  "movq 72(%rdi), %r9\n\t"  "movq 80(%rdi), %r10\n\t" "movq 88(%rdi), %r11\n\t"
      "movq 96(%rdi), %r12\n\t" "movq 104(%rdi), %r13\n\t" "movq 112(%rdi), %r14\n\t" "movq 120(%rdi), %r15\n\t"
      "qvRows 8, %rcx, 0, 64, 64, %r8, %r9, %r10, %r11, %r12, %r13, %r14, %r15, %rbx\n\t"
      "qvRows 8, %rcx, 64, 64, 128, %rbx, %r8, %r9, %r10, %r11, %r12, %r13, %r14, %r15\n\t"
      // Limbs 16..23 of the first block join those of the second; the carry passes up through the window.
      "movq 0(%rsp), %rax\n\t"  "addq %rax, 128(%rdi)\n\t" "movq 8(%rsp), %rax\n\t"  "adcq %rax, 136(%rdi)\n\t"
      "movq 16(%rsp), %rax\n\t" "adcq %rax, 144(%rdi)\n\t" "movq 24(%rsp), %rax\n\t" "adcq %rax, 152(%rdi)\n\t"
      "movq 32(%rsp), %rax\n\t" "adcq %rax, 160(%rdi)\n\t" "movq 40(%rsp), %rax\n\t" "adcq %rax, 168(%rdi)\n\t"
      "movq 48(%rsp), %rax\n\t" "adcq %rax, 176(%rdi)\n\t" "movq 56(%rsp), %rax\n\t" "adcq %rax, 184(%rdi)\n\t"
      "adcq $0, %r15\n\t" "adcq $0, %rbx\n\t" "adcq $0, %r8\n\t"  "adcq $0, %r9\n\t"
      "adcq $0, %r10\n\t" "adcq $0, %r11\n\t" "adcq $0, %r12\n\t" "adcq $0, %r13\n\t"
      "movq %r15, 192(%rdi)\n\t" "movq %rbx, 200(%rdi)\n\t" "movq %r8, 208(%rdi)\n\t"  "movq %r9, 216(%rdi)\n\t"
      "movq %r10, 224(%rdi)\n\t" "movq %r11, 232(%rdi)\n\t" "movq %r12, 240(%rdi)\n\t" "movq %r13, 248(%rdi)\n\t"
      "addq $64, %rsp\n\t"
      QUORVAN_RESTORE_REGISTERS
      ".purgem qvProducts\n\t"
      ".purgem qvRows\n\t"
      "ret");
}
// clang-format on

// Reduces the 32 limbs at t, for a modulus of 16 limbs, with eight limbs of the sum in registers: t[16..31] =
// (t + q m) / R, where q makes the sum a multiple of R. Returns what passes beyond t[31], at most 2. Each row
// adds q_i m to a window of eight registers and a ninth, cleared, that takes the window's top; the window
// then moves up by one register. The eight quotients of a block are found against m[0..7] and kept on the
// stack, then applied to m[8..15]; the limbs of t join the window eight at a time, by one chain of additions.
//
// Written whole in assembly, since it needs every register but the stack pointer: rdi = t, rsi = m, and the
// factor, which arrives in rdx, on the stack with the quotients.
// clang-format off
[[gnu::naked]] Limb reduce16(Limb* /* t */, const Limb* /* m */, Limb /* factor */) {
  asm(
      QUORVAN_DEFINE_PRODUCTS
      // Eight rows against m[0..7], each finding its quotient from the lowest limb of the window.
      ".macro qvQuotients n, slot, w0, w1, w2, w3, w4, w5, w6, w7, w8\n\t"
      "movq \\w0, %rdx\n\t"
      "imulq 0(%rsp), %rdx\n\t"
      "movq %rdx, \\slot(%rsp)\n\t"
      "xorq \\w8, \\w8\n\t"
      "qvProducts 0, \\w0, \\w1, \\w2, \\w3, \\w4, \\w5, \\w6, \\w7, \\w8\n\t"
      ".if \\n > 1\n\t"
      "qvQuotients (\\n-1), (\\slot+8), \\w1, \\w2, \\w3, \\w4, \\w5, \\w6, \\w7, \\w8, \\w0\n\t"
      ".endif\n\t"
      ".endm\n\t"
      // Eight rows against m[8..15], each with a quotient from the stack, storing the limb that is done.
      ".macro qvApply n, slot, out, w0, w1, w2, w3, w4, w5, w6, w7, w8\n\t"
      "movq \\slot(%rsp), %rdx\n\t"
      "xorq \\w8, \\w8\n\t"
      "qvProducts 64, \\w0, \\w1, \\w2, \\w3, \\w4, \\w5, \\w6, \\w7, \\w8\n\t"
      "movq \\w0, \\out(%rdi)\n\t"
      ".if \\n > 1\n\t"
      "qvApply (\\n-1), (\\slot+8), (\\out+8), \\w1, \\w2, \\w3, \\w4, \\w5, \\w6, \\w7, \\w8, \\w0\n\t"
      ".endif\n\t"
      ".endm\n\t"
      // w0..w7 += t[\at..\at+7] + CF, leaving the carry in rcx.
      ".macro qvAddLimbs at, w0, w1, w2, w3, w4, w5, w6, w7\n\t"
      "adcq 8*\\at(%rdi), \\w0\n\t"    "adcq 8*\\at+8(%rdi), \\w1\n\t"
      "adcq 8*\\at+16(%rdi), \\w2\n\t" "adcq 8*\\at+24(%rdi), \\w3\n\t"
      "adcq 8*\\at+32(%rdi), \\w4\n\t" "adcq 8*\\at+40(%rdi), \\w5\n\t"
      "adcq 8*\\at+48(%rdi), \\w6\n\t" "adcq 8*\\at+56(%rdi), \\w7\n\t"
      "movl $0, %ecx\n\t"
      "adcl %ecx, %ecx\n\t"
      ".endm\n\t"
      // One block of eight quotients, whose window starts at the limbs in r8..r15: the window ends at limb
      // at+16, in r15, rbx, r8..r13, with the carry beyond it in rcx.
      ".macro qvBlock at\n\t"
      "qvQuotients 8, 8, %r8, %r9, %r10, %r11, %r12, %r13, %r14, %r15, %rbx\n\t"
      "clc\n\t"
      "qvAddLimbs (\\at+8), %rbx, %r8, %r9, %r10, %r11, %r12, %r13, %r14\n\t"
      "movq %rcx, 72(%rsp)\n\t"
      "qvApply 8, 8, 8*(\\at+8), %rbx, %r8, %r9, %r10, %r11, %r12, %r13, %r14, %r15\n\t"
      "movq 72(%rsp), %rcx\n\t"
      "negq %rcx\n\t"
      "qvAddLimbs (\\at+16), %r15, %rbx, %r8, %r9, %r10, %r11, %r12, %r13\n\t"
      ".endm\n\t"

      QUORVAN_SAVE_REGISTERS
      "subq $88, %rsp\n\t"
      "movq %rdx, 0(%rsp)\n\t"

      "movq 0(%rdi), %r8\n\t"  "movq 8(%rdi), %r9\n\t"  "movq 16(%rdi), %r10\n\t" "movq 24(%rdi), %r11\n\t"
      "movq 32(%rdi), %r12\n\t" "movq 40(%rdi), %r13\n\t" "movq 48(%rdi), %r14\n\t" "movq 56(%rdi), %r15\n\t"
      "qvBlock 0\n\t"
      // Limbs 16..23 are done for this block; its carry passes up through limbs 24..31, and beyond them to
      // the stack.
      "movq %r15, 128(%rdi)\n\t" "movq %rbx, 136(%rdi)\n\t" "movq %r8, 144(%rdi)\n\t"  "movq %r9, 152(%rdi)\n\t"
      "movq %r10, 160(%rdi)\n\t" "movq %r11, 168(%rdi)\n\t" "movq %r12, 176(%rdi)\n\t" "movq %r13, 184(%rdi)\n\t"
      "negq %rcx\n\t"
      "adcq $0, 192(%rdi)\n\t" "adcq $0, 200(%rdi)\n\t" "adcq $0, 208(%rdi)\n\t" "adcq $0, 216(%rdi)\n\t"
      "adcq $0, 224(%rdi)\n\t" "adcq $0, 232(%rdi)\n\t" "adcq $0, 240(%rdi)\n\t" "adcq $0, 248(%rdi)\n\t"
      "movl $0, %ecx\n\t"
      "adcl %ecx, %ecx\n\t"
      "movq %rcx, 80(%rsp)\n\t"

      "movq 64(%rdi), %r8\n\t"  "movq 72(%rdi), %r9\n\t"  "movq 80(%rdi), %r10\n\t" "movq 88(%rdi), %r11\n\t"
      "movq 96(%rdi), %r12\n\t" "movq 104(%rdi), %r13\n\t" "movq 112(%rdi), %r14\n\t" "movq 120(%rdi), %r15\n\t"
      "qvBlock 8\n\t"
      "movq %r15, 192(%rdi)\n\t" "movq %rbx, 200(%rdi)\n\t" "movq %r8, 208(%rdi)\n\t"  "movq %r9, 216(%rdi)\n\t"
      "movq %r10, 224(%rdi)\n\t" "movq %r11, 232(%rdi)\n\t" "movq %r12, 240(%rdi)\n\t" "movq %r13, 248(%rdi)\n\t"
      "movq %rcx, %rax\n\t"
      "addq 80(%rsp), %rax\n\t"

      "addq $88, %rsp\n\t"
      QUORVAN_RESTORE_REGISTERS
      ".purgem qvProducts\n\t"
      ".purgem qvQuotients\n\t"
      ".purgem qvApply\n\t"
      ".purgem qvAddLimbs\n\t"
      ".purgem qvBlock\n\t"
      "ret");
}
// clang-format on

// Each product of two different limbs once, doubled, then reduced a row at a time: about a quarter fewer
// products than a multiplication.
template <size_t N, size_t... kRows>
[[gnu::target("bmi2,adx,avx2")]] void square(Limb* out, const Limb* a,
                                             const MontgomeryKernel::Modulus& modulus,
                                             std::index_sequence<kRows...>) {
  const Limb* m = modulus.digits;
  Limb t[2 * N];
  if constexpr (N == 16) {
    crossProducts16(t, a);
  } else {
    clear<2 * N>(t);
    (addProducts<N - 1 - kRows>(t + 2 * kRows + 1, a + kRows + 1, a[kRows]), ...);
  }
  doubleAndAddSquares<N>(t, a);

  if constexpr (N == 16) {
    subtractOnce<N>(out, t + N, reduce16(t, m, modulus.factor), m);
  } else {
    Limb carry = 0;
    for (size_t i = 0; i < N; ++i) reduceWideRow<N>(t + i, m, t[i] * modulus.factor, carry);
    subtractOnce<N>(out, t + N, carry, m);
  }
}

// Squares unrolled past this many limbs would cost more code than they save time.
constexpr size_t kMaxSquaredLimbs = 32;

template <size_t N>
[[gnu::target("bmi2,adx,avx2")]] void multiply(Limb* out, const Limb* a, const Limb* b,
                                               const MontgomeryKernel::Modulus& modulus) {
  // Whether this is a square shows in which operands are passed, never in their values.
  if constexpr (N <= kMaxSquaredLimbs) {
    if (a == b) return square<N>(out, a, modulus, std::make_index_sequence<N - 1>{});
  }

  const Limb* m = modulus.digits;
  if constexpr (N == 16) {
    Limb product[2 * N];
    product16(product, b, a);
    return subtractOnce<N>(out, product + N, reduce16(product, m, modulus.factor), m);
  }

  Limb t[N + 2];
  clear<N + 2>(t);
  for (size_t i = 0; i < N; ++i) {
    addRow<N>(t, a, b[i]);
    reduceRow<N>(t, m, t[0] * modulus.factor);
  }

  // Below twice the modulus: one subtraction, kept or not.
  subtractOnce<N>(out, t, t[N], m);
}

// The largest count of four-limb pieces, up to eight, that divides an entry: they stay in registers while
// every entry passes.
constexpr size_t piecesAtOnce(size_t numPieces) {
  size_t count = 8;
  while (numPieces % count != 0) --count;
  return count;
}

// Reads each entry once, in blocks of registers, with one mask for each entry and block.
template <size_t N>
[[gnu::target("avx2")]] void lookUp(Limb* out, const Limb* table, size_t numEntries, size_t /* stride */,
                                    size_t index) {
  constexpr size_t kPieces = piecesAtOnce(N / 4);
  const __m256i wanted = _mm256_set1_epi64x(static_cast<long long>(index));
  for (size_t start = 0; start < N; start += 4 * kPieces) {
    __m256i found[kPieces];
    QUORVAN_UNROLLED
    for (size_t i = 0; i < kPieces; ++i) found[i] = _mm256_setzero_si256();
    for (size_t entry = 0; entry < numEntries; ++entry) {
      const __m256i mask = _mm256_cmpeq_epi64(_mm256_set1_epi64x(static_cast<long long>(entry)), wanted);
      const Limb* piece = table + entry * N + start;
      QUORVAN_UNROLLED
      for (size_t i = 0; i < kPieces; ++i) {
        const __m256i limbs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(piece + 4 * i));
        found[i] = _mm256_or_si256(found[i], _mm256_and_si256(mask, limbs));
      }
    }
    QUORVAN_UNROLLED
    for (size_t i = 0; i < kPieces; ++i)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + start + 4 * i), found[i]);
  }
}

template <size_t N>
constexpr MontgomeryKernel kernelOf() {
  static_assert(N % 4 == 0);
  return {kLimbBits, N, N, multiply<N>, lookUp<N>};
}

// Fitted to moduli of 512, 768, 1024, 1536, 2048, 3072, 4096, 6144 and 8192 bits.
constexpr MontgomeryKernel kKernels[] = {kernelOf<8>(),  kernelOf<12>(), kernelOf<16>(),
                                         kernelOf<24>(), kernelOf<32>(), kernelOf<48>(),
                                         kernelOf<64>(), kernelOf<96>(), kernelOf<128>()};

}  // namespace

std::optional<MontgomeryKernel> MontgomeryKernel::adx(size_t modulusBits) {
  const auto& cpu = platform::cpuFeatures();
  if (!cpu.bmi2 || !cpu.adx || !cpu.avx2) return std::nullopt;

  for (const MontgomeryKernel& kernel : kKernels) {
    if (modulusBits <= kernel.numDigits * kLimbBits) return kernel;
  }
  return std::nullopt;
}

}  // namespace quorvan
