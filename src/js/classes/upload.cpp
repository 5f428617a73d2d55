#include "js/frame/module.h"
#include "net/http/cls_upload.h"

namespace quorvan::js {

void defineUpload(Module& module) {
  using C = ClsUpload;
  module.eventClass<C>("Upload")
      .logProperties()
      .abortCurrent()
      .heartbeatMs()
      .percentDoneScale()
      .property("BandwidthThrottleUp", &C::get_BandwidthThrottleUp, &C::put_BandwidthThrottleUp)
      .property("ChunkSize", &C::get_ChunkSize, &C::put_ChunkSize)
      .property("ClientIpAddress", &C::get_ClientIpAddress, &C::put_ClientIpAddress)
      .property("Expect100Continue", &C::get_Expect100Continue, &C::put_Expect100Continue)
      .property("Hostname", &C::get_Hostname, &C::put_Hostname)
      .property("IdleTimeoutMs", &C::get_IdleTimeoutMs, &C::put_IdleTimeoutMs)
      .property("Login", &C::get_Login, &C::put_Login)
      .property("NumBytesSent", &C::get_NumBytesSent)
      .property("Password", &C::get_Password, &C::put_Password)
      .property("Path", &C::get_Path, &C::put_Path)
      .property("PercentUploaded", &C::get_PercentUploaded)
      .property("Port", &C::get_Port, &C::put_Port)
      .property("PreferIpv6", &C::get_PreferIpv6, &C::put_PreferIpv6)
      .property("ProxyDomain", &C::get_ProxyDomain, &C::put_ProxyDomain)
      .property("ProxyLogin", &C::get_ProxyLogin, &C::put_ProxyLogin)
      .property("ProxyPassword", &C::get_ProxyPassword, &C::put_ProxyPassword)
      .property("ProxyPort", &C::get_ProxyPort, &C::put_ProxyPort)
      .property("ResponseBody", &C::get_ResponseBody)
      .property("ResponseBodyStr", &C::get_ResponseBodyStr)
      .property("ResponseHeader", &C::get_ResponseHeader)
      .property("ResponseStatus", &C::get_ResponseStatus)
      .property("Ssl", &C::get_Ssl, &C::put_Ssl)
      .property("SslAllowedCiphers", &C::get_SslAllowedCiphers, &C::put_SslAllowedCiphers)
      .property("SslProtocol", &C::get_SslProtocol, &C::put_SslProtocol)
      .property("TlsPinSet", &C::get_TlsPinSet, &C::put_TlsPinSet)
      .property("TotalUploadSize", &C::get_TotalUploadSize)
      .property("UploadInProgress", &C::get_UploadInProgress)
      .property("UploadSuccess", &C::get_UploadSuccess)
      .none("AbortUpload", &C::AbortUpload)
      .none("AddCustomHeader", &C::AddCustomHeader, {"name", "value"})
      .none("AddFileReference", &C::AddFileReference, {"name", "path"})
      .none("AddParam", &C::AddParam, {"name", "value"})
      .status("BeginUpload", &C::BeginUpload)
      .status("BlockingUpload", &C::BlockingUpload, {}, withAsync)
      .none("ClearFileReferences", &C::ClearFileReferences)
      .none("ClearParams", &C::ClearParams)
      .none("SleepMs", &C::SleepMs, {"milliseconds"})
      .bytes("UploadToMemory", &C::UploadToMemory)
      .loadTaskCaller();
}

}  // namespace quorvan::js
