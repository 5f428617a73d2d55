#include "transfer/sftp/sftp_server_quirks.h"

#include "core/ascii.h"

namespace quorvan {
namespace {

constexpr uint32_t smallRequest = 7279;

bool isIpSwitch(std::string_view id) {
  return id.starts_with("SSH-2.0-WS_FTP-SSH_8") || id.starts_with("SSH-2.0-WS_FTP-SSH_7");
}

bool isGlobalScape(std::string_view id) {
  return id.starts_with("SSH-2.0-1.8") && id.find("GlobalSCAPE") != std::string_view::npos;
}

// These send less than was asked for in the middle of a file, or a size that the file does not have.
bool givesUnreliableSizes(std::string_view id, bool cozServer) {
  return cozServer || containsSubstringNoCase(id, "SSHD-CORE-1") ||
         containsSubstringNoCase(id, "Cleo VLProxy") ||
         id.find("SSH-2.0-1.82_sshlib GlobalSCAPE") != std::string_view::npos;
}

SftpReadLimits chooseLimits(std::string_view id, bool cozServer) {
  if (cozServer) return {32'755, 3, true, "Using larger max FXP request size (32755) for IBM mainframe."};
  if (isIpSwitch(id))
    return {smallRequest, 3, false, "Using special settings for problematic IPSwitch server..."};
  if (isGlobalScape(id)) {
    return {smallRequest, 3, true, "Using special settings for problematic GlobalSCAPE server..."};
  }
  if (id.starts_with("SSH-2.0-OpenSSH_5.")) return {smallRequest, 12, false, {}};
  return {};
}

}  // namespace

SftpReadLimits sftpReadLimits(std::string_view serverIdentification, bool cozServer) {
  SftpReadLimits limits = chooseLimits(serverIdentification, cozServer);
  limits.readToEnd = limits.readToEnd || givesUnreliableSizes(serverIdentification, cozServer);
  return limits;
}

bool sftpDownloadSkipsAttributes(std::string_view serverIdentification) {
  return isIpSwitch(serverIdentification);
}

bool sftpUploadsTreadLightly(std::string_view serverIdentification) {
  return serverIdentification.find("xlightftpd") != std::string_view::npos ||
         serverIdentification.find("8.1.0.0_openssh Globalscape") != std::string_view::npos;
}

}  // namespace quorvan
