/*
 * Builds a shared access signature from named fields that callers set beforehand. The setters fill
 * one ordered list of fields, and the StringToSign template names which of them are signed and in
 * what order. `generateSasToken` reads that list twice: once through the template to make the text
 * to sign, once in list order to make the token's parameters. The HMAC-SHA256 of the text then
 * goes last, as `sig`. `GenerateToken` wraps this for the application. The key, the template and
 * the list share one lock.
 */
#include "net/rest/cls_auth_azure_sas.h"

#include "core/percent_encoding.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "crypto/hash/hmac.h"
#include "runtime/method_frame.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

std::string urlEncode(std::string_view text) {
  static constexpr ByteSet kept = ByteSet::alnumAnd(",-._~");
  return percentEncode(text, kept);
}

}  // namespace

XString ClsAuthAzureSAS::get_AccessKey() const {
  const CritSecExitor lock{*this};
  return m_accessKey;
}

void ClsAuthAzureSAS::put_AccessKey(const XString& key) {
  const CritSecExitor lock{*this};
  m_accessKey.setFromUtf8(key);
}

XString ClsAuthAzureSAS::get_StringToSign() const {
  const CritSecExitor lock{*this};
  return m_stringToSign;
}

void ClsAuthAzureSAS::put_StringToSign(const XString& text) {
  const CritSecExitor lock{*this};
  m_stringToSign = text;
}

void ClsAuthAzureSAS::Clear() {
  const CritSecExitor lock{*this};
  m_fields.clear();
}

// Finds a field by its exact name, or appends an empty one. The reference points into `m_fields`,
// so it holds only until the next field is added, and the callers keep the lock while they use it.
ClsAuthAzureSAS::Field& ClsAuthAzureSAS::field(std::string_view name) {
  for (Field& known : m_fields) {
    if (known.name == name) return known;
  }
  return m_fields.emplace_back(Field{std::string{name}, {}, {}});
}

bool ClsAuthAzureSAS::SetTokenParam(const XString& name, const XString& authParamName, const XString& value) {
  const CritSecExitor lock{*this};
  Field& set = field(name);
  set.tokenName = authParamName.getUtf8();
  set.value = value.getUtf8();
  return true;
}

// Leaves `tokenName` alone: a new field is signed but not sent, while a field that SetTokenParam
// named before keeps that name and is still sent.
bool ClsAuthAzureSAS::SetNonTokenParam(const XString& name, const XString& value) {
  const CritSecExitor lock{*this};
  field(name).value = value.getUtf8();
  return true;
}

// The template's fields, one to a line, and the token's parameters in the order in which they were set.
std::optional<std::string> ClsAuthAzureSAS::generateSasToken(LogBase& log) {
  const LogContextExitor context{log, "generateSasToken"};
  const CritSecExitor lock{*this};
  // The fields are signed one to a line, and go into a header field: a line break would forge another.
  for (const Field& known : m_fields) {
    if (containsAnyOf(known.name, lineEndChars) || containsAnyOf(known.tokenName, lineEndChars) ||
        containsAnyOf(known.value, lineEndChars))
      return log.fail("A field of the token holds CR, LF or NUL; no token was made.", "name", known.name);
  }
  std::string_view layout = trimmed(m_stringToSign);
  size_t trailing = 0;
  // Trailing commas stand for empty last lines and are counted here, then put back as line feeds
  // after the loop. The template `a,b,,` gives the layout `a,b` and a count of 2, so the text is
  // a's value, LF, b's value, LF, LF.
  while (layout.ends_with(',')) {
    layout = trimmed(layout.substr(0, layout.size() - 1));
    ++trailing;
  }

  std::string token;
  std::string toSign;
  bool first = true;
  for (const std::string_view name : split(layout, ',')) {
    if (!std::exchange(first, false)) toSign += '\n';
    const std::string_view wanted = trimmed(name);
    for (const Field& known : m_fields) {
      // A template name with no matching field adds nothing, but its line feed is already written,
      // so the later lines keep their places.
      if (trimmed(known.name) == wanted) toSign += known.value;
    }
  }
  toSign.append(trailing, '\n');
  for (const Field& known : m_fields) {
    if (known.tokenName.empty()) continue;
    if (!token.empty()) token += '&';
    // A value that already holds `%3A` or `%2F` is taken as encoded and goes out as it is;
    // encoding it again would turn `%3A` into `%253A`. The text to sign has the value as it was
    // set in either case.
    const bool encoded = containsSubstring(known.value, "%3A") || containsSubstring(known.value, "%2F");
    token.append(known.tokenName).append("=").append(encoded ? known.value : urlEncode(known.value));
  }
  if (log.isVerbose()) log.logData("finalStringToSign", toSign);

  DataBuffer key = DataBuffer::secure();
  std::string_view resource;
  for (const Field& known : m_fields) {
    if (known.name == "resourceURI") resource = known.value;
  }
  // For Service Bus the characters of the key are themselves the HMAC key; for other resources the
  // key is Base64 and is decoded first.
  if (containsSubstring(toLowerAscii(resource), "servicebus")) {
    key.append(m_accessKey.bytes());
  } else {
    ContentCoding::decodeBase64(m_accessKey, key);
  }
  if (key.empty()) return log.fail("The SAS access key is empty or not Base64.");
  const Digest mac = Hmac::hmacSha256(key.view(), asBytes(toSign));
  if (!token.empty()) token += '&';
  return token + "sig=" + urlEncode(ContentCoding::encodeBase64(mac.view()));
}

std::optional<XString> ClsAuthAzureSAS::GenerateToken() {
  MethodFrame call{*this, "GenerateToken"};
  auto token = generateSasToken(call.log());
  if (!token) return call.fail();
  return call.finish(std::optional<XString>{std::move(*token)});
}

}  // namespace quorvan
