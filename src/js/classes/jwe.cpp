/*
 * Binds the native JWE class to the script module, serving both directions through one object. To
 * encrypt, a script sets the headers and a key for each recipient, then calls one of the Encrypt
 * entries. To decrypt, it loads a JWE, finds the recipient, gives that index its key and calls one
 * of the Decrypt entries. The recipient index ties these steps together, as headers, keys and
 * decryption all use the same numbering. Headers and keys are state kept on the object between
 * calls, and a load replaces the headers but not the keys.
 */
#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "docmodel/json/cls_json_object.h"
#include "js/frame/module.h"
#include "pki/jose/cls_jwe.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"

namespace quorvan::js {

// Keys go by role. For RSA, encryption uses the public key and decryption the private key, set
// through separate entries, while a wrapping key or password is the same secret on both sides.
// Because keys outlast a load, they may be set before or after LoadJwe. Both loads carry
// failureReleases with unload: a failed load also drops headers set by hand, so set them again
// before encrypting. FindRecipient returns -1 when no header matches, which must be tested before
// the result serves as an index for a key or for Decrypt.
void defineJwe(Module& module) {
  using C = ClsJwe;
  // The output form follows from the recipients, the headers and the two preferences. With the
  // defaults, one recipient and only a protected header give the compact form; adding a shared
  // unprotected header gives flattened JSON instead, and a second recipient rules out both,
  // leaving general JSON. AAD is lost in the compact form, so a script that needs it turns
  // PreferCompact off before encrypting. The Sb and Bd entries append to their target, so a
  // builder reused for a second message holds both unless it is cleared. DecryptBd suits binary
  // content, which Decrypt and DecryptSb reject when it is not text in the charset.
  module.plainClass<C>("Jwe")
      .doc(
          "JSON Web Encryption (RFC 7516) for one or more recipients. Keys: RSA1_5, RSA-OAEP (also -256, "
          "-384, "
          "-512), AES key wrap, AES-GCM key wrap, PBES2 and dir; content: AES-CBC with HMAC and AES-GCM, "
          "optionally deflated. Recipients are counted from 0, up to 1000.")
      .logProperties()
      .topic("Headers")
      .status("SetProtectedHeader", &C::SetProtectedHeader, {"header"})
      .doc(
          "Sets the protected header shared by all recipients, which names \"enc\" and usually \"alg\". "
          "False, changing nothing, when `header` has been removed from its document.")
      .status("SetUnprotectedHeader", &C::SetUnprotectedHeader, {"header"})
      .doc(
          "Sets the shared unprotected header; a JWE with one is never written in the compact form. False, "
          "changing nothing, when `header` has been removed from its document.")
      .status("SetRecipientHeader", &C::SetRecipientHeader, {"index", "header"})
      .doc(
          "Sets the header of recipient `index`, such as its \"alg\" and \"kid\"; false for an index over "
          "1000, or when `header` has been removed from its document.")
      .status("SetAad", &C::SetAad, {content("aad"), "charset"})
      .doc(
          "Sets additional authenticated data, as `aad` in `charset`; false for an unknown charset. The "
          "compact "
          "form has no room for it and drops it.")
      .status("SetAadBd", &C::SetAadBd, {"aad"})
      .doc("As `SetAad`, with the bytes of `aad`.")
      .topic("Keys")
      .status("SetPublicKey", &C::SetPublicKey, {"index", "key"})
      .doc(
          "Sets the RSA key that encrypts the content key for recipient `index`; false when `key` holds "
          "none.")
      .status("SetPrivateKey", &C::SetPrivateKey, {"index", "key"})
      .doc(
          "Sets the RSA key that decrypts the content key of recipient `index`; false when `key` holds none.")
      .status("SetWrappingKey", &C::SetWrappingKey, {"index", "key", "encoding"})
      .doc(
          "Sets the AES key of recipient `index`, for key wrap, AES-GCM key wrap or \"dir\"; false when it "
          "does "
          "not decode.\n"
          "@param encoding The encoding of `key`, such as \"base64url\" or \"hex\".")
      .status("SetPassword", &C::SetPassword, {"index", "password"})
      .doc(
          "Sets the PBES2 password of recipient `index`, taken as utf-8; the header needs \"p2s\" and "
          "\"p2c\".")
      .topic("Encrypting")
      .property("PreferCompact", &C::get_PreferCompact, &C::put_PreferCompact)
      .doc("Whether a JWE for one recipient is written in the compact form; true by default.")
      .property("PreferFlattened", &C::get_PreferFlattened, &C::put_PreferFlattened)
      .doc(
          "Whether a JWE for one recipient that is not compact is written in the flattened JSON form; true "
          "by "
          "default.")
      .text("Encrypt", &C::Encrypt, {content("content"), "charset"})
      .doc(
          "The JWE of `content` in `charset`, such as \"utf-8\", which an empty name means, for every "
          "recipient; null when \"enc\" is "
          "missing "
          "or unknown, or a recipient's key is missing or does not fit its \"alg\".")
      .status("EncryptSb", &C::EncryptSb, {"content", "charset", "jwe"})
      .doc("Appends the JWE of the builder's text to `jwe`; false on failure.")
      .status("EncryptBd", &C::EncryptBd, {"content", "jwe"})
      .doc("Appends the JWE of the bytes of `content` to `jwe`; false on failure.")
      .topic("Decrypting")
      .status("LoadJwe", &C::LoadJwe, {"jwe"})
      .failureReleases(&C::unload)
      .doc(
          "Replaces the headers with those of a JWE in any of the three forms, and keeps it to decrypt; "
          "false when it does not parse, with no JWE loaded and no headers set. The keys stay.")
      .status("LoadJweSb", &C::LoadJweSb, {"sb"})
      .failureReleases(&C::unload)
      .doc("As `LoadJwe`, with the builder's text.")
      .property("NumRecipients", &C::get_NumRecipients)
      .doc("The number of recipients of the JWE loaded, or else of those given keys.")
      .count("FindRecipient", &C::FindRecipient, {"paramName", "paramValue", "caseSensitive"})
      .doc(
          "The index of the first recipient whose header has `paramValue` under `paramName`, such as "
          "\"kid\"; -1 when none has.")
      .text("Decrypt", &C::Decrypt, {"index", "charset"})
      .doc(
          "The content read in `charset`, NULs included, decrypted with the key of recipient `index`; null "
          "when nothing is loaded, the key is missing or wrong, the content was altered, or it is not all "
          "text in "
          "`charset`.")
      .status("DecryptSb", &C::DecryptSb, {"index", "charset", "sb"})
      .doc("Appends the text that `Decrypt` gives to `sb`; false, with `sb` unchanged, where it gives null.")
      .status("DecryptBd", &C::DecryptBd, {"index", "bd"})
      .doc(
          "Appends the decrypted bytes to `bd`; false on failure. Deflated content may inflate to 256 MiB at "
          "most.");
}

}  // namespace quorvan::js
