/*
 * Signs a request to Azure Storage by adding fields to the `HttpFields` that will be sent. `sign`
 * first settles the date and version fields, then builds the canonical resource and the canonical
 * headers from them, joins these in the layout that scheme and service call for, and puts the
 * HMAC-SHA256 into Authorization. A field that the signature covers must therefore be in place
 * before `sign` runs and stay unchanged after it. The settings are read under the object's lock.
 */
#include "net/rest/cls_auth_azure_storage.h"

#include <algorithm>

#include "core/string_ops.h"
#include "crypto/hash/hmac.h"
#include "files/time/date_parser.h"
#include "net/http/http_fields.h"
#include "text/codecs/content_coding.h"
#include "text/strings/param_set.h"

namespace quorvan {
namespace {

bool isFileService(std::string_view service) {
  return equalsIgnoreCase(service, "Blob") || equalsIgnoreCase(service, "Queue") ||
         equalsIgnoreCase(service, "File");
}

// The x-ms- fields, by name in lower case.
std::string canonicalizedHeaders(const HttpFields& fields) {
  // Each name is taken once, in lower case, and the names are sorted, so the order in which the
  // request's fields were added does not change the signature.
  std::vector<std::string> names;
  for (const StringPair& field : fields) {
    std::string name = toLowerAscii(field.key);
    if (name.starts_with("x-ms-") && std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& name : names)
    out.append(name).append(":").append(trimmed(fields.get(name))).append("\n");
  return out;
}

}  // namespace

XString ClsAuthAzureStorage::read(const XString& field) const {
  const CritSecExitor lock{*this};
  return field;
}

void ClsAuthAzureStorage::write(XString& field, const XString& text) {
  const CritSecExitor lock{*this};
  field.setFromUtf8(text);
}

// For account `acct` and target `/c/b?comp=list`, SharedKeyLite gives `/acct/c/b?comp=list`, and
// any other scheme gives `/acct/c/b`, LF, `comp:list`. It reads the members without locking;
// `sign` calls it with the lock held.
std::string ClsAuthAzureStorage::canonicalizedResource(std::string_view target) const {
  const size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? "" : target.substr(question + 1);
  _qvParamSet params;
  params.parseQueryString(query, true);

  std::string resource = "/" + m_account.getUtf8() + std::string{path};
  if (equalsIgnoreCase(m_scheme, "SharedKeyLite")) {
    if (const auto comp = params.getParam("comp")) resource.append("?comp=").append(*comp);
    return resource;
  }
  params.sortParams(true);
  resource += '\n';
  for (const auto& [name, value] : params.params()) {
    if (!name.empty()) resource.append(name).append(":").append(value).append("\n");
  }
  // Takes off the last line feed. Without a query that is the one put after the path, so the
  // resource is then just account and path.
  if (resource.ends_with('\n')) resource.pop_back();
  return resource;
}

bool ClsAuthAzureStorage::sign(std::string_view verb, std::string_view target, uint64_t bodySize,
                               std::string_view contentMd5, HttpFields& fields, LogBase& log) {
  const LogContextExitor context{log, "addAuthAzureStorage"};
  const CritSecExitor lock{*this};
  const std::string date = _qvDateParser::generateCurrentGmtDateRFC822();
  // These fields are set before the canonical headers are built, because the signature covers
  // them. With Date removed, x-ms-date is the one date in the request, and `dateLine` below falls
  // back to it.
  fields.set("x-ms-date", date);
  fields.remove("Date");
  if (!m_xMsVersion.isEmpty()) fields.set("x-ms-version", m_xMsVersion);

  const std::string resource = canonicalizedResource(target);
  const std::string headers = canonicalizedHeaders(fields);
  if (log.isVerbose()) {
    log.logData("canonicalizedResourceString", resource);
    log.logData("canonicalizedHeaders", headers);
  }

  const std::string upperVerb = toUpperAscii(trimmed(verb));
  const bool sharedKey = equalsIgnoreCase(m_scheme, "SharedKey");
  std::string dateLine{trimmed(fields.get("Date"))};
  if (dateLine.empty()) dateLine = fields.get("x-ms-date");
  std::string toSign;
  const auto line = [&](std::string_view text) { toSign.append(text).append("\n"); };
  // Four layouts follow, by scheme and service. Position carries the meaning, so a field that is
  // absent still takes its line, left empty.
  if (sharedKey && isFileService(m_service)) {
    line(upperVerb);
    line(fields.get("Content-Encoding"));
    line(fields.get("Content-Language"));
    // An empty body gives an empty line and not `0`; a body of 5 bytes gives `5`.
    line(bodySize == 0 ? "" : std::to_string(bodySize));
    line(contentMd5);
    line(fields.get("Content-Type"));
    // The line of the Date field stays empty, since the date is already signed among the x-ms-
    // headers.
    line("");
    for (const std::string_view name :
         {"If-Modified-Since", "If-Match", "If-None-Match", "If-Unmodified-Since", "Range"})
      line(fields.get(name));
    toSign.append(headers).append(resource);
  } else if (sharedKey) {
    line(upperVerb);
    line(contentMd5);
    line(fields.get("Content-Type"));
    line(dateLine);
    toSign.append(resource);
  } else if (isFileService(m_service)) {
    line(upperVerb);
    line(contentMd5);
    line(fields.get("Content-Type"));
    line("");
    toSign.append(headers).append(resource);
  } else {
    // The shortest layout: only the date and the resource are signed, without the verb or the
    // content fields.
    line(dateLine);
    toSign.append(resource);
  }
  if (log.isVerbose()) log.logData("stringToSign", toSign);

  DataBuffer key = DataBuffer::secure();
  ContentCoding::decodeBase64(m_accessKey, key);
  // Covers a key that was not set as well as one that decodes to nothing. The date and version
  // fields have been changed by then, but no Authorization is set.
  if (key.empty()) return log.fail("No Azure storage access key.");
  const Digest mac = Hmac::hmacSha256(key.view(), asBytes(toSign));
  fields.set("Authorization",
             m_scheme.getUtf8() + ' ' + m_account.getUtf8() + ':' + ContentCoding::encodeBase64(mac.view()));
  return true;
}

}  // namespace quorvan
