/*
 * Reads what an SSH server says at the start of a connection and in answer to a login. The
 * identification comes line by line from the endpoint, under limits on size, count and time. The
 * other parsers take a whole payload, skip its message number and read on without checking each
 * field, because a failed reader stays failed and one test at the end is enough. An info request
 * can then be searched for a password change or turned into XML.
 */
#include "net/ssh/server_replies.h"

#include <algorithm>
#include <iterator>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/split.h"
#include "core/xml_text.h"
#include "net/socket/answer_deadline.h"
#include "net/socket/tls_endpoint.h"

namespace quorvan {
namespace {

constexpr size_t maxLineSize = 8192;
constexpr int maxLinesBeforeVersion = 1024;
// Bounds the prompts that a server can make the client store.
constexpr uint32_t maxPrompts = 256;

Failure failForFtpServer(std::string_view greeting, LogBase& log) {
  log.logError("Not an SSH server.");
  log.logData("received", greeting);
  log.logError("You are trying to connect to an FTP server.");
  log.logError("An FTP server expects to communicate using the FTP protocol.");
  log.logError("However, this is trying to establish a connection to an SSH server using the SSH protocol.");
  log.logError(
      "(The SFTP protocol is the Secure File Transfer over SSH, whereas FTPS is the FTP protocol over "
      "SSL/TLS)");
  return log.fail("You should instead use Quorvan FTP2 to connect to an FTP server.");
}

// XML has no form for the other control characters, and a NUL would end the text early for the caller.
bool isXmlChar(char c) {
  // The cast matters where char is signed: bytes of UTF-8 from 0x80 up would be negative and be
  // dropped.
  return static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r';
}

void appendLine(std::string& xml, const std::string& tag, std::string_view attribute,
                std::string_view content) {
  std::string escaped;
  // Control characters go before the escaping, which works on this copy and leaves the caller's
  // text as it is.
  std::ranges::copy_if(content, std::back_inserter(escaped), isXmlChar);
  encodeXmlSpecial(escaped);
  xml += "\t<" + tag + std::string{attribute} + '>' + escaped + "</" + tag + ">\r\n";
}

}  // namespace

std::optional<std::string> readServerIdentification(TlsEndpoint& endpoint, uint32_t timeoutMs,
                                                    SocketParams& sp, LogBase& log) {
  // Each wait has the idle timeout, and the lines up to the version as a whole their own time, so that a
  // server that trickles them a byte before each time-out ends too.
  AnswerDeadline deadline{timeoutMs, sp};
  uint64_t total = 0;
  for (int count = 0; count <= maxLinesBeforeVersion; ++count) {
    // Reports the bytes of the earlier lines before each wait, so the time allowed can depend on
    // how much has come.
    deadline.received(total);
    const std::optional<std::string> received = endpoint.readUntilLf(maxLineSize, timeoutMs, sp, log);
    if (!received) {
      // Tells a server that was too slow from a read that failed for another reason.
      if (deadline.hasPassed()) {
        log.logError(
            "The SSH server's identification came too slowly: slower than 64 KiB per idle timeout after two "
            "of them.");
        log.logDataLong("idleTimeoutMs", timeoutMs);
      }
      log.logError("Failed to read initial server version string");
      return log.fail(
          "Hint: One possible cause for this error is if the SSH/SFTP server has banned (or temporarily "
          "banned) your IP address.  Perhaps a login failed too many times in a brief time period.");
    }

    const std::string_view line = trimmedRight(*received, lineBreakChars);
    // 220 is the FTP code for a ready service. In a greeting of several lines the earlier ones
    // begin with "220-" and are passed over, until the last one has the space.
    if (line.starts_with("220 ")) return failForFtpServer(line, log);

    log.logData("initialDataFromSshServer", line);
    // Copied, because the line is a view into the text received in this round.
    if (line.starts_with("SSH-")) return std::string{line};
    total += received->size();
  }
  return log.fail("The server sent too many lines before its version.");
}

std::optional<SshAuthFailureReply> SshAuthFailureReply::parse(ByteView payload) {
  ByteReader in = ByteReader::at(payload, 1);
  SshAuthFailureReply reply;
  reply.methods = SshMessage::parseString(in);
  reply.isPartialSuccess = SshMessage::parseBool(in);
  if (!in.ok()) return std::nullopt;
  return reply;
}

bool SshAuthFailureReply::allows(std::string_view method) const {
  // Whole names are compared, so "password" is not found in a list that has just "password-x".
  return std::ranges::any_of(split(methods, ','), [&](auto name) { return equalsIgnoreCase(name, method); });
}

// Each extension takes at least 8 bytes, so that the count cannot make the loop outlast the payload.
std::optional<SshExtInfo> SshExtInfo::parse(ByteView payload) {
  ByteReader in = ByteReader::at(payload, 1);
  SshExtInfo info;
  for (uint32_t count = in.u32(); in.ok() && count > 0; --count) {
    const std::string_view name = SshMessage::parseString(in);
    const std::string_view value = SshMessage::parseString(in);
    // The test of the reader keeps out a value that was cut short. If the name comes twice, the
    // later value counts.
    if (in.ok() && name == "server-sig-algs") info.serverSigAlgs = value;
  }
  if (!in.ok()) return std::nullopt;
  return info;
}

std::optional<SshInfoRequest> SshInfoRequest::parse(ByteView payload, LogBase& log) {
  ByteReader in = ByteReader::at(payload, 1);
  // Braces evaluate their parts from left to right, so the name is read before the instruction.
  // Parentheses would not promise that order. The same holds for text and echo below.
  SshInfoRequest request{SshMessage::parseString(in), SshMessage::parseString(in)};
  in.prefixed32();  // the language

  const uint32_t count = in.u32();
  // Fails before the first prompt is read, so a huge count stores nothing.
  if (count > maxPrompts) in.fail();
  while (in.ok() && request.prompts.size() < count) {
    request.prompts.push_back({SshMessage::parseString(in), SshMessage::parseBool(in)});
  }

  if (!in.ok()) return log.fail("Error parsing userauth info request");
  return request;
}

bool SshInfoRequest::asksForPasswordChange() const {
  // Goes by wording alone: an instruction such as "Your password has expired" is enough, whatever
  // the prompts say.
  return containsSubstringNoCase(instruction, "expired") ||
         containsSubstringNoCase(instruction, "new password") ||
         std::ranges::any_of(prompts, [](const Prompt& prompt) {
           return containsSubstringNoCase(prompt.text, "Password change requested") ||
                  containsSubstringNoCase(prompt.text, "new password");
         });
}

std::string SshInfoRequest::toXml() const {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n";
  xml += "<infoRequest numPrompts=\"" + std::to_string(prompts.size()) + "\">\r\n";
  appendLine(xml, "name", {}, name);
  appendLine(xml, "instruction", {}, instruction);
  // Prompts count from 1, so a single hidden one becomes an element named prompt1 whose echo
  // attribute is 0.
  for (size_t number = 1; const auto& [text, echo] : prompts) {
    appendLine(xml, "prompt" + std::to_string(number++), echo ? " echo=\"1\"" : " echo=\"0\"", text);
  }
  return xml + "</infoRequest>\r\n";
}

bool asksForNewPassword(std::string_view prompt) {
  // A prompt that names both passwords is taken as asking for the old one.
  return containsSubstringNoCase(prompt, "new password") && !containsSubstringNoCase(prompt, "old password");
}

}  // namespace quorvan
