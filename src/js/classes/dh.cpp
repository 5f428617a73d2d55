/*
 * Offers Diffie-Hellman key agreement to scripts by binding names to ClsDh. The object holds a
 * group and the own secret value, and the calls build on each other: choose a group if the default
 * does not suit, call CreateE, send its result to the peer, then pass the peer's value to
 * ComputeSecret.
 */
#include "js/frame/module.h"
#include "pki/pubkey/cls_dh.h"

namespace quorvan::js {

// P and G are bound without setters, so the group changes through UseGroup or SetPG, which take
// the whole group together and drop the own value that belonged to the old one.
void defineDh(Module& module) {
  using C = ClsDh;
  // After a change of group CreateE must run again, or ComputeSecret gives null. With the 2048-bit
  // group, numBits may run from 512 to 2047, and results are 512 hex digits long, since each digit
  // holds 4 bits.
  module.plainClass<C>("Dh")
      .doc(
          "One side of a finite-field Diffie-Hellman exchange, in the 2048-bit group 14 of RFC 3526 until "
          "another is chosen. Numbers are upper-case hex, results as long as P.")
      .logProperties()
      .topic("The group")
      .property("P", &C::get_P)
      .doc("The group's prime in hex.")
      .property("G", &C::get_G)
      .doc("The group's generator in hex, such as \"02\".")
      .status("UseGroup", &C::UseGroup, {"groupNumber"})
      .doc(
          "Chooses the 1024-bit group 2 of RFC 2409 or the 2048-bit group 14 of RFC 3526, and forgets the "
          "own value; false for another number.")
      .status("SetPG", &C::SetPG, {"pHex", "gHex"})
      .doc(
          "Chooses the group of prime `pHex` and generator `gHex`, and forgets the own value; false, with "
          "the group kept, for text that is not hex, a prime that is even or not of 512 to 16384 bits, or "
          "a generator not between 1 and P - 1.")
      .topic("The exchange")
      .text("CreateE", &C::CreateE, {"numBits"})
      .doc(
          "Draws a new secret exponent and gives the own public value E = G^x mod P, to send to the peer.\n"
          "@param numBits The exponent's size in bits: at least 512, at most one less than P's.")
      .text("ComputeSecret", &C::ComputeSecret, {"peerHex"})
      .doc(
          "The shared secret from the peer's public value `peerHex`; null before `CreateE`, or for a "
          "value that is not hex, not between 1 and P - 1, or of a small order.");
}

}  // namespace quorvan::js
