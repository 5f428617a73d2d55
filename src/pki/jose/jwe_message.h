#pragma once

#include "pki/jose/jose_common.h"
#include "pki/jose/jose_header.h"

namespace quorvan::jose {

// What a JWE says in the clear.
struct JweHeaders {
  std::optional<Header> sharedProtected;
  std::optional<Header> sharedUnprotected;
  Slots<Header> recipients;
  DataBuffer aad;

  // Both give the value without surrounding blanks. A recipient's own parameter overrides a shared one.
  std::optional<std::string> shared(std::string_view name) const;
  std::optional<std::string> ofRecipient(uint32_t index, std::string_view name) const;
};

struct SealedContent {
  DataBuffer iv;
  DataBuffer ciphertext;
  DataBuffer tag;
};

// What a JWE holds beside its headers.
struct JweBody {
  std::string encodedProtectedHeader;  // Authenticated exactly as it stands.
  std::vector<DataBuffer> encryptedKeys;
  SealedContent content;
};

enum class JweForm { Compact, Flattened, General };

// The serialisations of RFC 7516, section 7.
struct JweMessage {
  JweHeaders headers;
  JweBody body;

  static std::optional<JweMessage> parse(std::string_view text, LogBase& log);
  // Appends the text to `out`.
  void write(JweForm form, std::string& out) const;
};

std::string authenticatedData(const JweHeaders& headers, const JweBody& body);

}  // namespace quorvan::jose
