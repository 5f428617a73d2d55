#pragma once

#include <optional>

#include "core/data_buffer.h"
#include "core/xstring.h"

namespace quorvan {

// A secret that lies in memory only as ciphertext, under a random key of its own. That keeps it out of
// core dumps that are searched for text; it does not stop someone who can read the process.
class qvSecureData {
public:
  // Failure keeps the earlier secret.
  [[nodiscard]] bool setSecData(ByteView secret, LogBase& log);

  // In a buffer that wipes itself.
  std::optional<DataBuffer> getSecData(LogBase& log) const;

  bool isEmpty() const { return m_ciphertext.empty(); }
  size_t getEncryptedSize() const { return m_ciphertext.size(); }
  void secureClear() { m_ciphertext.secureClear(); }

private:
  DataBuffer m_key = DataBuffer::secure();
  DataBuffer m_ciphertext = DataBuffer::secure();
};

// The same for a password.
class qvSecureString : public qvSecureData {
public:
  [[nodiscard]] bool setSecString(std::string_view secret, LogBase& log) {
    return setSecData(asBytes(secret), log);
  }

  // In a string that wipes itself.
  std::optional<XString> getSecStringX(LogBase& log) const;
};

}  // namespace quorvan
