#include "basics/cls_bin_data.h"
#include "crypto/random/cls_prng.h"
#include "js/frame/module.h"

namespace quorvan::js {

void definePrng(Module& module) {
  using C = ClsPrng;
  module.plainClass<C>("Prng")
      .logProperties()
      .property("PrngName", &C::get_PrngName, &C::put_PrngName)
      .status("AddEntropy", &C::AddEntropy, {"entropy", "encoding"})
      .status("AddEntropyBytes", &C::AddEntropyBytes, {"entropy"})
      .text("ExportEntropy", &C::ExportEntropy)
      .text("FirebasePushId", &C::FirebasePushId)
      .text("GenRandom", &C::GenRandom, {"numBytes", "encoding"})
      .status("GenRandomBd", &C::GenRandomBd, {"numBytes", "bd"})
      .bytes("GenRandomBytes", &C::GenRandomBytes, {"numBytes"})
      .text("GetEntropy", &C::GetEntropy, {"numBytes", "encoding"})
      .bytes("GetEntropyBytes", &C::GetEntropyBytes, {"numBytes"})
      .status("ImportEntropy", &C::ImportEntropy, {"entropy"})
      .count("RandomInt", &C::RandomInt, {"low", "high"})
      .text("RandomPassword", &C::RandomPassword,
            {"length", "mustIncludeDigit", "upperAndLowercase", "mustHaveOneOf", "excludeChars"})
      .text("RandomString", &C::RandomString, {"length", "digits", "lowercase", "uppercase"});
}

}  // namespace quorvan::js
