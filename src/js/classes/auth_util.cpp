/*
 * Registers the JavaScript class AuthUtil, whose one method computes a request signature from its
 * arguments alone.
 */
#include "js/frame/module.h"
#include "net/rest/cls_auth_util.h"

namespace quorvan::js {

void defineAuthUtil(Module& module) {
  using C = ClsAuthUtil;
  // The result is JSON text, so a caller must parse it to get the signature, timestamp and
  // correlation id, and must check for null first.
  module.plainClass<C>("AuthUtil")
      .talksToServer()
      .doc("Request signatures that some APIs ask for beside the usual schemes.")
      .logProperties()
      .text("WalmartSignature", &C::WalmartSignature,
            {"requestUrl", "consumerId", "privateKey", "requestMethod"})
      .doc(
          "The Walmart marketplace signature of a request, as the JSON text { \"signature\": ..., "
          "\"timestamp\": ..., \"correlation_id\": ... }: RSA with SHA-256 under the PEM `privateKey`. Null "
          "when the key cannot be used.");
}

}  // namespace quorvan::js
