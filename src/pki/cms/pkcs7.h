#pragma once

#include <variant>

#include "pki/cms/enveloped_data.h"
#include "pki/cms/signed_data.h"

namespace quorvan {

// A loaded CMS or PKCS#7 ContentInfo, in DER or BER. It borrows the bytes of the message, which must outlive
// it. verification.h and enveloped_data.h say what can be done with its content; signed_data_writer.h and
// enveloped_data_writer.h make new messages.
class Pkcs7 {
public:
  // `bareType` is the content type of a structure of version 0 that comes without its ContentInfo. What
  // follows the message, such as the padding of a PDF signature, is ignored.
  static std::optional<Pkcs7> loadPkcs7Der(ByteView der, std::string_view bareType, LogBase& log);

  // The same for a message that must be a SignedData, to be verified in the given form.
  enum class SignedForm { Detached, Opaque };
  static std::optional<Pkcs7_SignedData> loadSignedData(ByteView der, SignedForm form, LogBase& log);

  // Each is null for content of another type.
  ContentOctets* getData() { return std::get_if<ContentOctets>(&m_content); }
  Pkcs7_SignedData* getSignedData() { return std::get_if<Pkcs7_SignedData>(&m_content); }
  Pkcs7_EnvelopedData* getEnvelopedData() { return std::get_if<Pkcs7_EnvelopedData>(&m_content); }

  void logContentType(LogBase& log) const;

private:
  bool readContent(std::string_view type, AsnReader& in, LogBase& log);

  std::variant<ContentOctets, Pkcs7_SignedData, Pkcs7_EnvelopedData> m_content;
};

}  // namespace quorvan
