#pragma once

#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_pair.h"
#include "core/xstring.h"

namespace quorvan {

// What signing a request gives. After a failure only the first two are set.
struct OAuth1Signature {
  XString normalizedParams;
  XString baseString;
  XString hmacKey = XString::secure();  // Empty with the RSA methods.
  XString signature;                    // Base64.
  XString encodedSignature;
  XString authorizationHeader;  // Without the scheme "OAuth ".
  XString generatedUrl;         // Without the signature.
};

// One OAuth 1.0a request signature (RFC 5849): set the inputs, generate, and read `result`. A protocol
// parameter whose field is empty is left out.
struct OAuth1Params {
  // Both are signed as given, so the URL should be the base string URI of section 3.4.1.2.
  XString httpMethod;
  XString url;

  // The query and form parameters, not encoded. Those named "oauth_..." also go into the header.
  std::vector<StringPair> params;

  XString version;
  XString realm;  // Used only with the option INCLUDE_REALM.
  XString consumerKey;
  XString consumerSecret = XString::secure();
  XString token;
  XString tokenSecret = XString::secure();
  XString signatureMethod;
  XString timestamp;
  XString nonce;
  XString callback;  // Used only while there is no verifier.
  XString verifier;
  DataBuffer rsaKey = DataBuffer::secure();  // DER.

  OAuth1Signature result;

  void addParam(std::string_view name, std::string_view value);

  // Two hexadecimal digits for each of at most 2048 random bytes.
  [[nodiscard]] bool genNonce(int numBytes, LogBase& log);
  void genTimestamp();

  [[nodiscard]] bool oauth1_generate(LogBase& log);
};

}  // namespace quorvan
