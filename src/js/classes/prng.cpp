/*
 * Publishes ClsPrng, a random generator, as the script class Prng. definePrng is given a module
 * and hands it one chained description: a class entry, then topics for seeding, for random bytes
 * and numbers and for random text, where an entry ties a script name to a member function and its
 * argument names. The calls on one object share the generator's state, so what was fed in before
 * the first draw decides where its seed comes from.
 */
#include "basics/cls_bin_data.h"
#include "crypto/random/cls_prng.h"
#include "js/frame/module.h"

namespace quorvan::js {

// Nothing is drawn or seeded here; the function only records names, member pointers and texts. A
// doc text describes the entry just before it, and the names in braces label that method's
// arguments, so an entry, its braces and its doc have to be changed together.
void definePrng(Module& module) {
  using C = ClsPrng;
  // Seeding depends on order: AddEntropy or AddEntropyBytes must come before the first draw to
  // stand in for the system's 32 bytes, while ImportEntropy leaves that system draw in place. The
  // kind of entry shows how failure reaches the script: for a count of -1, GenRandom (text) gives
  // null, GenRandomBytes (bytes) an empty Buffer and GenRandomBd (status) false. GetEntropy
  // already refuses 0, as its lowest count is 1. RandomPassword with length 5 gives null, and 6 is
  // the shortest it accepts.
  module.plainClass<C>("Prng")
      .doc(
          "A Fortuna random generator of the object's own, for random bytes, numbers, strings and "
          "passwords. Unless given entropy first, it seeds itself with 32 bytes of the system's entropy on "
          "its first draw.")
      .logProperties()
      .topic("Seeding")
      .property("PrngName", &C::get_PrngName, &C::put_PrngName)
      .doc("Always \"fortuna\", the only generator; setting it changes nothing.")
      .status("AddEntropy", &C::AddEntropy, {"entropy", "encoding"})
      .doc(
          "Feeds the bytes that `entropy` holds in `encoding`, such as \"hex\" or \"base64\", to the "
          "generator, which then takes none from the system; false when they do not decode or are none.")
      .status("AddEntropyBytes", &C::AddEntropyBytes, {"entropy"})
      .doc("Feeds the bytes of `entropy` to the generator, as `AddEntropy` does; false when there are none.")
      .text("ExportEntropy", &C::ExportEntropy)
      .doc("The generator's entropy pools in base64, to be given to `ImportEntropy` later.")
      .status("ImportEntropy", &C::ImportEntropy, {"entropy"})
      .doc(
          "Adds pools that `ExportEntropy` gave. They do not count as given entropy: the first draw still "
          "takes some from the system, so two generators that import the same text differ.")
      .text("GetEntropy", &C::GetEntropy, {"numBytes", "encoding"})
      .doc(
          "`numBytes` bytes straight from the system's entropy, in `encoding`, such as \"hex\"; null for a "
          "count below 1. The generator is not involved.")
      .bytes("GetEntropyBytes", &C::GetEntropyBytes, {"numBytes"})
      .doc("`numBytes` bytes straight from the system's entropy; an empty Buffer for a count below 1.")
      .topic("Random bytes and numbers")
      .text("GenRandom", &C::GenRandom, {"numBytes", "encoding"})
      .doc("`numBytes` random bytes in `encoding`, such as \"hex\" or \"base64\"; null for a negative count.")
      .bytes("GenRandomBytes", &C::GenRandomBytes, {"numBytes"})
      .doc("`numBytes` random bytes; an empty Buffer for a negative count.")
      .status("GenRandomBd", &C::GenRandomBd, {"numBytes", "bd"})
      .doc("Appends `numBytes` random bytes to `bd`; false for a negative count.")
      .count("RandomInt", &C::RandomInt, {"low", "high"})
      .doc(
          "A random integer from `low` to `high`, both included (they may come in either order); -1 when "
          "the generator fails.")
      .topic("Random text")
      .text("RandomString", &C::RandomString, {"length", "digits", "lowercase", "uppercase"})
      .doc(
          "`length` random characters drawn from the ASCII digits and letters chosen; null when none is "
          "chosen, or for a length below 0 or above 10,000,000.\n"
          "@param digits Whether \"0\" to \"9\" may appear.\n"
          "@param lowercase Whether \"a\" to \"z\" may appear.\n"
          "@param uppercase Whether \"A\" to \"Z\" may appear.")
      .text("RandomPassword", &C::RandomPassword,
            {"length", "mustIncludeDigit", "upperAndLowercase", "mustHaveOneOf", "excludeChars"})
      .doc(
          "A random password of `length` characters, 6 to 512, of digits, letters and the characters of "
          "`mustHaveOneOf`; null for another length, or when the rules leave no password possible.\n"
          "@param mustIncludeDigit Whether it must hold a digit.\n"
          "@param upperAndLowercase Whether it must hold both an upper and a lower case letter.\n"
          "@param mustHaveOneOf Characters, such as \"!@#$\", of which it must hold one; empty for none.\n"
          "@param excludeChars Characters it must not hold, such as \"0O1l\".")
      .text("FirebasePushId", &C::FirebasePushId)
      .doc(
          "A 20-character push id: 8 characters of the time in milliseconds and 12 random ones, in an "
          "alphabet that sorts as ASCII. Ids made in the same millisecond count up from the last one.");
}

}  // namespace quorvan::js
