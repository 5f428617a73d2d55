/*
 * Registers three JavaScript classes for Azure, each by its own function and sharing no state. One
 * holds an account and key for signing storage requests, one builds a shared access signature
 * token from named fields, and one asks a server for a bearer token over a connected socket.
 */
#include "js/frame/module.h"
#include "net/connection/cls_socket.h"
#include "net/rest/cls_auth_azure_ad.h"
#include "net/rest/cls_auth_azure_sas.h"
#include "net/rest/cls_auth_azure_storage.h"

namespace quorvan::js {

// Holds settings only; the signing itself is done by the `Rest` object that is given them.
void defineAuthAzureStorage(Module& module) {
  using C = ClsAuthAzureStorage;
  // Scheme is copied into the Authorization field as written, so its spelling and case matter. A
  // misspelt Service raises no error but is treated as Table.
  module.plainClass<C>("AuthAzureStorage")
      .talksToServer()
      .doc("The account and key with which a `Rest` object signs its requests to Azure Storage.")
      .logProperties()
      .property("Account", &C::get_Account, &C::put_Account)
      .doc("The storage account's name.")
      .property("AccessKey", &C::get_AccessKey, &C::put_AccessKey)
      .doc("The account's key, in Base64.")
      .property("Scheme", &C::get_Scheme, &C::put_Scheme)
      .doc("\"SharedKey\" or \"SharedKeyLite\"; it begins the Authorization field as it is written.")
      .property("Service", &C::get_Service, &C::put_Service)
      .doc("\"Blob\", \"Queue\", \"File\" or \"Table\"; any other value counts as Table.")
      .property("XMsVersion", &C::get_XMsVersion, &C::put_XMsVersion)
      .doc("The x-ms-version field; \"2014-02-14\" by default, and none when empty.");
}

// StringToSign fixes the order of the signed lines, while the order of the SetTokenParam calls
// fixes the order within the token. The two are independent.
void defineAuthAzureSAS(Module& module) {
  using C = ClsAuthAzureSAS;
  // The arguments wrapped in `kept` are values that GenerateToken uses after the setting call has
  // returned. Clear drops those fields but not AccessKey or StringToSign, so one object can make
  // several tokens from the same template.
  module.plainClass<C>("AuthAzureSAS")
      .talksToServer()
      .doc(
          "A shared access signature, signed with HMAC-SHA256 over the lines that `StringToSign` names. "
          "Neither the key nor the signature is logged.")
      .logProperties()
      .property("AccessKey", &C::get_AccessKey, &C::put_AccessKey)
      .doc("The key: Base64, or the text itself when the resourceURI field names a Service Bus host.")
      .property("StringToSign", &C::get_StringToSign, &C::put_StringToSign)
      .doc(
          "The field names, separated by commas, in the order of the lines that are signed; trailing "
          "commas add empty lines.")
      .status("SetTokenParam", &C::SetTokenParam, {kept("name"), kept("authParamName"), kept("value")})
      .doc("Sets the field `name`, which the token also carries as `authParamName`. True.")
      .status("SetNonTokenParam", &C::SetNonTokenParam, {kept("name"), kept("value")})
      .doc("Sets the field `name`, which is signed but not carried by the token. True.")
      .none("Clear", &C::Clear)
      .doc("Forgets every field; the key and the template stay.")
      .text("GenerateToken", &C::GenerateToken)
      .doc(
          "The token: each token field in the order it was set, and \"sig=\"; null when the key is "
          "unusable.");
}

// The four settings must be filled before ObtainAccessToken, which then sets the state that
// AccessToken, Valid and NumSecondsRemaining report.
void defineAuthAzureAD(Module& module) {
  using C = ClsAuthAzureAD;
  // Valid speaks of the last request, not of expiry, so a long-lived script must also watch
  // NumSecondsRemaining: with an expires_in of 3600, it gives about 3000 after ten minutes.
  module.eventClass<C>("AuthAzureAD")
      .talksToServer()
      .doc("An Azure AD access token of the client-credentials grant, for a `Rest` object's bearer token.")
      .logProperties()
      .heartbeatMs()
      .percentDoneScale()
      .loadTaskCaller()
      .property("TenantId", &C::get_TenantId, &C::put_TenantId)
      .doc("The directory (tenant) id.")
      .property("ClientId", &C::get_ClientId, &C::put_ClientId)
      .doc("The application id.")
      .property("ClientSecret", &C::get_ClientSecret, &C::put_ClientSecret)
      .doc("The application's secret; never logged.")
      .property("Resource", &C::get_Resource, &C::put_Resource)
      .doc("The resource for which the token is asked.")
      .property("AccessToken", &C::get_AccessToken, &C::put_AccessToken)
      .doc("The token.")
      .property("Valid", &C::get_Valid)
      .doc("Whether the last `ObtainAccessToken` got a token.")
      .property("NumSecondsRemaining", &C::get_NumSecondsRemaining)
      .doc("Seconds until the token expires, by the expires_in of the answer; 0 without one.")
      .status("ObtainAccessToken", &C::ObtainAccessToken, {"connection"}, withAsync)
      .doc(
          "Asks the token endpoint over `connection`, a `Socket` connected with TLS to "
          "login.microsoftonline.com. False when a setting is missing or no token came. "
          "An answer that is not UTF-8 JSON text, holds a control character that is not escaped, or is cut "
          "short is no token, and the log names the reason and the offset.");
}

}  // namespace quorvan::js
