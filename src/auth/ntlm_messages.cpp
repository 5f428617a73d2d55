#include "auth/ntlm_messages.h"

#include <algorithm>

#include "auth/ntlm_flags.h"
#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/log_base.h"
#include "text/convert/encoding_convert.h"

namespace quorvan::ntlm {
namespace {

constexpr std::string_view kSignature = "NTLMSSP";
constexpr size_t kDescriptorSize = 8;
constexpr size_t kMinimumSize = 32;
constexpr size_t kMinimumType3Size = 64;

// Windows 10.0, build 19041, and revision 15 of the protocol. Peers use it only for debugging.
constexpr uint8_t kVersionStructure[] = {10, 0, 0x61, 0x4A, 0, 0, 0, 15};

struct AvPair {
  uint16_t id;
  std::string ServerNames::*name;
};

// In the order in which they are written.
constexpr AvPair kAvPairs[] = {{2, &ServerNames::netBiosDomain},
                               {1, &ServerNames::netBiosComputer},
                               {4, &ServerNames::dnsDomain},
                               {3, &ServerNames::dnsComputer}};
constexpr uint16_t kEndOfAvPairs = 0;

int codePageOf(uint32_t flags, int withoutUnicode) {
  return flags & kUnicode ? codepage::kUtf16Le : withoutUnicode;
}

// A message is a fixed part, in which a descriptor stands for each field of variable length, and then the
// bytes of those fields.
class MessageWriter : public ByteWriter {
public:
  MessageWriter(DataBuffer& message, uint32_t type) : ByteWriter{message}, m_message{message} {
    text(kSignature).u8(0).u32le(type);
  }

  size_t reserveDescriptor() {
    zeros(kDescriptorSize);
    return m_message.size() - kDescriptorSize;
  }

  void versionIfNegotiated(uint32_t flags) {
    if (flags & kVersion) bytes(kVersionStructure);
  }

  void field(size_t descriptor, ByteView value) {
    m_fits &= value.size() <= UINT16_MAX;
    storeLe16(&m_message[descriptor], static_cast<uint16_t>(value.size()));
    storeLe16(&m_message[descriptor + 2], static_cast<uint16_t>(value.size()));
    storeLe32(&m_message[descriptor + 4], static_cast<uint32_t>(m_message.size()));
    bytes(value);
  }

  void optionalField(size_t descriptor, ByteView value) {
    if (!value.empty()) field(descriptor, value);
  }

  // A name goes whole or the message is not written: what remained of it would name another account.
  void textField(size_t descriptor, std::string_view text, int codePage, LogBase& log,
                 bool isOptional = false) {
    const std::optional<DataBuffer> bytes = wholeTextToBytes(text, codePage, log);
    m_isWhole &= bytes.has_value();
    if (bytes && !(isOptional && bytes->empty())) field(descriptor, *bytes);
  }

  std::optional<DataBuffer> finish(LogBase& log) {
    if (!m_isWhole) return log.fail("A name in the NTLM message cannot be sent in its code page.");
    if (!m_fits) return log.fail("A field of the NTLM message is longer than 65535 bytes.");
    return std::move(m_message);
  }

private:
  DataBuffer& m_message;
  bool m_fits = true;
  bool m_isWhole = true;
};

// Reads the fixed part in order, and logs the first fault.
class MessageReader : public ByteReader {
public:
  MessageReader(ByteView message, uint32_t type, size_t minimumSize, LogBase& log)
      : ByteReader{message}, m_message{message}, m_name{"TYPE" + std::to_string(type)}, m_log{log} {
    if (message.size() < minimumSize) refuse(m_name + " message is not long enough.");
    if (!text(kSignature.size() + 1).starts_with(kSignature)) {
      refuse("Expected " + m_name + " message to begin with NTLMSSP.");
    }
    if (u32le() != type) refuse(m_name + " message type not equal to " + std::to_string(type));
  }

  ByteView field(std::string_view what) {
    const uint16_t length = u16le();
    skip(sizeof(uint16_t));
    ByteReader payload = ByteReader::at(m_message, u32le());
    const ByteView value = payload.bytes(length);

    if (!payload.ok()) refuse("Failed to get " + std::string{what} + " from " + m_name + " message.");
    return value;
  }

  // A name read whole or the message refused: what remained of it would name another account.
  std::string nameText(ByteView value, int codePage, std::string_view what) {
    if (!ok()) return {};
    std::optional<std::string> name = wholeBytesToText(value, codePage, m_log);
    if (!name)
      refuse("The " + std::string{what} + " of the " + m_name + " message is not text in its code page.");
    return name.value_or("");
  }

private:
  void refuse(const std::string& reason) {
    if (ok()) m_log.logError(reason);
    fail();
  }

  ByteView m_message;
  std::string m_name;
  LogBase& m_log;
};

}  // namespace

std::optional<DataBuffer> encodeType1(const Type1& message, LogBase& log) {
  DataBuffer bytes;
  MessageWriter out{bytes, 1};
  out.u32le(message.flags);
  const size_t domain = out.reserveDescriptor();
  const size_t workstation = out.reserveDescriptor();
  out.versionIfNegotiated(message.flags);

  out.textField(domain, message.domain, codepage::kAnsi, log, true);
  out.textField(workstation, message.workstation, codepage::kAnsi, log, true);
  return out.finish(log);
}

std::optional<DataBuffer> encodeType2(const Type2& message, LogBase& log) {
  DataBuffer bytes;
  MessageWriter out{bytes, 2};
  const size_t targetName = out.reserveDescriptor();
  out.u32le(message.flags).bytes(message.serverChallenge).u64le(0);
  const size_t targetInfo = out.reserveDescriptor();
  out.versionIfNegotiated(message.flags);

  out.textField(targetName, message.targetName, codePageOf(message.flags, codepage::kAnsi), log, true);
  out.optionalField(targetInfo, message.targetInfo);
  return out.finish(log);
}

std::optional<DataBuffer> encodeType3(const Type3& message, int oemCodePage, LogBase& log) {
  DataBuffer bytes;
  MessageWriter out{bytes, 3};
  const size_t lmResponse = out.reserveDescriptor();
  const size_t ntResponse = out.reserveDescriptor();
  const size_t domain = out.reserveDescriptor();
  const size_t userName = out.reserveDescriptor();
  const size_t workstation = out.reserveDescriptor();
  out.reserveDescriptor();  // No session key is sent.
  out.u32le(message.flags);
  out.versionIfNegotiated(message.flags);

  const int codePage = codePageOf(message.flags, oemCodePage);
  out.textField(domain, message.domain, codePage, log);
  out.textField(userName, message.userName, codePage, log);
  out.textField(workstation, message.workstation, codePage, log);
  out.field(lmResponse, message.responses.lm);
  out.field(ntResponse, message.responses.nt);
  return out.finish(log);
}

std::optional<Type1> decodeType1(ByteView bytes, LogBase& log) {
  MessageReader in{bytes, 1, kMinimumSize, log};
  Type1 message;
  message.flags = in.u32le();
  message.domain = in.nameText(in.field("domain name"), codepage::kAnsi, "domain name");
  message.workstation = in.nameText(in.field("workstation name"), codepage::kAnsi, "workstation name");

  if (!in.ok()) return std::nullopt;
  return message;
}

std::optional<Type2> decodeType2(ByteView bytes, LogBase& log) {
  MessageReader in{bytes, 2, kMinimumSize, log};
  Type2 message;
  const ByteView targetName = in.field("target name");
  message.flags = in.u32le();
  message.targetName = in.nameText(targetName, codePageOf(message.flags, codepage::kAnsi), "target name");
  copyBytes(in.bytes(message.serverChallenge.size()), message.serverChallenge.data());

  // Old servers end the fixed part here, and their target name may follow at once.
  const ByteView rest = in.peekRest();
  const size_t restOfFixedPart = targetName.empty() || targetName.data() < rest.data()
                                     ? rest.size()
                                     : static_cast<size_t>(targetName.data() - rest.data());
  if (restOfFixedPart >= sizeof(uint64_t) + kDescriptorSize) {
    in.skip(sizeof(uint64_t));
    message.targetInfo.append(in.field("target info data"));
  }

  if (!in.ok()) return std::nullopt;
  return message;
}

std::optional<Type3> decodeType3(ByteView bytes, int oemCodePage, LogBase& log) {
  MessageReader in{bytes, 3, kMinimumType3Size, log};
  Type3 message;
  message.responses.lm.append(in.field("LM Challenge Reponse"));
  message.responses.nt.append(in.field("NT Challenge Reponse"));
  const ByteView domain = in.field("Domain Name");
  const ByteView userName = in.field("Username");
  const ByteView workstation = in.field("Workstation name");
  in.field("encrypted random session key");
  message.flags = in.u32le();
  if (!in.ok()) return std::nullopt;

  const int codePage = codePageOf(message.flags, oemCodePage);
  message.domain = in.nameText(domain, codePage, "domain name");
  message.userName = in.nameText(userName, codePage, "user name");
  message.workstation = in.nameText(workstation, codePage, "workstation name");
  if (!in.ok()) return std::nullopt;
  return message;
}

std::optional<DataBuffer> encodeTargetInfo(const ServerNames& names, LogBase& log) {
  DataBuffer targetInfo;
  ByteWriter out{targetInfo};
  for (const auto& [id, name] : kAvPairs) {
    // A value too long for its length also makes the whole field too long for the message.
    const DataBuffer value = textToBytes(names.*name, codepage::kUtf16Le);
    if (!value.empty()) out.u16le(id).u16le(static_cast<uint16_t>(value.size())).bytes(value);
  }
  if (targetInfo.empty()) return targetInfo;

  if (names.netBiosComputer.empty() || names.netBiosDomain.empty()) {
    return log.fail("NetBiosComputerName and NetBiosDomainName must be specified.");
  }
  out.u16le(kEndOfAvPairs).u16le(0);
  return targetInfo;
}

ServerNames decodeTargetInfo(ByteView targetInfo) {
  ServerNames names;
  for (ByteReader in{targetInfo};;) {
    const uint16_t id = in.u16le();
    const ByteView value = in.bytes(in.u16le());
    if (!in.ok() || id == kEndOfAvPairs) return names;

    const AvPair* pair = std::ranges::find(kAvPairs, id, &AvPair::id);
    if (pair != std::end(kAvPairs)) names.*pair->name = bytesToText(value, codepage::kUtf16Le);
  }
}

}  // namespace quorvan::ntlm
