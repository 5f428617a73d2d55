/*
 * Keeps a caller's AWS credentials, fits them to the host in use and makes presigned URLs. signer
 * copies the settings into a _qvAwsS3, which does the signing; matchRegionToHost and
 * matchServiceToHost change the stored settings, so they have to run before signer for a
 * correction to reach the signature. GenPresignedUrl lays out its canonical request itself and
 * shares only the scope and signing steps with the headers.
 */
#include "auth/cls_auth_aws.h"

#include "core/ascii.h"
#include "core/percent_encoding.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "files/time/date_parser.h"
#include "files/time/sys_time.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

// Searched for anywhere in the host, and the first hit ends the search. A new name that contains
// another one has to stand before it. A host with none of these leaves the region as it is.
constexpr std::string_view regions[] = {
    "us-east-1",      "us-east-2",      "us-west-1",     "us-west-2",      "ap-northeast-1",
    "ap-northeast-2", "ap-northeast-3", "ap-south-1",    "ap-southeast-1", "ap-southeast-2",
    "ca-central-1",   "eu-central-1",   "eu-west-1",     "eu-west-2",      "eu-west-3",
    "eu-north-1",     "sa-east-1",      "us-gov-west-1", "cn-north-1",     "cn-northwest-1",
};

// The final dot makes a prefix match a whole label: "kinesis." does not match a host that begins
// with "kinesisanalytics.", so the order of these two does not matter.
constexpr std::string_view servicePrefixes[] = {
    "apigateway.",
    "autoscaling.",
    "appstream.",
    "appstream2.",
    "athena.",
    "awis.",
    "batch.",
    "acm.",
    "clouddirectory.",
    "cloudformation.",
    "cloudhsmv2.",
    "cloudhsm.",
    "cloudsearch.",
    "cloudtrail.",
    "monitoring.",
    "events.",
    "logs.",
    "codebuild.",
    "codecommit.",
    "codedeploy.",
    "codepipeline.",
    "codestar.",
    "cognito-identity.",
    "cognito-sync.",
    "cognito.",
    "config.",
    "datapipeline.",
    "dms.",
    "devicefarm.",
    "directconnect.",
    "ds.",
    "dynamodb.",
    "streams.",
    "ecr.",
    "ecs.",
    "ssm.",
    "elasticbeanstalk-health.",
    "elasticbeanstalk.",
    "ec2.",
    "elasticfilesystem.",
    "elasticloadbalancing.",
    "elasticcloudbalancing.",
    "elastictranscoder.",
    "elasticcache.",
    "es.",
    "elasticmaproduce.",
    "gamelift.",
    "glacier.",
    "glue.",
    "greengrass.",
    "health.",
    "iam.",
    "importexport.",
    "inspector.",
    "iot.",
    "kms.",
    "kinesisanalytics.",
    "firehose.",
    "kinesis.",
    "lambda.",
    "lightsail.",
    "machinelearning.",
    "mturk.",
    "mgh.",
    "mobilityanalytics.",
    "opsworks-cm.",
    "opsworks.",
    "pinpoint.",
    "polly.",
    "quicksight.",
    "redshift.",
    "rekognition.",
    "rds.",
    "route53.",
    "route53domains.",
    "sts.",
    "servicecatalog.",
    "sns.",
    "sqs.",
    "s3.",
    "swf.",
    "sdb.",
    "snowball.",
    "states.",
    "storagegateway.",
    "support.",
    "waf.",
    "workdocs.",
    "workspaces.",
    "xray.",
};

// A bucket's name comes first in a virtual-hosted S3 host, and may look like a service's.
bool isBucketHost(std::string_view host) {
  // The search skips the first label. "logs.s3.amazonaws.com" is a bucket named "logs", while in
  // "s3.amazonaws.com" the service itself comes first and the result is false.
  const TextPieces labels = split(host, '.');
  for (size_t i = 1; i < labels.size(); ++i) {
    if (labels[i] == "s3" || labels[i].starts_with("s3-")) return true;
  }
  return false;
}

}  // namespace

XString ClsAuthAws::read(const XString& field) const {
  // Held until the copy for the caller has been made.
  const CritSecExitor lock{*this};
  return field;
}

void ClsAuthAws::write(XString& field, const XString& text) {
  const CritSecExitor lock{*this};
  field.setFromUtf8(text);
}

// Returns an independent copy, so the caller may change it without touching the stored settings.
// The clock skew keeps its default of 0.
_qvAwsS3 ClsAuthAws::signer() const {
  _qvAwsS3 aws;
  aws.signatureVersion = m_signatureVersion;
  aws.accessKey = m_accessKey;
  aws.secretKey.setFromUtf8(m_secretKey);
  aws.region = m_region;
  aws.serviceName = m_serviceName;
  return aws;
}

void ClsAuthAws::matchRegionToHost(std::string_view host, LogBase& log) {
  const LogContextExitor context{log, "validateAwsRegionConsistency"};
  // Both sides are trimmed and put in lower case, so that blanks or capitals alone do not count as
  // a mismatch.
  std::string region = toLowerAscii(trimmed(m_region));
  if (region.empty()) region = "us-east-1";
  const std::string domain = toLowerAscii(trimmed(host));
  // Such a host ends the check, even if it also names a region.
  if (containsSubstring(domain, "dualstack")) return;

  for (const std::string_view candidate : regions) {
    if (!containsSubstring(domain, candidate)) continue;
    // With the region "us-east-1" and the host "sqs.eu-west-1.amazonaws.com", the stored region
    // becomes "eu-west-1".
    if (candidate != region) {
      log.logError("Inconsistency between AwsAuth.Region and region in domain.");
      log.logData("AwsAuth.Region", region);
      log.logData("domain", domain);
      log.logError("Auto-correcting AwsAuth.Region to match domain.");
      m_region = candidate;
    }
    return;
  }
}

void ClsAuthAws::matchServiceToHost(std::string_view host, LogBase& log) {
  const LogContextExitor context{log, "validateAwsServiceConsistency"};
  const std::string service = toLowerAscii(trimmed(m_serviceName));
  const std::string domain = toLowerAscii(trimmed(host));
  // The host label and the signing name differ for this service, so the table, which uses the
  // label as the name, cannot cover it.
  if (domain.starts_with("email.")) {
    m_serviceName = "ses";
    return;
  }
  // Without this, a bucket named "logs" would turn the service name from "s3" into "logs".
  if (isBucketHost(domain)) return;

  for (const std::string_view prefix : servicePrefixes) {
    if (!domain.starts_with(prefix)) continue;
    // Drops the dot, so "sqs." is compared and stored as "sqs".
    const std::string_view found = prefix.substr(0, prefix.size() - 1);
    if (found != service) {
      log.logError("AwsAuth.ServiceName does not match the service sub-domain of the amazonaws.com host.");
      log.logData("AwsAuth.ServiceName", service);
      log.logData("domain", domain);
      log.logError("Auto-correcting AwsAuth.ServiceName to match domain.");
      m_serviceName = found;
    }
    return;
  }
}

// Signature version 4 in the query; the signature itself is never logged.
std::optional<XString> ClsAuthAws::GenPresignedUrl(const XString& httpVerb, bool useHttps,
                                                   const XString& domain, const XString& path,
                                                   int numSecondsValid, const XString& awsService) {
  MethodFrame call{*this, "GenPresignedUrl"};
  LogBase& log = call.log();
  log.logData("domain", domain);
  log.logData("path", path);
  log.logData("awsService", awsService);

  // Keeping '%' leaves existing escapes alone: "/my dir/a%20b" becomes "my%20dir/a%20b". Leading
  // slashes go because the canonical request and the URL each add one.
  static constexpr ByteSet kept = ByteSet::alnumAnd("-._~/:%");
  const std::string encodedPath = percentEncode(trimmedLeft(path.view(), "/"), kept);
  _qvAwsS3 aws = signer();
  // Applies to this call only, since aws is a copy.
  aws.serviceName = awsService;
  // Read once, because the query, the scope and the signature must all carry the same time.
  const std::string time = _qvDateParser::generateIso8601Basic(QuorvanSysTime::getCurrentGmt());
  const std::string scope = aws.credentialScope(time);
  // The query needs the slashes escaped, while signV4 works with the plain scope.
  std::string scopeEncoded = scope;
  replaceAllOccurrences(scopeEncoded, "/", "%2F");

  // The canonical form wants the parameters sorted by name, and this text is used unchanged for
  // both signing and the URL. A new parameter must go in at its sorted place.
  const std::string query = "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=" + m_accessKey.getUtf8() +
                            "%2F" + scopeEncoded + "&X-Amz-Date=" + time +
                            "&X-Amz-Expires=" + std::to_string(numSecondsValid) + "&X-Amz-SignedHeaders=host";
  // Host is the only signed field, so the request has to be sent with exactly this domain as its
  // Host. The body is not known here, and the fixed last line says that it is not covered.
  const std::string canonical = std::string{trimmed(httpVerb)} + "\n/" + encodedPath + '\n' + query +
                                "\nhost:" + domain.getUtf8() + "\n\nhost\nUNSIGNED-PAYLOAD";
  if (log.isVerbose()) log.logData("canonicalRequest", canonical);
  // signV4 would write its string to sign to a verbose log; this one discards it.
  LogNull quiet;
  // The signature is added last, as it cannot be part of the text that it signs.
  const std::string url = (useHttps ? "https://" : "http://") + domain.getUtf8() + '/' + encodedPath + '?' +
                          query + "&X-Amz-Signature=" + aws.signV4(canonical, time, quiet);
  return call.finish(std::optional<XString>{url});
}

}  // namespace quorvan
