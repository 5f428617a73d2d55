#pragma once

#include "auth/credentials.h"
#include "auth/ntlm_messages.h"

// The proofs of a password (MS-NLMP, section 3.3).
namespace quorvan::ntlm {

// The server's flags choose between the LM and NT responses and the NTLM2 session response.
Responses computeNtlmV1Response(std::string_view password, int oemCodePage, const Type2& type2,
                                const Challenge& clientChallenge);

// `timestamp` counts units of 100 ns since 1601.
Responses computeNtlmV2Response(const Credentials& credentials, const Type2& type2,
                                const Challenge& clientChallenge, uint64_t timestamp);

uint64_t currentTimestamp();

// What a server needs to compute a client's responses again.
std::optional<Challenge> clientChallengeOf(const Responses& responses);
std::optional<uint64_t> timestampOf(const Responses& responses);

// In constant time.
bool areEqual(const Responses& a, const Responses& b);

}  // namespace quorvan::ntlm
