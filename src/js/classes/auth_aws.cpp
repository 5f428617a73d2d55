/*
 * Registers the JavaScript class AuthAws, which holds the settings that a `Rest` object signs with
 * and can also make presigned URLs by itself. The settings fall into two groups by signature
 * version: PrecomputedSha256 serves version 4, while PrecomputedMd5 and CanonicalizedResourceV2
 * serve version 2.
 */
#include "auth/cls_auth_aws.h"
#include "js/frame/module.h"

namespace quorvan::js {

// Region and ServiceName are not fixed once set: connecting to an amazonaws.com host can correct
// them, so a script may read back another value than it wrote.
void defineAuthAws(Module& module) {
  using C = ClsAuthAws;
  // SignatureVersion is normalised: 1 becomes 2, and 3 becomes 4. A precomputed hash replaces
  // hashing, so it must belong to the very body being sent. GenPresignedUrl signs with version 4
  // whatever SignatureVersion says, and takes its service from `awsService`, not from ServiceName.
  module.plainClass<C>("AuthAws")
      .talksToServer()
      .doc(
          "AWS credentials for a `Rest` object, which signs each request with them (signature version 4, or "
          "2), and presigned URLs. Neither the secret nor a signature is logged.")
      .logProperties()
      .property("AccessKey", &C::get_AccessKey, &C::put_AccessKey)
      .doc("The access key id.")
      .property("SecretKey", &C::get_SecretKey, &C::put_SecretKey)
      .doc("The secret access key.")
      .property("Region", &C::get_Region, &C::put_Region)
      .doc(
          "The region of the signing scope; \"us-east-1\" by default. Connecting to an amazonaws.com host "
          "that names another region corrects it.")
      .property("ServiceName", &C::get_ServiceName, &C::put_ServiceName)
      .doc(
          "The service of the signing scope, such as \"s3\" or \"sqs\". An amazonaws.com host that begins "
          "with a service's name corrects it; a bucket's host does not.")
      .property("SignatureVersion", &C::get_SignatureVersion, &C::put_SignatureVersion)
      .doc("4, the default, or 2; values up to 2 give 2 and larger ones 4.")
      .property("PrecomputedSha256", &C::get_PrecomputedSha256, &C::put_PrecomputedSha256)
      .doc(
          "The hex SHA-256 of the body, for version 4, in place of hashing it: a stream body of known "
          "length is then sent as it is read.")
      .property("PrecomputedMd5", &C::get_PrecomputedMd5, &C::put_PrecomputedMd5)
      .doc("The Base64 MD5 of the body, for version 2, in place of hashing it.")
      .property("CanonicalizedResourceV2", &C::get_CanonicalizedResourceV2, &C::put_CanonicalizedResourceV2)
      .doc("The resource line of the version 2 string to sign, such as \"/bucket/key\".")
      .text("GenPresignedUrl", &C::GenPresignedUrl,
            {"httpVerb", "useHttps", "domain", "path", "numSecondsValid", "awsService"})
      .doc(
          "A URL that allows `httpVerb` on `path` at `domain` for `numSecondsValid` seconds, signed with "
          "version 4 for `awsService` and `Region`, with an unsigned payload.");
}

}  // namespace quorvan::js
