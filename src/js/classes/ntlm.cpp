/*
 * Binds `ClsNtlm` to the script class "Ntlm", for both the client and the server side of an
 * exchange. Every entry works on one object's settings: a client calls `GenType1`, then passes the
 * server's challenge to `GenType3`, while a server answers with `GenType2`. To check an answer
 * without the client's password in the message, a server passes it to `LoadType3`, sets `Password`
 * to the one it knows, calls `GenType3` with the very challenge it sent, and gives both answers to
 * `CompareType3`. The `ParseType` methods only report fields as XML.
 */
#include "auth/cls_ntlm.h"
#include "js/frame/module.h"

namespace quorvan::js {

// The aliases name the classes whose data members serve as template arguments. One accessor pair,
// `getName` and `putName`, covers the fields of `E`, and `getServerName` and `putServerName` cover
// those of `S`; `Password`, the flags and the challenges need conversion or protection and so have
// accessors of their own. A pointer to the wrong name field of the same class can still compile,
// and would quietly tie a script property to another value, so check the script name against the
// field in both the getter and the setter.
void defineNtlm(Module& module) {
  using C = ClsNtlm;
  using E = NtlmEngine;
  using S = ntlm::ServerNames;
  // Each `doc` belongs to the entry before it, the first to the class, so move an entry together
  // with its text. Flag letters follow the defined bits, not bit numbers: A is 0x1 and C 0x4, but
  // H is 0x200. The default flags hold C, so a default client requests a target, and `GenType2`
  // then needs `TargetName`. `EncodingMode` must be set before a challenge is given: in hex, a
  // `ClientChallenge` of "0102" becomes 0102000000000000. `CompareType3` gives false for
  // undecodable input as well as for a mismatch.
  module.plainClass<C>("Ntlm")
      .doc(
          "Builds and takes apart the three messages of an NTLM exchange, for either side. Messages come and "
          "go as text in `EncodingMode`.")
      .logProperties()
      .topic("Settings")
      .property("NtlmVersion", &C::get_NtlmVersion, &C::put_NtlmVersion)
      .doc("2 (the default) for NTLMv2 responses, 1 for NTLMv1, which is weak; any other number means 2.")
      .property("Flags", &C::get_Flags, &C::put_Flags)
      .doc(
          "The negotiate flags as letters from A to X, one for each flag bit from the lowest (A Unicode, B "
          "OEM, C request target, H NTLM, M always sign, Q extended session security, U version...); "
          "\"ABCHMQ\" by default. Other characters are ignored.")
      .status("SetFlag", &C::SetFlag, {"flagLetter", "onOrOff"})
      .doc("Sets the flag of the first letter of `flagLetter` on or off, as `Flags` names them. Always true.")
      .property("EncodingMode", &C::get_EncodingMode, &C::put_EncodingMode)
      .doc(
          "The encoding of messages and challenges: \"base64\" (the default), \"hex\"... A name it does not "
          "know leaves it as it was.")
      .property("OemCodePage", &C::get_OemCodePage, &C::put_OemCodePage)
      .doc(
          "The code page of names and passwords that are not sent in Unicode; 437 by default. A name that it "
          "cannot carry whole fails the message, naming the charset; the domain and workstation of the first "
          "message go in Windows-1252. A name read from a message that is not text in its code page fails "
          "the reading, naming it.")
      .topic("The client")
      .property("UserName", &C::getName<&E::userName>, &C::putName<&E::userName>)
      .doc("The user's name.")
      .property("Password", &C::get_Password, &C::put_Password)
      .doc("The user's password, kept encrypted in memory.")
      .property("Domain", &C::getName<&E::domain>, &C::putName<&E::domain>)
      .doc("The user's domain; empty for none.")
      .property("Workstation", &C::getName<&E::workstation>, &C::putName<&E::workstation>)
      .doc("The client's computer name; empty for none.")
      .property("ClientChallenge", &C::get_ClientChallenge, &C::put_ClientChallenge)
      .doc(
          "The 8-byte client challenge in `EncodingMode`, shorter input padded with zeros; empty, the "
          "default, for a random one in each message.")
      .text("GenType1", &C::GenType1)
      .doc("The client's first message, the negotiate (Type 1) message; null on failure.")
      .text("GenType3", &C::GenType3, {"type2Msg"})
      .doc(
          "The client's answer (Type 3) to the server's challenge message `type2Msg`, with the responses "
          "that the password gives; null when `type2Msg` does not decode.")
      .topic("The server")
      .property("TargetName", &C::getName<&E::targetName>, &C::putName<&E::targetName>)
      .doc("The target name that the challenge names; a client that requests one needs it.")
      .property("NetBiosComputerName", &C::getServerName<&S::netBiosComputer>,
                &C::putServerName<&S::netBiosComputer>)
      .doc("The server's NetBIOS computer name, sent in the challenge's target information.")
      .property("NetBiosDomainName", &C::getServerName<&S::netBiosDomain>,
                &C::putServerName<&S::netBiosDomain>)
      .doc("The server's NetBIOS domain name, sent in the challenge's target information.")
      .property("DnsComputerName", &C::getServerName<&S::dnsComputer>, &C::putServerName<&S::dnsComputer>)
      .doc("The server's DNS computer name, sent in the challenge's target information.")
      .property("DnsDomainName", &C::getServerName<&S::dnsDomain>, &C::putServerName<&S::dnsDomain>)
      .doc("The server's DNS domain name, sent in the challenge's target information.")
      .property("ServerChallenge", &C::get_ServerChallenge, &C::put_ServerChallenge)
      .doc(
          "The 8-byte server challenge in `EncodingMode`; empty, the default, for a random one in each "
          "challenge message.")
      .text("GenType2", &C::GenType2, {"type1Msg"})
      .doc(
          "The server's challenge (Type 2) to the negotiate message `type1Msg`; null when it does not "
          "decode, or requests a target while `TargetName` is empty.")
      .status("LoadType3", &C::LoadType3, {"type3Msg"})
      .doc(
          "Takes the flags, names, client challenge and NTLMv2 time of a client's answer, so that "
          "`GenType3` with the same password can make it again; false when it does not decode.")
      .test("CompareType3", &C::CompareType3, {"msg1", "msg2"})
      .doc(
          "Whether two answers (Type 3) carry the same LM and NT responses, as they do when made from the "
          "same password and challenges; false too when one does not decode.")
      .topic("Reading messages")
      .text("ParseType1", &C::ParseType1, {"type1Msg"})
      .doc("The fields of a negotiate message as XML; null when it does not decode.")
      .text("ParseType2", &C::ParseType2, {"type2Msg"})
      .doc("The fields of a challenge message as XML; null when it does not decode.")
      .text("ParseType3", &C::ParseType3, {"type3Msg"})
      .doc("The fields of an answer message as XML; null when it does not decode.");
}

}  // namespace quorvan::js
