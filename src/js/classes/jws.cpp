/*
 * Exposes `ClsJws` to scripts as the class `Jws`, through one chain of registrations that pairs a
 * script name with a member function, its parameter names and its help text. The index ties the
 * object's state together: a header, a key and a signature under one index belong to each other.
 * Signing runs from the payload, through a protected header and a key for each index, to
 * `CreateJws`. Checking runs from `LoadJws`, through a key for the index, to `Validate`, after
 * which `GetPayload` gives the content. The included headers declare the object types that these
 * methods take, such as builders, byte buffers and keys.
 */
#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "docmodel/json/cls_json_object.h"
#include "js/frame/module.h"
#include "pki/jose/cls_jws.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"

namespace quorvan::js {

// The chain works by position: a `doc` text describes the entry just before it, and a `topic`
// covers the entries after it up to the next one. Moving a member without its `doc` therefore
// gives its text to a neighbour. `failureReleases` likewise belongs to the loading method above
// it, to which it ties `C::unload`. `NumSignatures` passes only a getter, so scripts get no way to
// set it.
void defineJws(Module& module) {
  using C = ClsJws;
  // The form that `CreateJws` writes depends on the count first. Two header sets give the general
  // form, since the compact and flattened forms hold one signature. One header set gives compact
  // by default, flattened with `PreferCompact` off, and general with both preferences off. In
  // `Validate`, -1 is truthy in JavaScript, so a plain `if` would take an uncheckable signature
  // for a good one. An ES256 signature is 64 bytes, 32 each for R and S. In `SetMacKey`, "616263"
  // as "hex" is the same three-byte key as "abc" as "ascii".
  module.plainClass<C>("Jws")
      .doc(
          "A JSON Web Signature (RFC 7515): a payload with one or more signatures (HS, RS, PS and ES with "
          "256, "
          "384 and 512; ES256K), made or checked in the compact, flattened or general serialisation. "
          "Signatures "
          "are counted from 0, up to 1000.")
      .logProperties()
      .topic("The payload")
      .status("SetPayload", &C::SetPayload, {content("payload"), "charset", "includeBom"})
      .doc(
          "Makes `payload` in `charset`, such as \"utf-8\", which an empty name means, the payload, with a "
          "byte order mark if `includeBom`; false, keeping the payload it had, for an unknown charset or a "
          "character that `charset` cannot carry.")
      .status("SetPayloadSb", &C::SetPayloadSb, {"sb", "charset", "includeBom"})
      .doc("As `SetPayload`, with the builder's text.")
      .status("SetPayloadBd", &C::SetPayloadBd, {"bd"})
      .doc("Makes the bytes of `bd` the payload.")
      .text("GetPayload", &C::GetPayload, {"charset"})
      .doc(
          "The payload read as text in `charset`, such as \"utf-8\", which an empty name means; null when "
          "the "
          "bytes are not all text in `charset`.")
      .status("GetPayloadSb", &C::GetPayloadSb, {"charset", "sb"})
      .doc(
          "Appends the text that `GetPayload` gives to `sb`; false, with `sb` unchanged, where it gives "
          "null.")
      .status("GetPayloadBd", &C::GetPayloadBd, {"bd"})
      .doc("Appends the payload's bytes to `bd`.")
      .topic("Headers and keys")
      .status("SetProtectedHeader", &C::SetProtectedHeader, {"index", "header"})
      .doc(
          "Sets the protected header of signature `index`, which names its \"alg\"; false for an index over "
          "1000, or when `header` has been removed from its document.")
      .status("SetUnprotectedHeader", &C::SetUnprotectedHeader, {"index", "header"})
      .doc(
          "Sets the unprotected header of signature `index`, which the general and flattened forms carry;"
          " false for an index over 1000, or when `header` has been removed from its document.")
      .object("GetProtectedHeader", &C::GetProtectedHeader, {"index"})
      .doc("A copy of the protected header of signature `index`; null when it has none.")
      .object("GetUnprotectedHeader", &C::GetUnprotectedHeader, {"index"})
      .doc("A copy of the unprotected header of signature `index`; null when it has none.")
      .status("SetMacKey", &C::SetMacKey, {"index", "key", "encoding"})
      .doc(
          "Sets the HMAC key with which signature `index` is made or checked; false when it does not "
          "decode.\n"
          "@param encoding The encoding of `key`, such as \"base64url\" or \"hex\", or \"ascii\" for its "
          "text.")
      .status("SetMacKeyBd", &C::SetMacKeyBd, {"index", "key"})
      .doc("As `SetMacKey`, with the bytes of `key`.")
      .status("SetPrivateKey", &C::SetPrivateKey, {"index", "key"})
      .doc("Sets the RSA or EC key that makes signature `index`; false when `key` holds none.")
      .status("SetPublicKey", &C::SetPublicKey, {"index", "key"})
      .doc("Sets the public key that checks signature `index`; false when `key` holds none.")
      .topic("Signing")
      .property("PreferCompact", &C::get_PreferCompact, &C::put_PreferCompact)
      .doc("Whether `CreateJws` writes the compact form when there is one signature; true by default.")
      .property("PreferFlattened", &C::get_PreferFlattened, &C::put_PreferFlattened)
      .doc(
          "Whether `CreateJws` writes the flattened JSON form for one signature when not compact; true by "
          "default.")
      .text("CreateJws", &C::CreateJws)
      .doc(
          "Signs the payload once for each header set and gives the JWS; null when a key is missing, is an "
          "empty MAC key (whose MAC anyone can make) or does not fit its \"alg\", or the compact form lacks "
          "\"alg\" in the protected header.")
      .status("CreateJwsSb", &C::CreateJwsSb, {"sb"})
      .doc("Appends the JWS in the general JSON form to `sb`, whatever the preferences; false on failure.")
      .topic("Validating")
      .status("LoadJws", &C::LoadJws, {"jws"})
      .failureReleases(&C::unload)
      .doc("Replaces the content with a JWS in any of the three forms; false when it does not parse.")
      .status("LoadJwsSb", &C::LoadJwsSb, {"sb"})
      .failureReleases(&C::unload)
      .doc("As `LoadJws`, with the builder's text, which it trims of surrounding white space.")
      .property("NumSignatures", &C::get_NumSignatures)
      .doc("The number of signatures loaded, or headers set.")
      .count("Validate", &C::Validate, {"index"})
      .doc(
          "1 when signature `index` verifies with its key, 0 when it does not, -1 when it cannot be checked "
          "(no such signature, no key, an empty MAC key or one that does not fit the \"alg\", an unknown "
          "\"alg\" or "
          "\"none\"); `LastErrorText` says why. An ES signature must be R and S of "
          "the curve's size: one in DER is 0. Compare with `=== 1`. The result is the answer: "
          "`LastMethodSuccess` stays true whatever it is, -1 included.");
}

}  // namespace quorvan::js
