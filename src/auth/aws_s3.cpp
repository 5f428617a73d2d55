/*
 * Computes AWS signatures of versions 2 and 4 for a described request. Both header methods gather
 * the signed fields in a sorted map, lay them out as text and pass that to signV2 or signV4; a
 * verbose log gets its own rendering with the secrets masked. For version 4, the date and payload
 * hash must be in the map before the canonical request is built, and one time string has to serve
 * the date field, the scope and the key. The credentials are only read, and no state is kept
 * between calls.
 */
#include "auth/aws_s3.h"

#include <algorithm>
#include <map>

#include "auth/aws_canonical.h"
#include "core/hex.h"
#include "core/percent_encoding.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "crypto/hash/hash.h"
#include "crypto/hash/hmac.h"
#include "files/time/date_parser.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

// By lower-case name, which is the order in which they are signed.
using Fields = std::map<std::string, std::string>;

// A text that is signed is rendered a second time for the log.
enum class Secrets { Shown, Masked };

constexpr std::string_view algorithmV4 = "AWS4-HMAC-SHA256";
constexpr std::string_view scopeTerminator = "aws4_request";
constexpr std::string_view maskedValue = "***";

// Session tokens, and the keys for server-side encryption.
bool isSecret(std::string_view name) {
  return equalsIgnoreCase(name, "x-amz-security-token") || equalsIgnoreCase(name, "x-amz-s3session-token") ||
         endsWithIgnoreCase(name, "-customer-key");
}

// Compares by case, so the name must already be in lower case, as collectFields passes it.
bool isSignedInV2(std::string_view name) {
  return name.starts_with("x-amz-");
}

bool isSignedInV4(std::string_view name) {
  return isSignedInV2(name) || name == "host" || name == "content-type" || name == "content-md5";
}

// The values of a repeated field are joined with commas.
Fields collectFields(std::span<const StringPair> all, bool (*isSigned)(std::string_view)) {
  Fields fields;
  for (const StringPair& field : all) {
    const std::string name = toLowerAscii(trimmed(field.key));
    if (!isSigned(name)) continue;

    // "X-Amz-Meta-A: 1" and "x-amz-meta-a: 2" end up as one field with the value "1,2". The comma
    // depends on whether the name is new, not on the text so far, so an empty first value still
    // counts.
    const auto [entry, isFirst] = fields.try_emplace(name);
    if (!isFirst) entry->second += ',';
    entry->second += trimmed(field.value);
  }
  return fields;
}

std::string fieldLines(const Fields& fields, Secrets secrets) {
  std::string lines;
  for (const auto& [name, value] : fields) {
    const bool masked = secrets == Secrets::Masked && isSecret(name);
    lines.append(name).append(":").append(masked ? maskedValue : value).append("\n");
  }
  return lines;
}

// Must name exactly the fields that fieldLines writes, in the same order, such as
// "host;x-amz-date". Both walk the same map, which ensures it.
std::string fieldNames(const Fields& fields) {
  TextPieces names;
  for (const auto& field : fields) names.push_back(field.first);
  return join(names, ";");
}

std::string joinLines(const TextPieces& lines) {
  return join(lines, "\n");
}

std::string sha256Hex(ByteView bytes) {
  return toHexLower(sha256(bytes));
}

// Without a '?', find returns npos, so the path is the whole resource and the query part is empty.
// Otherwise the '?' stays with the query: "/b/k?acl" is split into "/b/k" and "?acl".
std::string encodeResource(std::string_view resource) {
  const std::string_view path = resource.substr(0, resource.find('?'));
  return uriEncodePath(path) + uriEncodeQuery(resource.substr(path.size()));
}

std::string s3_buildStringToSign(const AwsRequestV2& request, std::string_view contentMd5, Secrets secrets) {
  Fields fields = collectFields(request.fields, isSignedInV2);

  // The lookup adds an empty field if there is none, and the erase removes it in either case, so
  // the date never appears among the field lines.
  std::string date = fields["x-amz-date"];
  fields.erase("x-amz-date");
  if (date.empty()) date = request.date;

  // Each field line brings its own line break, so the resource is appended directly. With no
  // fields it comes right after the date.
  const std::string rest = fieldLines(fields, secrets) + encodeResource(request.resource);
  return joinLines({request.verb, contentMd5, request.contentType, date, rest});
}

std::string buildCanonicalRequest(const AwsRequestV4& request, const Fields& fields,
                                  std::string_view serviceName, Secrets secrets) {
  // Masking follows the sort, so the logged items stand in the same order as the signed ones.
  std::vector<StringPair> query = canonicalQueryItems(request.query);
  for (auto& [name, value] : query) {
    if (secrets == Secrets::Masked && isSecret(name)) value = maskedValue;
  }

  // The field lines end in a line break and the join adds another, which gives the blank line that
  // the format requires before the names. The payload hash must be in the map, or at() throws.
  return joinLines({toUpperAscii(trimmed(request.verb)), canonicalizePath(request.path, serviceName),
                    joinQueryItems(query), fieldLines(fields, secrets), fieldNames(fields),
                    fields.at("x-amz-content-sha256")});
}

// "20240105T103000Z" gives "20240105". A text without a 'T' is returned whole.
std::string_view dayOf(std::string_view time) {
  return time.substr(0, time.find('T'));
}

}  // namespace

AwsSignatureV2 _qvAwsS3::awsAuthHeaderV2(const AwsRequestV2& request, LogBase& log) const {
  const LogContextExitor context{log, "awsAuthHeaderV2"};

  // A body takes precedence over a digest given by the caller.
  const std::string contentMd5 =
      request.body.empty() ? std::string{request.contentMd5} : ContentCoding::encodeBase64(md5(request.body));
  if (log.isVerbose()) {
    log.logData("resource", request.resource);
    log.logData("stringToSign", s3_buildStringToSign(request, contentMd5, Secrets::Masked));
  }

  const std::string signature = signV2(s3_buildStringToSign(request, contentMd5, Secrets::Shown));
  return {contentMd5, "AWS " + accessKey.getUtf8() + ':' + signature};
}

std::optional<AwsSignatureV4> _qvAwsS3::awsAuthHeaderV4(const AwsRequestV4& request, LogBase& log) const {
  const LogContextExitor context{log, "awsAuthHeaderV4"};

  Fields fields = collectFields(request.fields, isSignedInV4);
  if (!fields.contains("host")) {
    return log.fail("The AWS Signature Version 4 algorithm requires the HOST header to be present.");
  }
  // Runs of blanks must be reduced before signing in version 4, as the server does the same to the
  // values it receives.
  for (auto& field : fields) collapseWhitespace(field.second);

  // A clock that is 300 seconds ahead and reads 1,000,300 signs as 1,000,000. The skew is also
  // taken off a time given in the request.
  const int64_t now = request.unixTime.value_or(QuorvanSysTime::getCurrentGmt().toUnixTime64());
  AwsSignatureV4 result;
  result.date = _qvDateParser::generateIso8601Basic(QuorvanSysTime::fromUnixTime(now - clockSkewSeconds));
  result.payloadHash =
      request.payloadHash.empty() ? sha256Hex(request.body) : std::string{request.payloadHash};
  // Assigned after the fields are collected, so values given by the caller are replaced and not
  // joined with a comma.
  fields["x-amz-date"] = result.date;
  fields["x-amz-content-sha256"] = result.payloadHash;

  if (log.isVerbose()) {
    log.logData("canonicalRequest", buildCanonicalRequest(request, fields, serviceName, Secrets::Masked));
  }
  const std::string canonicalRequest = buildCanonicalRequest(request, fields, serviceName, Secrets::Shown);

  result.authorization = std::string{algorithmV4} + " Credential=" + accessKey.getUtf8() + '/' +
                         credentialScope(result.date) + ",SignedHeaders=" + fieldNames(fields) +
                         ",Signature=" + signV4(canonicalRequest, result.date, log);
  return result;
}

std::string _qvAwsS3::signV2(std::string_view stringToSign) const {
  // Version 2 uses the secret key directly and sends the digest in base64, where version 4 derives
  // a key and sends hex.
  return ContentCoding::encodeBase64(Hmac::hmacSha1(secretKey.bytes(), asBytes(stringToSign)));
}

std::string _qvAwsS3::credentialScope(std::string_view time) const {
  // For example "20240105/us-east-1/s3/aws4_request".
  return join(TextPieces{dayOf(time), region, serviceName, scopeTerminator}, "/");
}

std::string _qvAwsS3::signV4(std::string_view canonicalRequest, std::string_view time, LogBase& log) const {
  // The canonical request enters only as a hash, so this text needs no masked rendering.
  const std::string stringToSign =
      joinLines({algorithmV4, time, credentialScope(time), sha256Hex(asBytes(canonicalRequest))});
  if (log.isVerbose()) log.logData("stringToSign", stringToSign);

  // Holds the secret key itself, hence the secure buffer. The "AWS4" in front is part of the
  // scheme.
  DataBuffer rootKey = DataBuffer::secure();
  rootKey.appendStr("AWS4");
  rootKey.appendStr(secretKey);

  // Each part of the scope narrows the key.
  Digest key = Hmac::hmacSha256(rootKey, asBytes(dayOf(time)));
  // The order must be that of credentialScope, day first, since the server derives its key from
  // the scope it is sent.
  for (const std::string_view part : {region.view(), serviceName.view(), scopeTerminator}) {
    key = Hmac::hmacSha256(key, asBytes(part));
  }
  return toHexLower(Hmac::hmacSha256(key, asBytes(stringToSign)));
}

}  // namespace quorvan
