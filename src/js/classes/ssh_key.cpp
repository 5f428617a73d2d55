#include "js/frame/module.h"
#include "pki/keys/cls_ssh_key.h"

namespace quorvan::js {

void defineSshKey(Module& module) {
  using C = ClsSshKey;
  module.plainClass<C>("SshKey")
      .doc(
          "One SSH key with its comment, in the files of OpenSSH and PuTTY: loading, generating and writing "
          "RSA, DSA, ECDSA and Ed25519 keys. `Password` opens and protects the encrypted forms.")
      .logProperties()
      .uncommonOptions()
      .topic("The key")
      .property("KeyType", &C::get_KeyType)
      .doc("\"rsa\", \"dsa\", \"ecdsa\", \"ed25519\", or \"none\" without a key.")
      .property("IsPrivateKey", &C::get_IsPrivateKey)
      .doc("Whether the key has its private part.")
      .property("IsRsaKey", &C::get_IsRsaKey)
      .doc("Whether the key is RSA.")
      .property("IsDsaKey", &C::get_IsDsaKey)
      .doc("Whether the key is DSA.")
      .property("Comment", &C::get_Comment, &C::put_Comment)
      .doc(
          "The key's comment, which the OpenSSH public key, PuTTY and RFC 4716 forms carry; loading replaces "
          "it.")
      .property("Password", &C::get_Password, &C::put_Password)
      .doc(
          "The password that loading uses for an encrypted key, and that the To methods use with `encrypt`; "
          "empty by default.")
      .text("GenFingerprint", &C::GenFingerprint)
      .doc(
          "The key's MD5 fingerprint after its type and size, such as \"ssh-rsa 2048 1f:0b:...\"; for "
          "Ed25519 "
          "it covers the bare key. Null without a key.")
      .topic("Generating")
      .status("GenerateRsaKey", &C::GenerateRsaKey, {"numBits", "exponent"})
      .doc(
          "Makes a new RSA key of `numBits` bits, rounded up to whole bytes, 512 to 8192; false outside "
          "them.\n"
          "@param exponent Not looked at: the exponent is always 65537.")
      .status("GenerateDsaKey", &C::GenerateDsaKey, {"numBits"})
      .doc("Makes a new DSA key whose prime has `numBits` bits, with a 160-bit group.")
      .status("GenerateEcdsaKey", &C::GenerateEcdsaKey, {"curveName"})
      .doc(
          "Makes a new ECDSA key on `curveName`, such as \"secp256r1\" (P-256), \"secp384r1\", \"secp521r1\" "
          "or "
          "\"secp256k1\"; false for a curve it does not know.")
      .status("GenerateEd25519Key", &C::GenerateEd25519Key)
      .doc("Makes a new Ed25519 key.")
      .topic("Loading")
      .status("FromOpenSshPrivateKey", &C::FromOpenSshPrivateKey, {"keyText"})
      .failureReleases(&C::unload)
      .doc(
          "Loads a private key from PEM (traditional, PKCS #8, or \"OPENSSH PRIVATE KEY\") or PuTTY text, or "
          "from "
          "the file that `keyText` names; false when it holds no private key or `Password` is wrong.")
      .status("FromOpenSshPublicKey", &C::FromOpenSshPublicKey, {"keyText"})
      .failureReleases(&C::unload)
      .doc(
          "Loads a key from an OpenSSH public key line such as \"ssh-ed25519 AAAA... comment\", or any other "
          "form "
          "that the class reads, or from the file that a short `keyText` names; false when it holds none.")
      .status("FromPuttyPrivateKey", &C::FromPuttyPrivateKey, {"keyText"})
      .failureReleases(&C::unload)
      .doc(
          "Loads a PuTTY key file of version 2 (or PEM); false when it does not parse or `Password` is "
          "wrong.")
      .status("FromRfc4716PublicKey", &C::FromRfc4716PublicKey, {"keyText"})
      .failureReleases(&C::unload)
      .doc(
          "Loads an RFC 4716 (\"BEGIN SSH2 PUBLIC KEY\") public key, or any other form that the class reads.")
      .status("FromXml", &C::FromXml, {"xmlKey"})
      .failureReleases(&C::unload)
      .doc(
          "Loads a key from its XML, such as `<RSAKeyValue>`, or any other form that the class reads. The "
          "string is read as the characters it holds, whatever encoding its XML declaration names.")
      .text("LoadText", &C::LoadText, {"path"})
      .doc("The text of the file at `path`, read as utf-8; null when it cannot be read.")
      .topic("Writing")
      .text("ToOpenSshPrivateKey", &C::ToOpenSshPrivateKey, {"encrypt"})
      .doc(
          "The private key as traditional PEM, or as \"OPENSSH PRIVATE KEY\" for Ed25519; with `encrypt`, "
          "under "
          "`Password` (AES-128 PEM encryption). Null without a private key.")
      .text("ToOpenSshPublicKey", &C::ToOpenSshPublicKey)
      .doc("The public key as one OpenSSH line with the comment; null without a key.")
      .text("ToPuttyPrivateKey", &C::ToPuttyPrivateKey, {"encrypt"})
      .doc(
          "The key as a PuTTY key file of version 2, under `Password` with `encrypt`; null without a private "
          "key.")
      .text("ToRfc4716PublicKey", &C::ToRfc4716PublicKey)
      .doc("The public key in RFC 4716 form with the comment; null without a key.")
      .text("ToXml", &C::ToXml)
      .doc("The key as XML, with its private parts when it has them; null without a key.")
      .status("SaveText", &C::SaveText, {"text", "path"})
      .doc(
          "Writes `text` to the file at `path`, readable by its owner only when it holds a private key; "
          "false on failure.");
}

}  // namespace quorvan::js
