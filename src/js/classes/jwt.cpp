/*
 * Exposes `ClsJwt` to scripts as the class `Jwt`, which makes, reads and checks compact tokens.
 * The token text travels as an argument, so a script hands the same string to the signature check,
 * the time check and the readers in turn. `GetHeader` and `GetPayload` only decode, and a token is
 * fit to rely on once both its signature and its time have been checked by their separate methods.
 */
#include "js/frame/check_rules.h"
#include "js/frame/module.h"
#include "pki/jose/cls_jwt.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"

namespace quorvan::js {

// HMAC and public-key work stay in separate methods, for making and for verifying alike.
// `VerifyJwtPk` thus gives false for a token whose header says HS256, and a public key's text
// never serves it as a MAC key. A new algorithm belongs to one side only, and its name must then
// join the lists in the help texts of that side.
void defineJwt(Module& module) {
  using C = ClsJwt;
  // `QUORVAN_STORED_RULE` follows a string literal without a comma, so its expansion has to carry
  // that literal on. For the time check, take "nbf" 1000, "exp" 2000 and a leeway of 60: the
  // window runs from 940 to 2060, so 950 passes and 2100 does not. `AutoCompact` changes the bytes
  // that are signed, so the same claims can give two different tokens, each of which verifies.
  module.plainClass<C>("Jwt")
      .doc(
          "JSON Web Tokens: makes and verifies compact signed tokens (HS, RS and ES with 256, 384 and 512 "
          "bits; EdDSA to verify), reads their parts and checks their time claims.")
      .logProperties()
      .topic("Making tokens")
      .property("AutoCompact", &C::get_AutoCompact, &C::put_AutoCompact)
      .doc(
          "Whether the header and claims are rewritten as compact JSON, without white space, before they "
          "are encoded; true by default. When false they are encoded as given.")
      .text("CreateJwt", &C::CreateJwt, {"header", "payload", "key"})
      .doc(
          "The token of the claims `payload`, signed with an HMAC; null when the header or claims are not "
          "JSON, the \"alg\" is not HS256, HS384 or HS512, or `key` is empty (anyone could make its MAC). A "
          "header without \"alg\" is signed with HS256.\n"
          "@param header The JOSE header as JSON, or just \"HS256\", \"HS384\" or \"HS512\" for "
          "`{\"alg\":...,\"typ\":\"JWT\"}`.\n"
          "@param payload The claims as JSON.\n"
          "@param key The HMAC key; its text's bytes are the key.")
      .text("CreateJwtPk", &C::CreateJwtPk, {"header", "payload", "key"})
      .doc(
          "The token of the claims `payload`, signed with an RSA or EC private key for an \"alg\" of RS256, "
          "RS384, RS512, ES256, ES384 or ES512; null when the \"alg\" is another, or does not fit the key.\n"
          "@param header The JOSE header as JSON, or a shorthand such as \"RS256\" or \"ES256\".\n"
          "@param payload The claims as JSON.")
      .count("GenNumericDate", &C::GenNumericDate, {"offsetSeconds"})
      .doc(
          "The current time plus `offsetSeconds`, in seconds since 1970, for the \"iat\", \"nbf\" and "
          "\"exp\" claims.")
      .topic("Reading and verifying tokens")
      .text("GetHeader", &C::GetHeader, {"token"})
      .doc("The JOSE header of `token`, decoded to its JSON text; null when it is not three parts.")
      .text("GetPayload", &C::GetPayload, {"token"})
      .doc("The claims of `token`, decoded to their JSON text; null when it is not three parts.")
      .status("VerifyJwt", &C::VerifyJwt, {"token", "key"})
      .doc(
          "Whether `token` carries a correct HMAC made with `key`, the bytes of its "
          "text; an empty `key`, whose MAC anyone can make, verifies nothing." QUORVAN_STORED_RULE(
              "a token that does not parse, an \"alg\" that is not an HMAC one"))
      .status("VerifyJwtPk", &C::VerifyJwtPk, {"token", "key"})
      .doc(
          "Whether `token` carries a correct RSA, EC or Ed25519 signature for the public key "
          "`key`." QUORVAN_STORED_RULE("a token that does not parse, an \"alg\" that is not RS, ES or EdDSA, "
                                       "a key that does not fit it, a signature of the wrong form"))
      .test("IsTimeValid", &C::IsTimeValid, {"token", "leewaySeconds"})
      .doc(
          "Whether now lies between the \"nbf\" and \"exp\" claims of `token`, each widened by "
          "`leewaySeconds`; a claim that is absent sets no bound. False when the claims do not parse or a "
          "time claim is not a number. It does not check the signature. The result is the answer: "
          "`LastMethodSuccess` stays true whatever it is, for a token outside its time as for claims that "
          "cannot be read; `LastErrorText` says why.");
}

}  // namespace quorvan::js
