/*
 * Binds the JavaScript class SecureString to ClsSecureString on the given module, member by
 * member, with argument names and help text. The members share one encrypted text: the appends and
 * LoadFile change it, ReadOnly stops both, Access gives it in the clear, and the comparing members
 * read it. MaintainHash has to name a hash before HashVal or VerifyHash can give a useful answer.
 */
#include "basics/cls_string_builder.h"
#include "crypto/secure/cls_secure_string.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineSecureString(Module& module) {
  using C = ClsSecureString;
  // With MaintainHash at "sha256", HashVal in "hex" gives 64 characters for the 32-byte digest;
  // with it empty, the result is an empty text, which is no digest to store. A false VerifyHash
  // covers a wrong digest, an unset hash and undecodable input alike, so it does not prove that
  // the texts differ. AppendSb wipes the builder only on success, so after a failure the caller
  // still has the text.
  module.plainClass<C>("SecureString")
      .talksToServer()
      .doc(
          "A secret text, such as a password, kept encrypted in memory and in the clear only for the length "
          "of a call. It keeps no log.")
      .lastMethodSuccess()
      .topic("The text")
      .status("Append", &C::Append, {kept("text")})
      .doc("Appends `text`; false when `ReadOnly` is set and `text` is not empty.")
      .status("AppendSb", &C::AppendSb, {"sb"})
      .doc(
          "Appends the builder's text and then wipes the builder; false, with the builder kept, when "
          "`Append` would fail.")
      .status("AppendSecure", &C::AppendSecure, {"other"})
      .doc("Appends the text of the secure string `other`; false when `Append` would fail.")
      .status("LoadFile", &C::LoadFile, {noNul("path"), "charset"})
      .doc(
          "Replaces the text with that of the file at `path`, read in `charset`, such as \"utf-8\", NULs "
          "included; false when `ReadOnly` or the file cannot be read, and then the text is the one it was.")
      .text("Access", &C::Access)
      .doc("The text in the clear.")
      .property("ReadOnly", &C::get_ReadOnly, &C::put_ReadOnly)
      .doc("Whether the text may no longer change; false by default.")
      .topic("Comparing")
      .status("SecStrEquals", &C::SecStrEquals, {"other"})
      .doc("Whether `other` holds the same text, compared in constant time.")
      // A hash name, which no server reads: a NUL throws here as in every algorithm setting.
      .property(noNul("MaintainHash"), &C::get_MaintainHash, &C::put_MaintainHash)
      .doc(
          "The hash of `HashVal` and `VerifyHash`, such as \"sha256\"; empty by default, for none. With a "
          "name it does not know, `HashVal` and `VerifyHash` fail. A name holding a NUL throws a TypeError, "
          "and the property keeps its value.")
      .text("HashVal", &C::HashVal, {"encoding"})
      .doc(
          "The `MaintainHash` digest of the text in UTF-8, in `encoding`, such as \"hex\" or \"base64\"; "
          "empty when `MaintainHash` is empty.")
      .status("VerifyHash", &C::VerifyHash, {"hashVal", "encoding"})
      .doc(
          "Whether `hashVal`, in `encoding`, is the `MaintainHash` digest of the text, compared in constant "
          "time. The result is the answer, and `LastMethodSuccess` is the result: false when the digests "
          "differ, as when `MaintainHash` is empty or `hashVal` does not decode.");
}

}  // namespace quorvan::js
