#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/log_base.h"
#include "core/string_pair.h"
#include "core/xstring.h"

namespace quorvan {

struct AwsRequestV2 {
  std::string_view verb = {};
  std::string_view resource = {};  // "/bucket/key?subresource"
  std::span<const StringPair> fields = {};
  ByteView body = {};
  std::string_view contentMd5 = {};  // Used when no body is given.
  std::string_view contentType = {};
  std::string_view date = {};  // An "x-amz-date" field takes its place.
};

struct AwsSignatureV2 {
  std::string contentMd5;  // To be sent as Content-MD5, unless it is empty.
  std::string authorization;
};

struct AwsRequestV4 {
  std::string_view verb = {};
  std::string_view path = {};   // As in the request line. For S3 it may also be not yet encoded.
  std::string_view query = {};  // Without the '?'. A '+' stands for itself.
  std::span<const StringPair> fields = {};
  ByteView body = {};
  std::string_view payloadHash = {};     // Spares passing the body: for one that was hashed as a stream.
  std::optional<int64_t> unixTime = {};  // The present, unless given.
};

// The request must be sent with all three, in place of any fields of the same names.
struct AwsSignatureV4 {
  std::string date;           // x-amz-date
  std::string payloadHash;    // x-amz-content-sha256
  std::string authorization;  // Authorization
};

// The credentials for an AWS service, and the `Authorization` values made from them. Neither signatures nor
// session tokens are logged.
struct _qvAwsS3 {
  int signatureVersion = 4;  // For the caller, to choose between the two forms.
  XString accessKey;
  XString secretKey = XString::secure();
  XString region = "us-east-1";
  XString serviceName = "s3";

  // How far this machine's clock is ahead of the server's.
  int64_t clockSkewSeconds = 0;

  AwsSignatureV2 awsAuthHeaderV2(const AwsRequestV2& request, LogBase& log) const;

  // Signs Host, which is required, Content-Type, Content-MD5 and every "x-amz-" field.
  std::optional<AwsSignatureV4> awsAuthHeaderV4(const AwsRequestV4& request, LogBase& log) const;

  // The steps that presigned URLs share with the headers. `time` is as in "20240105T103000Z".
  std::string signV2(std::string_view stringToSign) const;
  std::string credentialScope(std::string_view time) const;
  std::string signV4(std::string_view canonicalRequest, std::string_view time, LogBase& log) const;
};

}  // namespace quorvan
