#include "auth/cls_oauth1.h"
#include "js/frame/module.h"
#include "pki/keys/cls_private_key.h"

namespace quorvan::js {

void defineOAuth1(Module& module) {
  using C = ClsOAuth1;
  module.plainClass<C>("OAuth1")
      .logProperties()
      .uncommonOptions()
      .property("AuthorizationHeader", &C::get_AuthorizationHeader)
      .property("BaseString", &C::get_BaseString)
      .property("ConsumerKey", &C::get_ConsumerKey, &C::put_ConsumerKey)
      .property("ConsumerSecret", &C::get_ConsumerSecret, &C::put_ConsumerSecret)
      .property("EncodedSignature", &C::get_EncodedSignature)
      .property("GeneratedUrl", &C::get_GeneratedUrl)
      .property("HmacKey", &C::get_HmacKey)
      .property("Nonce", &C::get_Nonce, &C::put_Nonce)
      .property("OauthMethod", &C::get_OauthMethod, &C::put_OauthMethod)
      .property("OauthUrl", &C::get_OauthUrl, &C::put_OauthUrl)
      .property("OauthVersion", &C::get_OauthVersion, &C::put_OauthVersion)
      .property("QueryString", &C::get_QueryString)
      .property("Realm", &C::get_Realm, &C::put_Realm)
      .property("Signature", &C::get_Signature)
      .property("SignatureMethod", &C::get_SignatureMethod, &C::put_SignatureMethod)
      .property("Timestamp", &C::get_Timestamp, &C::put_Timestamp)
      .property("Token", &C::get_Token, &C::put_Token)
      .property("TokenSecret", &C::get_TokenSecret, &C::put_TokenSecret)
      .status("AddParam", &C::AddParam, {"name", "value"})
      .status("Generate", &C::Generate)
      .status("GenNonce", &C::GenNonce, {"numBytes"})
      .status("GenTimestamp", &C::GenTimestamp)
      .status("RemoveParam", &C::RemoveParam, {"name"})
      .status("SetRsaKey", &C::SetRsaKey, {"privKey"});
}

}  // namespace quorvan::js
