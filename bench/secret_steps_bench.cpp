// Counts the instructions of one secret exponentiation by stepping through it under ptrace, for exponents of
// the same length with few, many and random bits set, and for several bases. Prints one line per exponent
// and base. The exponent is the secret: for each base, every exponent must take the same count. Only the
// conversions from and to LibTomMath's digits follow the lengths of the numbers, so that a short base, or a
// result whose top digit is zero, takes a few instructions less; the line shows the result's digits.
//
// usage: secret_steps_bench [MODULUS_BITS]
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "core/log_base.h"
#include "crypto/pubkey/math/montgomery.h"
#include "crypto/pubkey/math/random_numbers.h"

using namespace quorvan;

namespace {

struct Case {
  const char* name;
  QuorvanBignum exponent;
};

// Stops before and after the call, so that the tracer counts only what lies between.
[[noreturn]] void traced(const MontgomeryModulus& modulus, const QuorvanBignum& base, const QuorvanBignum& exponent,
                         size_t bits) {
  if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(3);
  // The first call leaves the allocator as every later one finds it.
  volatile bool kept = modulus.secretPower(base, exponent, bits).isOdd();
  raise(SIGSTOP);
  kept = modulus.secretPower(base, exponent, bits).isOdd();
  raise(SIGSTOP);
  _exit(kept ? 0 : 1);
}

long countSteps(const MontgomeryModulus& modulus, const QuorvanBignum& base, const QuorvanBignum& exponent,
                size_t bits) {
  const pid_t child = fork();
  if (child == 0) traced(modulus, base, exponent, bits);

  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFSTOPPED(status)) return -1;
  long steps = 0;
  for (;;) {
    if (ptrace(PTRACE_SINGLESTEP, child, nullptr, nullptr) != 0) return -1;
    waitpid(child, &status, 0);
    if (!WIFSTOPPED(status)) return -1;
    if (WSTOPSIG(status) == SIGSTOP) break;
    ++steps;
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return steps;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t bits = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  LogNull log;
  const QuorvanBignum modulus = *randomPrime(bits, 2, log);
  const QuorvanBignum top = QuorvanBignum::powerOfTwo(bits - 1);
  const std::vector<Case> cases = {
      {"2^(n-1) + 1", top + 1},
      {"2^n - 1", top * 2 - 1},
      {"random", top + *randomBelow(top, log)},
  };
  const std::vector<QuorvanBignum> bases = {*randomBelow(modulus, log), modulus - 2, 2};
  const MontgomeryModulus montgomery{modulus};

  // Every result is worked out, and the first line written, before the first child: each child then finds
  // the allocator of its parent as the others do.
  std::vector<size_t> digitsOfResult;
  for (const QuorvanBignum& base : bases) {
    for (const Case& c : cases) {
      const size_t resultBits = montgomery.secretPower(base, c.exponent, bits).bitLength();
      digitsOfResult.push_back((resultBits + MP_DIGIT_BIT - 1) / MP_DIGIT_BIT);
    }
  }
  std::printf("Instructions of one exponentiation modulo a prime of %zu bits:\n", bits);
  std::fflush(stdout);

  bool same = true;
  for (size_t i = 0; i < bases.size(); ++i) {
    std::map<size_t, long> countOfLength;
    for (size_t k = 0; k < cases.size(); ++k) {
      const long steps = countSteps(montgomery, bases[i], cases[k].exponent, bits);
      const size_t digits = digitsOfResult[i * cases.size() + k];
      std::printf("  base %zu, exponent %s: %ld, a result of %zu digits\n", i + 1, cases[k].name, steps, digits);
      std::fflush(stdout);
      const long first = countOfLength.emplace(digits, steps).first->second;
      same = same && steps == first && steps > 0;
    }
  }
  std::printf("%s\n", same ? "equal for every exponent" : "DIFFERENT between exponents");
  return same ? 0 : 1;
}
