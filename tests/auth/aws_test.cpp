/*
 * Checks AWS request signing, versions 2 and 4, mostly by having botocore sign the same request
 * and comparing the Authorization values. makeSigner supplies a signer with fixed keys, and
 * askBotocore passes the request to a Python script through a temporary file. The signer makes
 * some header values itself, such as the date and the payload hash, so a test signs first and then
 * hands those values to the peer. The remaining tests use known digests, written-out strings and
 * the text of the log.
 */
#include "auth/aws_canonical.h"
#include "auth/aws_s3.h"
#include "core/split.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

using Fields = std::vector<StringPair>;

// 2024-01-05 10:30:00 UTC, the same moment as the HTTP date in the version 2 test.
constexpr int64_t signingTime = 1704450600;
const StringPair host{"Host", "example.com"};

_qvAwsS3 makeSigner(std::string_view service = "s3") {
  _qvAwsS3 signer;
  signer.accessKey = "AKIDEXAMPLE";
  signer.secretKey = "secret/key+1";
  signer.region = "eu-west-2";
  signer.serviceName = service;
  return signer;
}

// The request lines come first, one item per line, then the header fields as name:value. An empty
// path or query still takes up its line, so the peer can go by position. The script's path is
// relative, so the tests have to run from the root of the source tree.
std::string askBotocore(const TextPieces& requestLines, const Fields& fields) {
  std::string text = join(requestLines, "\n") + '\n';
  for (const auto& [name, value] : fields) text += name + ':' + value + '\n';

  const TempFolder folder;
  return runPeer("/usr/bin/python3 tests/auth/aws_peer.py " + folder.write("request", text));
}

TEST(Aws, Version4AgreesWithBotocore) {
  struct Case {
    std::string_view service, path, query;
    Fields fields;
  };
  // The paths mix dot segments, double slashes, finished escapes and stray percent signs, for S3
  // and for other services. In the second query, sorting whole strings would put a-=1 and a1=x
  // before a=b, since '-' and '1' come before '='; sorting by name puts a first.
  const Case cases[] = {
      {"s3", "", "", {}},
      {"s3", "/a b/é:1+2//../x%20y/100%", "a1=x&a=y&a=b&a-=1&acl&&", {}},
      {"s3", "/", "p=50%&q=%zz&r=%2f%7e&s=\"x&t=y\"&u=a=b\\&é=ü+", {}},
      {"s3",
       "/key/",
       "",
       {{"X-Amz-Meta-B", " two   words\there "},
        {"x-amz-meta-a", "2"},
        {"X-AMZ-META-A", "1"},
        {"Content-Type", "text/plain"},
        {"User-Agent", "not signed"}}},
      {"lambda", "/functions/arn%3Aaws:f/a%20b/", "", {}},
      {"execute-api", "//a/./b/../../../c", "x=1", {}},
      {"sqs", "/a/../", "", {}},
  };

  // Taken by value, because the loop adds to the fields while the cases are const.
  for (auto [service, path, query, fields] : cases) {
    fields.push_back(host);
    TestLog log;
    const auto result = makeSigner(service).awsAuthHeaderV4(
        {.verb = "put", .path = path, .query = query, .fields = fields, .unixTime = signingTime}, log);
    ASSERT_TRUE(result);

    // The signer chose these two values, so the peer gets them as header fields; without them it
    // would sign another set of headers.
    fields.push_back({"x-amz-date", result->date});
    fields.push_back({"x-amz-content-sha256", result->payloadHash});
    EXPECT_EQ(result->authorization, askBotocore({service, "PUT", path, query}, fields)) << path << query;
  }
}

TEST(Aws, Version4TimeAndPayload) {
  _qvAwsS3 signer = makeSigner();
  signer.clockSkewSeconds = 60;
  TestLog log;
  const Fields fields{host};
  AwsRequestV4 request{.verb = "PUT", .fields = fields, .body = asBytes("abc"), .unixTime = signingTime};

  const AwsSignatureV4 hashed = signer.awsAuthHeaderV4(request, log).value();
  // 10:30:00 less the 60 seconds of skew.
  EXPECT_EQ(hashed.date, "20240105T102900Z");
  EXPECT_EQ(hashed.payloadHash, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // What an earlier attempt left in the header does not count.
  const Fields stale{host, {"X-Amz-Date", "old"}, {"X-Amz-Content-Sha256", "old"}};
  request.fields = stale;
  // With the body gone, the signature can match only if the given payload hash is used in its
  // place.
  request.body = {};
  request.payloadHash = hashed.payloadHash;
  EXPECT_EQ(signer.awsAuthHeaderV4(request, log).value().authorization, hashed.authorization);

  request.fields = {};
  EXPECT_FALSE(signer.awsAuthHeaderV4(request, log));
  EXPECT_TRUE(log.says("requires the HOST header"));
}

TEST(Aws, Version2AgreesWithBotocore) {
  const std::string date = "Fri, 05 Jan 2024 10:30:00 GMT";
  Fields fields{{"X-Amz-Meta-Z", " last "}, {"x-amz-acl", "private"}, {"x-amz-meta-z", "again"}, host};
  // Captures the fields by reference, so a later call signs what has been added to them since.
  const auto sign = [&](std::string_view givenDate) {
    LogNull log;
    return makeSigner().awsAuthHeaderV2({.verb = "PUT",
                                         .resource = "/bucket/a é?acl",
                                         .fields = fields,
                                         .body = asBytes("abc"),
                                         .contentType = "text/plain",
                                         .date = givenDate},
                                        log);
  };

  const AwsSignatureV2 result = sign(date);
  EXPECT_EQ(result.contentMd5, "kAFQmDzST7DWlj99KOF/cg==");
  // The signer got these three outside the fields; the peer reads them as header lines.
  fields.insert(fields.end(),
                {{"Date", date}, {"Content-Type", "text/plain"}, {"Content-MD5", result.contentMd5}});
  EXPECT_EQ(result.authorization, askBotocore({"v2", "PUT", "/bucket/a%20%C3%A9", "acl"}, fields));

  // Once this field is present, the date argument no longer counts: "overridden" gives the
  // signature that the real date gave.
  fields.push_back({"X-Amz-Date", date});
  EXPECT_EQ(sign("overridden").authorization, result.authorization);
}

TEST(Aws, FormEncodedQuery) {
  // A plus is read as a blank and written as %20, and acl gains its equals sign. %2525 is decoded
  // once to %25 and encoded back; decoding twice would lose a level.
  EXPECT_EQ(buildAwsCanonicalQueryParams("b=a+b%2B&acl&a1=%2525"), "a1=%2525&acl=&b=a%20b%2B");
}

TEST(Aws, VerboseLogHoldsNoSecrets) {
  TestLog log;
  static_cast<LogBase&>(log).setVerbose(true);
  const Fields fields{
      host, {"X-Amz-Security-Token", "hidden"}, {"x-amz-server-side-encryption-customer-key", "hidden"}};

  const std::string v2 = makeSigner().awsAuthHeaderV2({.verb = "GET", .fields = fields}, log).authorization;
  const AwsRequestV4 request{.verb = "GET", .query = "X-Amz-Security-Token=hidden", .fields = fields};
  const std::string v4 = makeSigner().awsAuthHeaderV4(request, log).value().authorization;

  // Shows that the header did reach the log, so the checks below do not pass merely because
  // nothing was written.
  EXPECT_TRUE(log.says("x-amz-security-token:***"));
  const std::string secrets[] = {"hidden", "secret/key", v2.substr(v2.find(':')),
                                 v4.substr(v4.rfind('=') + 1)};
  for (const std::string& secret : secrets) EXPECT_FALSE(log.says(secret)) << secret;
}

}  // namespace
}  // namespace quorvan::test
