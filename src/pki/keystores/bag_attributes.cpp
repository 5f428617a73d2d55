/*
 * Moves the attributes of a key or certificate between PKCS#12 DER, the text before a PEM block,
 * and single values asked for by name. SafeBagAttributes is the hub: the friendly name, the
 * provider name and the local key id have fields of their own, while the rest sit in
 * otherAttributes as complete DER attributes, one after another. That buffer is split again by
 * attributesOf whenever single entries are needed, so whatever is appended to it must be a whole
 * attribute.
 */
#include "pki/keystores/bag_attributes.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/hex.h"
#include "core/log_base.h"
#include "core/split.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/der_writer.h"
#include "text/codecs/cls_encode.h"

namespace quorvan {
namespace {

constexpr std::string_view friendlyNameOid = "1.2.840.113549.1.9.20";
constexpr std::string_view localKeyIdOid = "1.2.840.113549.1.9.21";
constexpr std::string_view cspNameOid = "1.3.6.1.4.1.311.17.1";
constexpr std::string_view localKeySetOid = "1.3.6.1.4.1.311.17.2";
constexpr std::string_view enhancedKeyUsageOid = "1.3.6.1.4.1.311.17.3.9";
constexpr std::string_view authRootHashOid = "1.3.6.1.4.1.311.17.3.98";

constexpr std::string_view pemHeading = "Bag Attributes";
constexpr std::string_view localKeySetName = "Microsoft Local Key set";
constexpr std::string_view noValues = "<No Values>";

// Converting to decimal is quadratic, and no real identifier comes near this.
constexpr size_t longestShownKeyId = 1024;

// OIDs are compared exactly and names without regard to case. What is not listed passes through
// unchanged, so the result may be a view of the argument.
constexpr std::pair<std::string_view, std::string_view> usageNames[] = {
    {"1.3.6.1.5.5.7.3.1", "serverAuth"},      {"1.3.6.1.5.5.7.3.2", "clientAuth"},
    {"1.3.6.1.5.5.7.3.3", "codeSigning"},     {"1.3.6.1.5.5.7.3.4", "emailProtection"},
    {"1.3.6.1.5.5.7.3.5", "ipsecEndSystem"},  {"1.3.6.1.5.5.7.3.6", "ipsecTunnel"},
    {"1.3.6.1.5.5.7.3.7", "ipsecUser"},       {"1.3.6.1.5.5.7.3.8", "timeStamping"},
    {"1.3.6.1.5.5.7.3.9", "OCSPSigning"},     {"1.3.6.1.4.1.311.10.3.4", "encryptedFileSystem"},
    {"1.3.6.1.5.5.8.2.2", "iKEIntermediate"},
};

// An OID stands for its own name, and the other way round.
std::string_view usageName(std::string_view oid) {
  for (const auto& [known, name] : usageNames) {
    if (known == oid) return name;
  }
  return oid;
}

std::string_view usageOid(std::string_view name) {
  for (const auto& [oid, known] : usageNames) {
    if (equalsIgnoreCase(known, name)) return oid;
  }
  return name;
}

// The encoding is a view into the DER that was read, so those bytes must stay alive and unchanged
// as long as the attribute is used.
struct Attribute {
  ByteView encoding;
  std::string oid;
  AsnReader values;
};

// Stops at the first item that is no attribute.
std::vector<Attribute> attributesOf(AsnReader items) {
  std::vector<Attribute> attributes;
  while (!items.atEnd()) {
    const AsnItem item = items.item();
    AsnReader fields = AsnReader::inside(item);
    // Braced initializers run from left to right, which is what makes the OID be read before the
    // SET behind it.
    Attribute attribute{item.encoding, fields.oid(), fields.set()};
    if (!items.ok() || !fields.ok()) break;
    attributes.push_back(std::move(attribute));
  }
  return attributes;
}

template <class WriteValue>
void writeAttribute(DerWriter& der, std::string_view oid, WriteValue writeValue) {
  // An attribute is a SEQUENCE of its OID and a SET of values, and the callback writes what goes
  // into the SET.
  der.sequence([&] { der.oid(oid).set(writeValue); });
}

// Without bytes the attribute has no value.
bool addOctetsAttribute(SafeBagAttributes& attributes, std::string_view oid, ByteView bytes) {
  DerWriter der;
  writeAttribute(der, oid, [&] {
    if (!bytes.empty()) der.octets(bytes);
  });
  // Appended only when complete, so a name that is no valid OID leaves the buffer as it was.
  // setFromPemLine counts on this to detect unknown names.
  if (der.ok()) attributes.otherAttributes.append(der.bytes());
  return der.ok();
}

void describeEnhancedKeyUsage(AsnReader values, const std::string& jsonPrefix, LogBase& log) {
  // The value is an OCTET STRING that wraps a SEQUENCE of OIDs, so it is opened in two steps.
  AsnReader purposes = values.nested(values.octets()).sequence();
  for (int index = 0; !purposes.atEnd(); ++index) {
    const std::string oid = purposes.oid();
    const std::string path = jsonPrefix + "enhKeyUsage[" + std::to_string(index) + "].";
    log.setLastJsonString(path + "oid", oid);
    log.setLastJsonString(path + "usage", usageName(oid));
  }
}

std::string decimal(ByteView bytes) {
  return _clsEncode{"decimal"}.encode(bytes);
}

std::string spacedHex(ByteView bytes) {
  // The leading space separates the value from the colon in a PEM line: the bytes 01 02 give " 01
  // 02", and no bytes give nothing at all.
  return bytes.empty() ? "" : ' ' + toHexSeparated(bytes, ' ');
}

DataBuffer fromSpacedHex(std::string_view text) {
  std::string digits{text};
  std::erase(digits, ' ');
  return hexDecode(digits);
}

void setFromPemLine(SafeBagAttributes& attributes, std::string_view name, std::string_view value,
                    LogBase& log) {
  if (equalsIgnoreCase(name, "localKeyID")) {
    attributes.localKeyId = fromSpacedHex(value);
  } else if (equalsIgnoreCase(name, "friendlyName")) {
    attributes.friendlyName = value;
  } else if (equalsIgnoreCase(name, "Microsoft CSP Name")) {
    attributes.cspName = value;
  } else if (!addOctetsAttribute(attributes, equalsIgnoreCase(name, localKeySetName) ? localKeySetOid : name,
                                 equalsIgnoreCase(value, noValues) ? DataBuffer{} : fromSpacedHex(value))) {
    log.logError("Unrecognized bag attribute.");
    log.logData("bagAttrName", name);
  }
}

bool namesFriendlyName(std::string_view name) {
  return equalsIgnoreCase(name, "friendlyName") || equalsIgnoreCase(name, "keyContainerName") ||
         equalsIgnoreCase(name, "keyName");
}

bool setEnhancedKeyUsage(SafeBagAttributes& attributes, std::string_view list, LogBase& log) {
  DerWriter purposes;
  purposes.sequence([&] {
    for (const std::string_view name : split(list, ',')) {
      // A known name is replaced by its OID, and an entry that then has no dot is left out:
      // "serverAuth,foo" yields 1.3.6.1.5.5.7.3.1 alone.
      if (const std::string_view oid = usageOid(name); containsChar(oid, '.')) purposes.oid(oid);
    }
  });
  // Tested before the attributes are touched, so an invalid OID changes nothing.
  if (!purposes.ok()) return log.fail("An enhanced key usage is not a valid OID.");

  // The old bytes are moved out first because the loop reads views into them while it refills the
  // emptied buffer. Everything but the former key usage is copied back.
  const DataBuffer before = std::exchange(attributes.otherAttributes, {});
  for (const Attribute& attribute : attributesOf(AsnReader{before})) {
    if (attribute.oid != enhancedKeyUsageOid) attributes.otherAttributes.append(attribute.encoding);
  }
  // A list that is empty or has nothing but commas ends here, with the attribute removed and none
  // added.
  return trimmed(list, ",").empty() || addOctetsAttribute(attributes, enhancedKeyUsageOid, purposes.bytes());
}

}  // namespace

bool hasAnyAttr(const SafeBagAttributes& attributes) {
  return !attributes.friendlyName.empty() || !attributes.localKeyId.empty() || !attributes.cspName.empty() ||
         !attributes.otherAttributes.empty();
}

SafeBagAttributes getSafeBagAttributes(AsnReader set, bool ofCertificate, const std::string& jsonPrefix,
                                       LogBase& log) {
  const auto report = [&](const std::string& name, std::string_view value) {
    log.logData(name, value);
    log.setLastJsonString(jsonPrefix + name, value);
  };

  SafeBagAttributes result;
  int unparsedCount = 0;
  for (Attribute& attribute : attributesOf(std::move(set))) {
    AsnReader& values = attribute.values;
    if (attribute.oid == friendlyNameOid) {
      // A value that is not a BMPString counts as an empty name. If the attribute occurs more than
      // once, the names are joined.
      const std::string name = values.nextIs(Tag::BmpString) ? values.text() : "";
      result.friendlyName += name;
      // The same field is reported under two names, depending on what it belongs to.
      // getSafeBagAttribute accepts both.
      report(ofCertificate ? "friendlyName" : "keyContainerName", name);
    } else if (attribute.oid == cspNameOid) {
      const std::string name = values.nextIs(Tag::BmpString) ? values.text() : "";
      result.cspName += name;
      report("msStorageProvider", name);
    } else if (attribute.oid == localKeyIdOid) {
      const ByteView id = values.octets();
      result.localKeyId.append(id);
      // A longer id is still stored in full and just not reported.
      if (id.size() <= longestShownKeyId) report("localKeyId", decimal(id));
    } else {
      // Kept before it is looked at, so that even the attributes described below are written back
      // byte for byte.
      result.otherAttributes.append(attribute.encoding);
      if (attribute.oid == authRootHashOid) {
        report("authRootSha256Hash", toHex(values.octets()));
      } else if (attribute.oid == enhancedKeyUsageOid) {
        describeEnhancedKeyUsage(values, jsonPrefix, log);
      } else {
        log.logData("safeBagOid", attribute.oid);
        // The index counts just the attributes that end up here, so the entries run from 0 without
        // gaps.
        log.setLastJsonString(jsonPrefix + "unparsedOid[" + std::to_string(unparsedCount++) + ']',
                              attribute.oid);
      }
    }
  }
  return result;
}

void addSafeBagAttrsToAsn(const SafeBagAttributes& attributes, DerWriter& der) {
  // Empty fields are left out, and with no attributes at all an empty SET is written.
  der.set([&] {
    if (!attributes.friendlyName.empty()) {
      writeAttribute(der, friendlyNameOid, [&] { der.text(Tag::BmpString, attributes.friendlyName); });
    }
    if (!attributes.cspName.empty()) {
      writeAttribute(der, cspNameOid, [&] { der.text(Tag::BmpString, attributes.cspName); });
    }
    if (!attributes.localKeyId.empty()) {
      writeAttribute(der, localKeyIdOid, [&] { der.octets(attributes.localKeyId.view()); });
    }
    // These are already complete attributes, so they go in without further wrapping.
    der.raw(attributes.otherAttributes);
  });
}

std::string exportPemBagAttributes(const SafeBagAttributes& attributes) {
  std::string lines;
  const auto addLine = [&](std::string_view name, std::string value) {
    // A line break in a name from a file could start a PEM block of its own.
    std::replace_if(
        value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    lines.append("    ").append(name).append(":").append(value).append("\r\n");
  };

  if (!attributes.localKeyId.empty()) addLine("localKeyID", spacedHex(attributes.localKeyId));
  if (!attributes.friendlyName.empty())
    addLine("friendlyName", ' ' + std::string{trimmed(attributes.friendlyName)});
  for (Attribute& attribute : attributesOf(AsnReader{attributes.otherAttributes})) {
    // Shows the content bytes of the first value, without its tag and length. An empty SET is
    // shown as "<No Values>", which parsePemBagAttributes turns back into an empty SET.
    addLine(
        attribute.oid == localKeySetOid ? localKeySetName : attribute.oid,
        attribute.values.atEnd() ? ' ' + std::string{noValues} : spacedHex(attribute.values.item().content));
  }
  return lines.empty() ? "" : std::string{pemHeading} + "\r\n" + lines;
}

SafeBagAttributes parsePemBagAttributes(std::string_view preamble, LogBase& log) {
  SafeBagAttributes attributes;
  const size_t start = preamble.find(pemHeading);
  if (start == preamble.npos) return attributes;

  const TextPieces lines = splitAndTrim(preamble.substr(start), '\n');
  // The first piece is the heading itself. It is there for certain, as the text was cut at the
  // place where the heading was found.
  for (const std::string_view line : std::span{lines}.subspan(1)) {
    // OpenSSL writes these lines after the bag attributes. Reading on would take "Key Attributes:
    // <No Attributes>" for an attribute, as it has a colon too.
    if (beginsWithIgnoreCase(line, "Key Attributes") || line.starts_with("subject=") ||
        line.starts_with("issuer="))
      break;

    // Split at the first colon, so that a value may contain more of them: "friendlyName: a:b"
    // gives "a:b".
    const size_t colon = line.find(':');
    if (colon != line.npos)
      setFromPemLine(attributes, trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)), log);
  }
  return attributes;
}

std::optional<std::string> getSafeBagAttribute(const SafeBagAttributes& attributes, std::string_view name) {
  // The two names are returned even when empty, whereas a missing local key id gives no value.
  if (namesFriendlyName(name)) return attributes.friendlyName;
  if (equalsIgnoreCase(name, "storageProvider") || equalsIgnoreCase(name, "msStorageProvider"))
    return attributes.cspName;
  if (equalsIgnoreCase(name, "localKeyId") && !attributes.localKeyId.empty())
    return decimal(attributes.localKeyId);
  return std::nullopt;
}

bool setSafeBagAttribute(SafeBagAttributes& attributes, std::string_view name, std::string_view value,
                         std::string_view encoding, LogBase& log) {
  if (equalsIgnoreCase(name, "enhancedKeyUsage")) return setEnhancedKeyUsage(attributes, value, log);

  if (namesFriendlyName(name)) {
    attributes.friendlyName = value;
  } else if (equalsIgnoreCase(name, "storageProvider")) {
    attributes.cspName = value;
  } else if (equalsIgnoreCase(name, "localKeyId")) {
    // An empty value clears the id without being decoded. The encoding matters for this attribute
    // alone, and the old id stays if decoding fails.
    std::optional<DataBuffer> id = value.empty() ? DataBuffer{} : _clsEncode{encoding}.decode(value, log);
    if (!id) return log.fail("Invalid data for the given encoding");
    attributes.localKeyId = std::move(*id);
  } else {
    return log.fail("Unrecognized bag attribute.", "bagAttrName", name);
  }
  return true;
}

}  // namespace quorvan
