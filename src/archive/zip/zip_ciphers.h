#pragma once

#include <memory>

#include "archive/zip/zip_record.h"
#include "files/io/data_transform.h"

namespace quorvan::zip {

// The encryption of one entry, whose stored bytes are a header, the encrypted data and a trailer.
class EntryCipher : public DataTransform {
public:
  // WinZip AES if the record has its field, else ZipCrypto.
  static std::unique_ptr<EntryCipher> create(const Record& record);

  virtual size_t headerSize() const = 0;
  virtual size_t trailerSize() const = 0;

  // Returns a new, random header.
  virtual std::optional<DataBuffer> beginEncryption(ByteView password, LogBase& log) = 0;
  // Whether the password fits the header. Some wrong ones do, and are found out by the CRC or the trailer.
  [[nodiscard]] virtual bool beginDecryption(ByteView password, ByteView header, LogBase& log) = 0;
  // For the data that has passed.
  virtual DataBuffer trailer() = 0;
};

}  // namespace quorvan::zip
