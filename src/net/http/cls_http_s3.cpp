// Amazon S3 and the services that speak its dialect.
#include "auth/aws_canonical.h"
#include "basics/cls_bin_data.h"
#include "basics/cls_date_time.h"
#include "basics/cls_string_array.h"
#include "core/hex.h"
#include "core/percent_encoding.h"
#include "core/string_ops.h"
#include "crypto/hash/hash.h"
#include "crypto/hash/hash_file.h"
#include "docmodel/xml/tree_node.h"
#include "docmodel/xml/xml_writer.h"
#include "files/time/date_parser.h"
#include "net/http/body_decoding.h"
#include "net/http/cls_http.h"
#include "runtime/method_frame.h"
#include "text/codecs/content_coding.h"

namespace quorvan {

// One request to S3. Its fields exist on the object for as long as this does.
class ClsHttp::S3Request {
public:
  // Must stay usable without naming the type, since the methods below build it from a braced list.
  // The bucket is put in lower case because it becomes part of the host name. Leading slashes of
  // the object are reduced to one, so "docs/a.txt" and "/docs/a.txt" give the same path, and no
  // object gives "/". The old fields and settings are saved before sign() changes them; fields()
  // works here because m_http is declared, and so initialized, first.
  S3Request(ClsHttp& http, MethodFrame& call, std::string_view bucket, std::string_view object = {})
      : m_http{http},
        m_log{call.log()},
        m_bucket{toLowerAscii(bucket)},
        m_path{canonicalizePath('/' + std::string{trimmedLeft(object, "/")}, "s3")},
        m_savedFields{fields()},
        m_savedAddHost{http.m_control.addHostHeader},
        m_savedFollow{http.m_control.followRedirects} {
    subResources = http.m_awsSubResources;
    m_log.logData("bucketName", bucket);
    if (!object.empty()) m_log.logData("objectName", object);
  }

  // Runs on failure as well, so the HTTP object gets back its own fields and settings however the
  // call ends. The skew check reads the last response and corrects the clock for the next request;
  // it does not repeat this one.
  ~S3Request() {
    m_http.checkS3ClockSkew(m_log);
    fields() = std::move(m_savedFields);
    m_http.m_control.addHostHeader = m_savedAddHost;
    m_http.m_control.followRedirects = m_savedFollow;
  }

  // Sets the fields, signs them, and gives the URL. The digest is that which the signature version wants.
  std::optional<std::string> sign(std::string_view verb, std::string_view contentType = {},
                                  ByteView digest = {});

  // Starts as the object's own setting, which a method may replace before sign(). Unlike
  // parameters, it is part of what version 2 signs.
  std::string subResources;
  std::string parameters;  // which version 2 does not sign
  // Either set by the caller before sign() or, in version 2, filled from the digest.
  std::string contentMd5;

private:
  // These are the HTTP object's live default fields, not a copy. What is set here goes out with
  // any request it makes until the destructor runs.
  HttpFields& fields() { return m_http.m_control.defaultFields; }

  ClsHttp& m_http;
  LogBase& m_log;
  std::string m_bucket;
  std::string m_path;
  HttpFields m_savedFields;
  bool m_savedAddHost;
  bool m_savedFollow;
};

// The fields are set before the signature is computed because both versions sign them, and
// Authorization comes last because it carries the result. Nothing is returned for a bad bucket
// name or when version 4 cannot sign; fields set by then are put back by the destructor.
std::optional<std::string> ClsHttp::S3Request::sign(std::string_view verb, std::string_view contentType,
                                                    ByteView digest) {
  // Drops the response of an earlier call. Otherwise a request that fails before it is sent would
  // leave the old status for S3_FileExists() and the old body for the skew check.
  m_http.resetLastResult();
  // The bucket becomes the start of the host name, where one of these characters would end the
  // host or be read as a user or port.
  if (containsAnyOf(m_bucket, "/?#@:")) return m_log.fail("The bucket name is not valid.");

  const _qvAwsS3& aws = m_http.m_aws;
  const bool isV2 = aws.signatureVersion == 2;
  // The bucket "photos" puts "photos." in front of the endpoint. With no bucket, as when listing
  // buckets, the endpoint stands alone.
  const std::string host = (m_bucket.empty() ? "" : m_bucket + '.') + m_http.m_awsEndpoint.getUtf8();
  const std::string date = _qvDateParser::generateCurrentGmtDateRFC822();
  // The ampersand is added only between two texts that are not empty: "prefix=a" and "acl" are
  // joined as "prefix=a&acl".
  std::string query = buildAwsCanonicalQueryParams(
      parameters + (parameters.empty() || subResources.empty() ? "" : "&") + subResources);
  // With no parameters, version 2 puts the sub-resources in the URL just as they are signed in the
  // resource below, not in their canonical form.
  if (parameters.empty() && isV2) query = subResources;
  // In version 2 the digest is an MD5, whose 16 bytes become 24 characters. In version 4 it is a
  // SHA-256 and goes into the signature as the hash of the payload.
  if (isV2 && !digest.empty()) contentMd5 = ContentCoding::encodeBase64(digest);

  // The host is set by hand so that it is among the signed fields; the automatic one is turned off
  // to match.
  m_http.m_control.addHostHeader = false;
  fields().set("Host", host);
  fields().set("Content-Type", contentType);
  fields().set("Content-MD5", contentMd5);
  fields().set("Date", date);

  if (isV2) {
    // Version 2 signs the bucket as part of the path although the URL has it in the host. Bucket
    // "photos", object "a.txt" and sub-resource "acl" give "/photos/a.txt?acl". The parameters are
    // left out.
    const std::string resource =
        (m_bucket.empty() ? "" : '/' + m_bucket) + m_path + (subResources.empty() ? "" : '?' + subResources);
    const AwsRequestV2 request{verb, resource, fields().pairs(), {}, contentMd5, contentType, date};
    fields().set("Authorization", aws.awsAuthHeaderV2(request, m_log).authorization);
  } else {
    const auto signature =
        aws.awsAuthHeaderV4({verb, m_path, query, fields().pairs(), {}, toHexLower(digest)}, m_log);
    if (!signature) return std::nullopt;

    // The date and hash sent are the ones returned with the signature, because the service checks
    // the signature against these fields.
    fields().set("x-amz-date", signature->date);
    fields().set("x-amz-content-sha256", signature->payloadHash);
    fields().set("Authorization", signature->authorization);
  }
  return (m_http.m_s3Ssl ? "https://" : "http://") + host + m_path + (query.empty() ? "" : '?' + query);
}

void ClsHttp::checkS3ClockSkew(LogBase& log) {
  const std::string_view body = m_lastResponseBody;
  // Only an error response whose first 2000 characters name this error is examined further, so a
  // large body is not searched to its end.
  if (!m_lastResult.response.isError() || !containsSubstring(body.substr(0, 2000), "RequestTimeTooSkewed"))
    return;

  // A missing element is read as an empty text, which does not parse. The skew then stays as it
  // was and the log says which time was at fault.
  const auto requestTime =
      _qvDateParser::parseIso8601(getBetween(body, "<RequestTime>", "</RequestTime>").value_or(""));
  const auto serverTime =
      _qvDateParser::parseIso8601(getBetween(body, "<ServerTime>", "</ServerTime>").value_or(""));
  if (!requestTime) return log.logError("Failed to parse AWS error response RequestTime.");
  if (!serverTime) return log.logError("Failed to parse AWS error response ServerTime.");

  // The time of a version 4 request already had the earlier correction in it.
  if (m_aws.signatureVersion == 2) m_aws.clockSkewSeconds = 0;
  // Positive when the local clock is ahead: a request stamped 12:10:00 against a server time of
  // 12:00:00 gives 600. If a later error shows 5 more, version 4 arrives at 605, while version 2
  // starts from zero and arrives at 5.
  m_aws.clockSkewSeconds += requestTime->toUnixTime64() - serverTime->toUnixTime64();
  log.logDataLong("amzClockSkew", m_aws.clockSkewSeconds);
}

// Wants exactly the given status, so 200 fails where 204 is expected. At most 8192 characters of
// the response go to the log.
bool ClsHttp::lastStatusIs(int status, LogBase& log) const {
  if (m_lastResult.response.statusCode == status) return true;

  log.logDataXTrunc("responseBody", m_lastResponseBody, 8192);
  return log.fail("Unexpected response status.", "responseStatus", m_lastResult.response.statusCode);
}

// Takes the request by reference, since the destructor of a second copy would put the saved fields
// back too early. The status is not compared here; callers that need a certain one ask
// lastStatusIs() afterwards.
std::optional<XString> ClsHttp::s3Text(S3Request&& request, std::string_view verb, MethodFrame& call) {
  const auto url = request.sign(verb);
  return url ? toText(httpRequestStr(verb, *url, call.monitor(), call.log())) : std::nullopt;
}

std::optional<DataBuffer> ClsHttp::s3Download(S3Request&& request, MethodFrame& call) {
  const auto url = request.sign("GET");
  auto body = url ? quickGet(*url, call.monitor(), call.log()) : std::nullopt;
  // With any status but 200 the body is not the object, so it is logged and not returned.
  if (!body || !lastStatusIs(HttpStatus::Ok, call.log())) return std::nullopt;
  return body;
}

// From the file, if there is a path.
bool ClsHttp::s3Upload(S3Request&& request, std::string_view contentType, ByteView bytes,
                       std::string_view path, MethodFrame& call) {
  LogBase& log = call.log();
  // Version 2 sends an MD5 of the content, while version 4 signs a SHA-256 of it.
  const HashId hash = m_aws.signatureVersion == 2 ? HashId::Md5 : HashId::Sha256;
  // A file is read through once for its digest, before anything is sent, and its path is then set
  // as the body. If it changes in between, the content no longer fits the signed digest.
  const auto digest =
      path.empty() ? _qvHash::doHash(bytes, hash) : FileSys::hashFile(hash, path, call.monitor(), log);
  const auto url = digest ? request.sign("PUT", contentType, *digest) : std::nullopt;

  // Used for the first address and, after a redirect, for the second. It reports only whether an
  // exchange took place; the status is checked at the end.
  const auto put = [&](std::string_view to) {
    auto transfer = beginBodyCall("PUT", to, bytes, {contentType}, log);
    if (!transfer) return false;

    // Replaces the empty bytes the call was begun with.
    if (!path.empty()) transfer->request->data.setBodyFile(path);
    transfer->request->explicitContentType = true;
    transfer = fullRequest(std::move(transfer), call.monitor(), log);
    if (transfer) takeText(*transfer, log);
    return transfer.has_value();
  };
  // A redirect is handled by hand below, so that the upload is sent again as a PUT with its body.
  // The request's destructor restores the setting.
  m_control.followRedirects = false;
  if (!url || !put(*url)) return false;

  // A new bucket answers from a temporary address, which takes the same signature.
  const std::string moved = m_lastResult.finalRedirectUrl;
  // The new address was copied because the second put() replaces the last result. Only status 307
  // together with an address counts as a move.
  const bool isMoved = m_lastResult.response.statusCode == HttpStatus::TemporaryRedirect && !moved.empty();
  // If TLS is wanted, a move to a plain address is not followed. The status then remains 307, and
  // the check below fails the upload. If TLS is not wanted, either kind of address is followed.
  if (isMoved && (crackUrl(moved).tls || !m_s3Ssl) && !put(moved)) return false;
  return lastStatusIs(HttpStatus::Ok, log);
}

bool ClsHttp::S3_CreateBucket(const XString& bucket, ProgressEvent* events) {
  MethodFrame call{*this, "S3_CreateBucket", events};
  return call.finish(s3Text({*this, call, bucket}, "PUT", call).has_value());
}

bool ClsHttp::S3_DeleteBucket(const XString& bucket, ProgressEvent* events) {
  MethodFrame call{*this, "S3_DeleteBucket", events};
  return call.finish(s3Text({*this, call, bucket}, "DELETE", call) &&
                     lastStatusIs(HttpStatus::NoContent, call.log()));
}

bool ClsHttp::S3_DeleteObject(const XString& bucket, const XString& object, ProgressEvent* events) {
  MethodFrame call{*this, "S3_DeleteObject", events};
  // Without an object name the path would be "/", and the DELETE would be aimed at the bucket
  // itself. A name made only of slashes comes to the same.
  if (trimmedLeft(object, "/").empty()) return call.fail("The object name is empty.");
  return call.finish(s3Text({*this, call, bucket, object}, "DELETE", call) &&
                     lastStatusIs(HttpStatus::NoContent, call.log()));
}

std::optional<XString> ClsHttp::S3_ListBuckets(ProgressEvent* events) {
  MethodFrame call{*this, "S3_ListBuckets", events};
  S3Request request{*this, call, ""};
  // The configured sub-resources do not apply to the list of all buckets, which is asked of the
  // endpoint itself.
  request.subResources.clear();
  return call.finish(s3Text(std::move(request), "GET", call));
}

std::optional<XString> ClsHttp::S3_ListBucketObjects(const XString& bucket, ProgressEvent* events) {
  MethodFrame call{*this, "S3_ListBucketObjects", events};
  // The bucket may bring a query along: "photos?prefix=a&max-keys=10" is split into the bucket
  // "photos" and the parameters "prefix=a&max-keys=10". Without a question mark the whole text is
  // the bucket.
  const TextHalves halves = separateAt(bucket, "?").value_or(TextHalves{bucket, {}});
  S3Request request{*this, call, halves.before};
  request.parameters = halves.after;
  auto listing = s3Text(std::move(request), "GET", call);
  // An error document is text as well, so without the status check it would be returned as a
  // listing.
  if (!listing || !lastStatusIs(HttpStatus::Ok, call.log())) return call.fail();
  return call.finish(std::move(listing));
}

bool ClsHttp::S3_UploadBytes(ByteView data, const XString& contentType, const XString& bucket,
                             const XString& object, ProgressEvent* events) {
  MethodFrame call{*this, "S3_UploadBytes", events};
  return call.finish(s3Upload({*this, call, bucket, object}, contentType, data, {}, call));
}

bool ClsHttp::S3_UploadBd(ClsBinData& binData, const XString& contentType, const XString& bucket,
                          const XString& object, ProgressEvent* events) {
  MethodFrame call{*this, "S3_UploadBd", events};
  return call.finish(s3Upload({*this, call, bucket, object}, contentType, binData.data(), {}, call));
}

bool ClsHttp::S3_UploadString(const XString& text, const XString& charset, const XString& contentType,
                              const XString& bucket, const XString& object, ProgressEvent* events) {
  MethodFrame call{*this, "S3_UploadString", events};
  const auto bytes = bodyText(charset, text, call.log());
  // If the text cannot be converted, no request is built and nothing is sent.
  return call.finish(bytes && s3Upload({*this, call, bucket, object}, contentType, *bytes, {}, call));
}

bool ClsHttp::S3_UploadFile(const XString& path, const XString& contentType, const XString& bucket,
                            const XString& object, ProgressEvent* events) {
  MethodFrame call{*this, "S3_UploadFile", events};
  // s3Upload() takes an empty path to mean that the bytes are the content, so without this check
  // an empty object would be uploaded.
  if (path.isEmpty()) return call.fail("The local file path is empty.");
  return call.finish(s3Upload({*this, call, bucket, object}, contentType, {}, path, call));
}

std::optional<DataBuffer> ClsHttp::S3_DownloadBytes(const XString& bucket, const XString& object,
                                                    ProgressEvent* events) {
  MethodFrame call{*this, "S3_DownloadBytes", events};
  return call.finish(s3Download({*this, call, bucket, object}, call));
}

bool ClsHttp::S3_DownloadBd(const XString& bucket, const XString& object, ClsBinData& binData,
                            ProgressEvent* events) {
  MethodFrame call{*this, "S3_DownloadBd", events};
  auto body = s3Download({*this, call, bucket, object}, call);
  // After a failed download the caller's object is emptied, so that its old bytes are not taken
  // for the S3 object.
  binData.data() = body ? std::move(*body) : DataBuffer{};
  return call.finish(body.has_value());
}

std::optional<XString> ClsHttp::S3_DownloadString(const XString& bucket, const XString& object,
                                                  const XString& charset, ProgressEvent* events) {
  MethodFrame call{*this, "S3_DownloadString", events};
  const auto body = s3Download({*this, call, bucket, object}, call);
  if (!body) return call.fail();
  std::optional<XString> text = bodyTextInCallersCharset(*body, charset.getUtf8(), call.log());
  if (!text) return call.fail("Failed to convert the downloaded bytes from the charset.");
  return call.finish(std::move(text));
}

bool ClsHttp::S3_DownloadFile(const XString& bucket, const XString& object, const XString& path,
                              ProgressEvent* events) {
  MethodFrame call{*this, "S3_DownloadFile", events};
  // Kept in a variable because the signed fields must stay in place until the download is over.
  S3Request request{*this, call, bucket, object};
  const auto url = request.sign("GET");
  if (!url || !downloadToFile(*url, path, DownloadFile::Mode::Replace, call.monitor(), call.log()))
    return call.fail("S3 download directly to local file failed.");
  return call.finish(lastStatusIs(HttpStatus::Ok, call.log()));
}

int ClsHttp::S3_FileExists(const XString& bucket, const XString& object, ProgressEvent* events) {
  MethodFrame call{*this, "S3_FileExists", events};
  // The outcome of the call is recorded but not returned; the answer comes from the status, as a
  // 404 is an answer too.
  call.finish(s3Text({*this, call, bucket, object}, "HEAD", call));
  // No status means that no response came, so whether the object exists is unknown: -1. After
  // that, a 404 gives 0 and a 200 gives 1.
  if (m_lastResult.response.statusCode == 0) return -1;
  return m_lastResult.response.isError() ? 0 : 1;
}

Ref<ClsHttpResponse> ClsHttp::S3_DeleteMultipleObjects(const XString& bucket, ClsStringArray& objects,
                                                       ProgressEvent* events) {
  MethodFrame call{*this, "S3_DeleteMultipleObjects", events};
  const TreeNodeRef root = TreeNode::createRoot("Delete");
  // In quiet mode the service lists only the objects it failed to delete.
  root->appendNewChild("Quiet", "true");
  for (const std::string_view entry : objects.strings()) {
    TreeNode& object = root->appendNewChild("Object");
    // The key ends at the first semicolon of the entry.
    object.appendNewChild("Key", getBefore(entry, ";"));
    // The search starts after the key, so the same words inside a key are not taken for a version.
    // The entry a.txt; VersionId="3" gives the key a.txt and the version 3, without the quotes.
    const auto version =
        separateAt(std::string_view{entry}.substr(getBefore(entry, ";").size()), "VersionId=");
    if (version && !version->after.empty()) object.appendNewChild("VersionId", trimmed(version->after, "\""));
  }

  constexpr std::string_view contentType = "application/xml";
  const std::string xml = createXml(*root);
  // A view into xml, which must therefore outlive the request.
  const ByteView body = asBytes(xml);
  S3Request request{*this, call, bucket};
  request.subResources = "delete";
  // This operation needs the MD5 of its body in version 4 too, where sign() does not fill it in
  // from the digest.
  request.contentMd5 = ContentCoding::encodeBase64(md5(body));
  const auto url = request.sign("POST", contentType, m_aws.signatureVersion == 2 ? md5(body) : sha256(body));

  auto transfer =
      url ? binaryRequest("POST", *url, body, {contentType}, call.monitor(), call.log()) : std::nullopt;
  if (transfer) takeText(*transfer, call.log());
  return call.finish(toResponse(std::move(transfer)));
}

// A bucket with a dot would not match the service's certificate as part of a host name.
UrlObject ClsHttp::s3PresignedPlace(std::string_view bucket, std::string_view path) const {
  // The bucket "photos" goes into the host and leaves the path "/a.txt", while "my.photos" goes
  // into the path as "/my.photos/a.txt" with the endpoint alone as host. Only the host form is put
  // in lower case.
  const bool isInPath = containsChar(bucket, '.');
  UrlObject place;
  place.host = (isInPath ? "" : toLowerAscii(bucket) + '.') + m_awsEndpoint.getUtf8();
  place.path = (isInPath ? '/' + std::string{bucket} : "") + '/' + std::string{path};
  return place;
}

std::string ClsHttp::s3_GenerateUrlV4(std::string_view verb, bool useHttps, std::string_view bucket,
                                      std::string_view path, int seconds, std::string_view service,
                                      LogBase& log) const {
  // A copy, so the service name given for this URL does not change the object's own settings.
  _qvAwsS3 aws = m_aws;
  aws.serviceName = service;
  // The leading slashes are removed because s3PresignedPlace() puts in its own.
  const UrlObject place = s3PresignedPlace(bucket, trimmedLeft(path, "/"));
  const std::string encodedPath = canonicalizePath(place.path, "s3");
  // One time serves the credential scope, the date parameter and the signature; read separately,
  // they could disagree.
  const std::string time = _qvDateParser::generateIso8601Basic(QuorvanSysTime::getCurrentGmt());
  // The canonical form wants the parameters sorted by name, and here they are written in that
  // order already. A new one has to go in its sorted place.
  const std::string query = "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=" +
                            awsUriEncode(aws.accessKey.getUtf8() + '/' + aws.credentialScope(time)) +
                            "&X-Amz-Date=" + time + "&X-Amz-Expires=" + std::to_string(seconds) +
                            "&X-Amz-SignedHeaders=host";

  // The host is the only signed header, followed by a blank line and the list of signed names. The
  // payload is marked as unsigned because the URL is made before any content is known.
  const std::string canonical = std::string{trimmed(verb)} + '\n' + encodedPath + '\n' + query +
                                "\nhost:" + place.host + "\n\nhost\nUNSIGNED-PAYLOAD";
  // The signature is appended last, since the query that was signed cannot contain it.
  return (useHttps ? "https://" : "http://") + place.host + encodedPath + '?' + query +
         "&X-Amz-Signature=" + aws.signV4(canonical, time, log);
}

// Signs by version 2 whatever version is configured. The expiry is a moment in Unix seconds, while
// the version 4 methods take a number of seconds from now.
std::optional<XString> ClsHttp::S3_GenerateUrl(const XString& bucket, const XString& path,
                                               ClsDateTime& expiry) {
  MethodFrame call{*this, "S3_GenerateUrl"};
  if (m_aws.accessKey.isEmpty() || m_aws.secretKey.isEmpty())
    return call.fail("AwsAccessKey and AwsSecretKey properties must be set.");

  const std::string name = toLowerAscii(bucket);
  // The percent sign is kept, so a path that is already encoded is not encoded twice: "a b%20c"
  // becomes "a+b%20c". Slashes stay as separators.
  const std::string key = percentEncode(path, ByteSet::alnumAnd("-._~/%+"), SpaceAs::Plus);
  const std::string expires = std::to_string(expiry.getSysTime().toUnixTime64());
  // The two empty lines after GET stand for the MD5 and the content type, which a plain download
  // does not have. The bucket is always in the signed path, even when the URL has it in the host.
  const std::string signature = m_aws.signV2("GET\n\n\n" + expires + "\n/" + name + '/' + key);
  const UrlObject place = s3PresignedPlace(name, key);
  // A base64 signature can contain plus, slash and equals signs, which would be misread in a
  // query, so it is percent-encoded.
  return "https://" + place.host + place.path + "?AWSAccessKeyId=" + m_aws.accessKey.getUtf8() +
         "&Expires=" + expires + "&Signature=" + percentEncodeUnreserved(signature);
}

std::optional<XString> ClsHttp::S3_GenPresignedUrl(const XString& verb, bool useHttps, const XString& bucket,
                                                   const XString& path, int seconds, const XString& service) {
  MethodFrame call{*this, "S3_GenPresignedUrl"};
  return s3_GenerateUrlV4(verb, useHttps, bucket, path, seconds, service, call.log());
}

// Does the same as S3_GenPresignedUrl() with the verb fixed to GET, so the URL is good for
// downloading only.
std::optional<XString> ClsHttp::S3_GenerateUrlV4(bool useHttps, const XString& bucket, const XString& path,
                                                 int seconds, const XString& service) {
  MethodFrame call{*this, "S3_GenerateUrlV4"};
  return s3_GenerateUrlV4("GET", useHttps, bucket, path, seconds, service, call.log());
}

}  // namespace quorvan
