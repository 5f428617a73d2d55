#include "auth/ntlm_engine.h"

#include "auth/ntlm_responses.h"
#include "core/log_base.h"
#include "core/url_object.h"
#include "crypto/random/quorvan_rand.h"

namespace quorvan {
namespace {

using namespace ntlm;

std::optional<Challenge> presetOrRandom(const std::optional<Challenge>& preset, LogBase& log) {
  if (preset) return preset;

  Challenge challenge;
  if (!QuorvanRand::randomBytes(challenge, log)) return std::nullopt;
  return challenge;
}

void logType2(const Type2& type2, LogBase& log) {
  const ServerNames names = decodeTargetInfo(type2.targetInfo);
  log.logData("TargetName", type2.targetName);
  log.logData("nbComputer", names.netBiosComputer);
  log.logData("nbDomain", names.netBiosDomain);
  log.logData("dnsComputer", names.dnsComputer);
  log.logData("dnsDomain", names.dnsDomain);
  log.logDataHex32("t2_flags", type2.flags);
}

}  // namespace

std::optional<DataBuffer> NtlmEngine::genType1(LogBase& log) {
  flags = withFlag(flags, kDomainSupplied, !domain.empty());
  flags = withFlag(flags, kWorkstationSupplied, !workstation.empty());
  log.logDataHex32("t1_flags", flags);
  return encodeType1({flags, domain, workstation}, log);
}

std::optional<DataBuffer> NtlmEngine::genType2(ByteView type1, LogBase& log) {
  const std::optional<Type1> request = decodeType1(type1, log);
  if (!request) return log.fail("Invalid Type1 NTLM input message.");
  if ((request->flags & kRequestTarget) && targetName.empty()) {
    return log.fail("Negotiate message requires that a target name be supplied.");
  }

  const std::optional<Challenge> challenge = presetOrRandom(serverChallenge, log);
  const std::optional<DataBuffer> targetInfo = encodeTargetInfo(serverNames, log);
  if (!challenge || !targetInfo) return std::nullopt;

  const Type2 message{flags, targetName, *challenge, *targetInfo};
  if (!targetName.empty() && !(flags & kUnicode)) flags |= kOem;
  return encodeType2(message, log);
}

std::optional<DataBuffer> NtlmEngine::genType3(ByteView type2, LogBase& log) const {
  const LogContextExitor context{log, "genType3"};
  const std::optional<Type2> challenge = decodeType2(type2, log);
  if (!challenge) return log.fail("Failed to decode TYPE2 input message.");
  logType2(*challenge, log);

  const uint32_t sharedFlags = flags & challenge->flags;
  log.logDataHex32("t3_flags", sharedFlags);
  if (sharedFlags & kVersion) log.logInfo("Adding version structure to TYPE3 message.");
  log.logData("ntlmDomain", domain);
  log.logData("ntlmUsername", withLoginPasswordMasked(userName));
  log.logData("workstation", workstation);

  const std::optional<Responses> responses = computeResponses(*challenge, log);
  if (!responses) return std::nullopt;
  return encodeType3({sharedFlags, domain, userName, workstation, *responses}, oemCodePage, log);
}

std::optional<Responses> NtlmEngine::computeResponses(const Type2& type2, LogBase& log) const {
  log.logInfo(clientChallenge ? "Using pre-set client challenge." : "Generating random client challenge.");
  const std::optional<Challenge> challenge = presetOrRandom(clientChallenge, log);
  const std::optional<XString> secret = password.getSecStringX(log);
  if (!challenge || !secret) return std::nullopt;

  log.logDataHex("ClientChallenge", *challenge);
  log.logDataLong("NtlmVersion", version);
  if (version == 1) return computeNtlmV1Response(*secret, oemCodePage, type2, *challenge);

  const uint64_t timestamp = clientTimestamp.value_or(currentTimestamp());
  return computeNtlmV2Response({domain, userName, *secret}, type2, *challenge, timestamp);
}

bool NtlmEngine::loadType3(ByteView type3, LogBase& log) {
  const std::optional<Type3> message = decodeType3(type3, oemCodePage, log);
  if (!message) return false;

  const std::string letters = flagsToLetters(message->flags);
  flags = flagsFromLetters(letters);
  domain = message->domain;
  userName = message->userName;
  workstation = message->workstation;
  log.logData("flags", letters);
  log.logData("domain", domain);
  log.logData("username", withLoginPasswordMasked(userName));
  log.logData("workstation", workstation);

  const std::optional<Challenge> challenge = clientChallengeOf(message->responses);
  if (!challenge) return log.fail("LM Challenge Response not large enough.");
  clientChallenge = challenge;
  clientTimestamp = timestampOf(message->responses);
  return true;
}

}  // namespace quorvan
