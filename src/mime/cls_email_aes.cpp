// Password encryption of the bodies of the script's `Email`, and the global key that identifies a message.
#include <algorithm>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "crypto/cipher/sym_settings.h"
#include "crypto/hash/hash.h"
#include "mime/cls_email.h"
#include "mime/email2.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

// Stored messages were encrypted this way, so it stays: AES-128 in CBC mode under MD5 of the password in
// code page 1252, with a zero IV.
_qvSymSettings passwordSettings(const XString& password) {
  const Digest key = md5(asBytes(password.getAnsi()));
  return _qvSymSettings{CipherMode::Cbc, key.view()};
}

// Runs of white space count as one blank, so that refolding does not change the key.
std::string collapsedSubject(std::string_view subject) {
  std::string out;
  for (const char c : trimmed(subject)) {
    const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return out;
}

}  // namespace

bool ClsEmail::AesEncrypt(const XString& password) {
  MethodFrame call{*this, "AesEncrypt"};
  if (!m_email) return call.fail("No internal email object");
  _qvSymSettings settings = passwordSettings(password);
  return call.finish(m_email->email_aesEncrypt(CipherId::Aes, settings, call.log()));
}

bool ClsEmail::AesDecrypt(const XString& password) {
  MethodFrame call{*this, "AesDecrypt"};
  if (!m_email) return call.fail("No internal email object");
  const bool legacy = get_UncommonOptions().view().find("LEGACY_AES_DECRYPT") != std::string_view::npos;
  if (legacy) call.log().logInfo("Using legacy AES decrypt for email.");
  const _qvSymSettings settings = passwordSettings(password);
  return call.finish(m_email->email_aesDecrypt(CipherId::Aes, legacy, settings, call.log()));
}

// MD5 of the Message-ID, the subject, the sender, the date and the sorted To and Cc addresses, one a line.
std::optional<XString> ClsEmail::ComputeGlobalKey2(const XString& encoding, bool fold) {
  MethodFrame call{*this, "ComputeGlobalKey2"};
  call.log().logDataBool("bFold", fold);
  std::string text;
  if (m_email) {
    text += m_email->getHeaderField("Message-ID").value_or("") + "\r\n";
    text += collapsedSubject(m_email->getHeaderField("Subject").value_or("")) + "\r\n";
    std::string from = get_FromAddress().getUtf8();
    removeAnyOf(from, "\r\n");
    text += toLowerAscii(from) + "\r\n";
    text += std::string{trimmed(m_email->getHeaderField("Date").value_or(""))} + "\r\n";
    std::vector<std::string> addresses;
    for (const auto* list : {&m_email->to(), &m_email->cc()}) {
      for (const _qvEmailAddress& recipient : *list) {
        std::string address = toLowerAscii(recipient.m_address);
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
          addresses.push_back(std::move(address));
      }
    }
    std::sort(addresses.begin(), addresses.end());
    for (size_t i = 0; i < addresses.size(); ++i) text += (i ? "," : "") + addresses[i];
  }
  call.log().logData("dataToHash", text);
  const Digest digest = md5(asBytes(text));
  DataBuffer key{digest.view()};
  if (fold && key.size() == 16) {
    for (size_t i = 0; i < 8; ++i) key.data()[i] ^= key.data()[i + 8];
    key.shorten(8);
  }
  std::string out;
  (void)key.encodeToSb(encoding.view(), out);
  return std::optional<XString>{std::move(out)};
}

}  // namespace quorvan
