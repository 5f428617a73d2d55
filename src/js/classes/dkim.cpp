/*
 * Makes DKIM and DomainKeys signing and checking available to scripts by binding names to ClsDkim.
 * Each scheme has its own domain, selector, header list and private key in the object, and its
 * sign call reads those, so they must be set first. Signing changes the message bytes in the
 * BinData that is passed in; verifying leaves them alone and records its findings in VerifyInfo.
 * Both verify calls take a public key held from an earlier load or prefetch, or else ask DNS for
 * it.
 */
#include "basics/cls_bin_data.h"
#include "js/frame/check_rules.h"
#include "js/frame/module.h"
#include "mail/smtppop/cls_dkim.h"
#include "pki/keys/cls_private_key.h"

namespace quorvan::js {

// Registered with eventClass, where the classes beside it use plainClass, because waiting for a
// name server can take long and the script may want to stop it: heartbeatMs and abortCurrent
// belong to that. PrefetchPublicKey is the one entry marked withAsync, and its help text
// accordingly names the task's Cancel as a further way to abort. An abort also makes a verify call
// return false, so false alone does not prove a bad signature; in that case VerifyInfo has no
// "verified" member.
void defineDkim(Module& module) {
  using C = ClsDkim;
  // Each failureReleases names the state that its own call replaces, so a failed SetDkimPrivateKey
  // leaves the DomainKeys key in place. LoadPublicKey differs by kind of failure: with keys held
  // for two domains, a bad key text for the first drops that one, while an argument that is not a
  // string drops both. A new signature goes on top, so it has index 0 and an older DKIM one moves
  // to 1. A message with two Subject fields fails if h= names subject once; DkimSign names it
  // twice. A DkimBodyLengthCount of 1000 on a canonical body of 600 bytes signs 600.
  module.eventClass<C>("Dkim")
      .doc(
          "Signs and verifies whole MIME messages, held in a `BinData`, with DKIM signatures (RFC 6376) and "
          "the older DomainKeys signatures (RFC 4870), using RSA keys. Public keys come from DNS, or from "
          "`LoadPublicKey` and `PrefetchPublicKey` ahead of time.")
      .logProperties()
      .heartbeatMs()
      .abortCurrent()
      .loadTaskCaller()
      .topic("DKIM signing")
      .property("DkimAlg", &C::get_DkimAlg, &C::put_DkimAlg)
      .doc(
          "The signature algorithm: \"rsa-sha256\" (the default) or \"rsa-sha1\", in any case and with "
          "blanks around; any other name, or one with a CR, LF or NUL, throws a RangeError that lists them "
          "and keeps the value. The "
          "one hash serves the body, the header and the signature.")
      .property("DkimCanon", &C::get_DkimCanon, &C::put_DkimCanon)
      .doc(
          "\"relaxed\" (the default) or \"simple\", for both the header and the body. Any other value is "
          "stored as \"relaxed\", but one that holds a CR, LF or NUL, which is kept as given and fails "
          "each signing.")
      .property("DkimDomain", &C::get_DkimDomain, &C::put_DkimDomain)
      .doc("The signing domain, written as the d= tag.")
      .property("DkimSelector", &C::get_DkimSelector, &C::put_DkimSelector)
      .doc("The selector, written as the s= tag; the public key is published at SELECTOR._domainkey.DOMAIN.")
      .property("DkimHeaders", &C::get_DkimHeaders, &C::put_DkimHeaders)
      .doc(
          "The header fields to sign, separated by colons; by default "
          "\"mime-version:date:message-id:subject:from:to:content-type\". Every field of a listed name that "
          "the message holds is signed, `h=` naming it as often as the message holds it, so that none can be "
          "changed after signing; a name given more often than that signs the absence of one more, so that a "
          "field of that name added later breaks the signature. From is always signed, listed or not, and so "
          "is every From, Sender, To, Cc, Bcc, Reply-To, Subject, Date, Message-ID, In-Reply-To or "
          "References "
          "field of a kind that the message holds twice, as `DkimVerify` requires.")
      .property("DkimBodyLengthCount", &C::get_DkimBodyLengthCount, &C::put_DkimBodyLengthCount)
      .doc(
          "How many bytes of the canonical body to sign, written as the l= tag, and never more than the "
          "body has; 0 (the default) signs the whole body.")
      .status("SetDkimPrivateKey", &C::SetDkimPrivateKey, {"privKey"})
      .failureReleases(&C::dropDkimKey)
      .doc(
          "Copies the RSA key of `privKey` for `DkimSign`, in place of the key held; false, with no key "
          "left, when it holds no key, or a key of another type (EC, Ed25519, DSA), which DKIM does not "
          "sign with here: the log names its type.")
      .status("DkimSign", &C::DkimSign, {"mimeData"})
      .doc(
          "Puts a DKIM-Signature field at the top of the message in `mimeData`, whose lines all end in CR "
          "LF, as DATA carries them (a bare CR or LF becomes CR LF), and which also gains a final CR LF. "
          "False, with `mimeData` unchanged, without an RSA private key, without an empty line "
          "after the header, when a setting holds a line break, or when the header, its lines so ended, "
          "holds a line that is no field or a field with a blank before its colon (`Subject\\t: s`), which "
          "verifiers refuse or read otherwise, or when a part of data or of text in UTF-16 or UTF-32 "
          "outside a transfer encoding (at any depth, in an attached message too) holds a bare CR or LF, "
          "bytes that CR LF line ends would change. The signed bytes go out as "
          "they are through `MailMan.SendMimeBd` or `SendMimeBytes`; `SendEmail` and `SendBundle` write "
          "the message anew, which breaks the signature.")
      .topic("DomainKeys signing")
      .property("DomainKeyAlg", &C::get_DomainKeyAlg, &C::put_DomainKeyAlg)
      .doc("Always \"rsa-sha1\", the only algorithm of DomainKeys; setting it changes nothing.")
      .property("DomainKeyCanon", &C::get_DomainKeyCanon, &C::put_DomainKeyCanon)
      .doc("\"nofws\" (the default) or \"simple\"; anything but \"simple\" signs as \"nofws\".")
      .property("DomainKeyDomain", &C::get_DomainKeyDomain, &C::put_DomainKeyDomain)
      .doc("The signing domain of DomainKeys, written as the d= tag.")
      .property("DomainKeySelector", &C::get_DomainKeySelector, &C::put_DomainKeySelector)
      .doc("The selector of DomainKeys, written as the s= tag.")
      .property("DomainKeyHeaders", &C::get_DomainKeyHeaders, &C::put_DomainKeyHeaders)
      .doc(
          "The header fields to sign, separated by colons; every field of a listed name that the message "
          "has is signed, in the message's order, so that none can be changed after signing. Every Sender "
          "and From field that the message has is signed too, listed or not, and so is every field of a kind "
          "that `DkimVerify` counts when the message holds it twice, as `DomainKeyVerify` requires.")
      .status("SetDomainKeyPrivateKey", &C::SetDomainKeyPrivateKey, {"privKey"})
      .failureReleases(&C::dropDomainKeyKey)
      .doc(
          "Copies the RSA key of `privKey` for `DomainKeySign`, in place of the key held; false, with no "
          "key left, when it holds no key or one that is not RSA, as `SetDkimPrivateKey`.")
      .status("DomainKeySign", &C::DomainKeySign, {"mimeData"})
      .doc(
          "Puts a DomainKey-Signature field at the top of the message in `mimeData`, whose lines all end "
          "in CR LF (a bare CR or LF becomes CR LF), and which also gains a final CR LF. False, with "
          "`mimeData` unchanged, when signing fails, or for a header or a part that `DkimSign` refuses.")
      .topic("Verifying")
      .status("DkimVerify", &C::DkimVerify, {"sigIndex", "mimeData"})
      .doc(
          "Whether the DKIM-Signature field number `sigIndex` (0 for the top one) verifies: the body hash, "
          "and the RSA signature over the signed fields, which must include From. Keys shorter than 1024 "
          "bits are refused, and so is a message that holds more From, Sender, To, Cc, Bcc, Reply-To, "
          "Subject, Date, Message-ID, In-Reply-To or References fields than the signature's `h=` names that "
          "kind (RFC 5322 allows one of each), whose header holds a bare CR or a field whose name is not "
          "printable US-ASCII before its colon. Every LF ends a line, so a bare LF, in the header or the "
          "body, is read as CR LF. `VerifyInfo` tells what was found. The bytes are left as they were. "
          "With `HeartbeatMs` set, `AbortCheck` is called as the call starts and then every `HeartbeatMs`, "
          "also while the name server is awaited for the key; an abort (a true answer, or `AbortCurrent`) "
          "fails the call at once, `VerifyInfo` holding what was found before it, without "
          "\"verified\"." QUORVAN_STORED_RULE("no such field, no key for it"))
      .status("DomainKeyVerify", &C::DomainKeyVerify, {"sigIndex", "mimeData"})
      .doc(
          "Whether the DomainKey-Signature field number `sigIndex` (0 for the top one) verifies; a message "
          "that holds more fields of one of the kinds that `DkimVerify` counts than the signature covers, or "
          "a Sender or From field that it does not cover, or neither, fails (without `h=`, those below the "
          "signature are covered, in the order they stand); so does one whose sending address (each address "
          "of Sender, or of From when there is no Sender) is not at the signing domain `d=` or a domain "
          "below it, and one that `DkimVerify` refuses for its line ends or field names. `AbortCheck` is "
          "called as for `DkimVerify`, and an abort fails the call as there." QUORVAN_STORED_RULE(
              "no such field, no key for it"))
      .count("NumDkimSigs", &C::NumDkimSigs, {"mimeData"})
      .doc("The number of DKIM-Signature fields in the header of the message.")
      .count("NumDomainKeySigs", &C::NumDomainKeySigs, {"mimeData"})
      .doc("The number of DomainKey-Signature fields in the header of the message.")
      .property("VerifyInfo", &C::get_VerifyInfo)
      .doc(
          "A JSON object from the last verification, with the members found so far of \"domain\", "
          "\"selector\", \"publicKey\" (when it came from DNS), \"canonicalization\", \"algorithm\", "
          "\"signedHeaders\" and \"verified\" (\"yes\" or \"no\"); empty when no signature was examined.")
      .topic("Public keys")
      .status("LoadPublicKey", &C::LoadPublicKey, {"selector", "domain", "publicKey"})
      .failureReleases(&C::dropPublicKeys)
      .doc(
          "Keeps `publicKey` (PEM, DER in Base64, or any other form a key can take) for the signatures of "
          "`selector` and `domain`, in place of the key held for them, so that verifying them asks no name "
          "server; both compare without case, as DNS names do. False for a text that is no key, and then no "
          "key is held for them, so that verifying "
          "asks the name server again. A call refused before it starts (a NUL, an argument that is not a "
          "string) releases every key loaded ahead.")
      .status("LoadPublicKeyFile", &C::LoadPublicKeyFile, {"selector", "domain", "publicKeyFilepath"})
      .failureReleases(&C::dropPublicKeys)
      .doc(
          "As `LoadPublicKey`, with the key read from a file; false when it cannot be read, with no key "
          "held for `selector` and `domain`.")
      .status("PrefetchPublicKey", &C::PrefetchPublicKey, {"selector", "domain"}, withAsync)
      .failureReleases(&C::dropPublicKeys)
      .doc(
          "Looks up the TXT record SELECTOR._domainkey.DOMAIN and keeps its key as `LoadPublicKey` does; "
          "false when the lookup fails or the record holds no key, and then, as after a failed "
          "`LoadPublicKey`, no key is held for them. While the name server is awaited, `AbortCheck` is "
          "called every `HeartbeatMs`, and an abort (a true answer, `AbortCurrent`, or the task's `Cancel`) "
          "fails the call at once, with \"Aborted by application.\" in the log.");
}

}  // namespace quorvan::js
