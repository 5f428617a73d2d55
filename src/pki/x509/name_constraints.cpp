/*
 * Checks that the names in a certificate chain stay within the name constraints of the CAs above
 * them. The names of a certificate and the subtrees of a CA are both brought into the same
 * comparable form, Name, and then compared type by type. The chain must run from the end entity at
 * index 0 upwards, because each CA is applied to the certificates at lower indexes. Whatever
 * cannot be read or judged counts against the certificate as soon as a constraint of its type
 * exists.
 */
#include "pki/x509/name_constraints.h"

#include <algorithm>

#include "core/ascii.h"
#include "pki/asn1/asn_reader.h"
#include "pki/x509/x509_oids.h"

namespace quorvan {
namespace {

using Type = GeneralName::Type;

// Names times constraints, for one certificate under one CA.
constexpr size_t maxComparisons = 1 << 20;

// A name or a subtree, prepared for comparing: a directory name is its match key, a URI its host.
struct Name {
  Type type;
  std::string text;
  // False where `text` must not be compared: an empty text left by a failed parse would otherwise,
  // as a base, match every name of its type.
  bool canBeJudged = true;
};

struct Constraints {
  std::vector<Name> permitted;
  std::vector<Name> excluded;
};

Name prepare(const GeneralName& name) {
  const std::string_view text = asText(name.value);
  switch (name.type) {
    case Type::Directory: {
      // The match key allows a subtree test by plain prefix, which isWithin does for directory
      // names.
      const auto parsed = DistinguishedName::loadDer(name.value);
      return {name.type, parsed ? parsed->matchKey() : "", parsed.has_value()};
    }
    case Type::Dns:
    case Type::Email: return {name.type, std::string{trimmedRight(text, ".")}, !containsChar(text, '\0')};
    case Type::Uri:
    case Type::IpAddress: return {name.type, std::string{text}};
    default: return {name.type, "", false};
  }
}

Name hostOfUri(std::string_view uri) {
  const size_t schemeEnd = uri.find("://");
  if (schemeEnd == std::string_view::npos) return {Type::Uri, "", false};

  std::string_view host = uri.substr(schemeEnd + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  host.remove_prefix(host.rfind('@') + 1);
  host = trimmedRight(host.substr(0, host.find(':')), ".");
  return {Type::Uri, std::string{host}, !host.empty() && !host.starts_with('[')};
}

// Keeps ordinary common names out of the host comparison: "Example Root" has a space and no dot,
// so DNS constraints do not apply to it.
bool couldBeHostName(std::string_view text) {
  return containsChar(text, '.') &&
         consistsOf(text, [](char c) { return isAlnum(c) || containsChar("-_.*", c); });
}

// Null means that the alternative names could not be parsed, which obeys treats as a violation and
// not as a certificate without names.
std::optional<std::vector<Name>> namesOf(const Certificate& cert, bool isEndEntity) {
  std::vector<Name> names;
  if (const auto der = cert.getExtensionDer(oids::subjectAltName)) {
    const auto altNames = parseGeneralNames(*der);
    if (!altNames) return std::nullopt;
    for (const GeneralName& name : *altNames) {
      names.push_back(name.type == Type::Uri ? hostOfUri(asText(name.value)) : prepare(name));
    }
  }

  if (!cert.subject().isEmpty()) names.push_back({Type::Directory, cert.subjectMatchKey()});
  // Addresses in the subject are held to the same e-mail constraints as those in the alternative
  // names.
  for (const std::string_view address : cert.subject().getAttributeValues(oids::emailAddress)) {
    names.push_back(prepare({Type::Email, asBytes(address)}));
  }

  // Without a DNS name, the common name is what a host is compared with.
  if (isEndEntity && cert.getSubjectAltNames(Type::Dns).empty()) {
    for (const std::string_view commonName : cert.subject().getAttributeValues(oids::commonName)) {
      if (couldBeHostName(commonName)) names.push_back(prepare({Type::Dns, asBytes(commonName)}));
    }
  }
  return names;
}

std::vector<Name> readSubtrees(AsnReader& in, uint32_t tag) {
  std::vector<Name> subtrees;
  for (auto list = in.optionalContext(tag); list && !list->atEnd();) {
    AsnReader subtree = list->sequence();
    subtrees.push_back(prepare(GeneralName::read(subtree)));

    // The minimum distance must be zero and the maximum absent.
    if (subtree.nextIs(Tag::context(0)) && subtree.integer(Tag::context(0)) != 0) subtree.fail();
    subtree.expectEnd();
  }
  return subtrees;
}

std::optional<Constraints> parseConstraints(ByteView der) {
  AsnReader in = AsnReader{der}.sequence();
  // Braced initializers are evaluated from left to right, so the permitted subtrees [0] are read
  // before the excluded ones [1], as they are encoded. Parentheses around function arguments would
  // not promise that order.
  Constraints constraints{readSubtrees(in, 0), readSubtrees(in, 1)};
  if (!in.done()) return std::nullopt;
  return constraints;
}

// ".example.com" stands for the hosts below that domain, and "example.com" for that one host.
bool matchesHost(std::string_view host, std::string_view base) {
  if (base.empty()) return true;
  return base.starts_with('.') ? endsWithIgnoreCase(host, base) : equalsIgnoreCase(host, base);
}

bool matchesMailbox(std::string_view address, std::string_view base) {
  const size_t localSize = address.rfind('@') + 1;
  const size_t baseLocalSize = base.rfind('@') + 1;
  // A base with a local part names one mailbox, whose local part is compared with case. Without an
  // '@', rfind gives npos and the sum wraps to 0, so the whole base is a host: "example.com" takes
  // any mailbox at that host.
  if (baseLocalSize > 1 && address.substr(0, localSize) != base.substr(0, baseLocalSize)) return false;
  return matchesHost(address.substr(localSize), base.substr(baseLocalSize));
}

// The base is an address followed by its mask.
bool matchesAddress(std::string_view address, std::string_view base) {
  // Four address bytes need eight in the base, and sixteen need 32, so the two IP versions never
  // match each other.
  if (base.size() != 2 * address.size()) return false;
  for (size_t i = 0; i < address.size(); ++i) {
    if ((address[i] ^ base[i]) & base[address.size() + i]) return false;
  }
  return true;
}

bool isWithin(const Name& name, const Name& base) {
  switch (name.type) {
    case Type::Dns: return matchesHost(name.text, base.text) || matchesHost(name.text, '.' + base.text);
    case Type::Email: return matchesMailbox(name.text, base.text);
    case Type::Uri: return matchesHost(name.text, base.text);
    case Type::IpAddress: return matchesAddress(name.text, base.text);
    default: return name.text.starts_with(base.text);
  }
}

// "*.example.com" also stands for an excluded "secret.example.com".
bool wildcardReaches(const Name& name, const Name& base) {
  // Both sides reduce to ".example.com" in that case. Only exclusions use this test, since a
  // wildcard that reaches one permitted host covers others as well.
  const size_t dot = base.text.find('.');
  return name.type == Type::Dns && name.text.starts_with("*.") && dot != std::string::npos &&
         equalsIgnoreCase(std::string_view{name.text}.substr(1), std::string_view{base.text}.substr(dot));
}

// Exclusions come first, so a permitted subtree cannot win back an excluded name. After that, one
// matching permitted subtree is enough, and a type with no permitted subtree at all stays
// unrestricted.
bool isAllowed(const Name& name, const Constraints& constraints) {
  for (const Name& base : constraints.excluded) {
    if (base.type != name.type) continue;
    if (!name.canBeJudged || !base.canBeJudged || isWithin(name, base) || wildcardReaches(name, base))
      return false;
  }

  bool isConstrained = false;
  for (const Name& base : constraints.permitted) {
    if (base.type != name.type) continue;
    if (name.canBeJudged && base.canBeJudged && isWithin(name, base)) return true;
    isConstrained = true;
  }
  return !isConstrained;
}

bool obeys(const Certificate& cert, bool isEndEntity, const Constraints& constraints) {
  const auto names = namesOf(cert, isEndEntity);
  return names &&
         names->size() * (constraints.permitted.size() + constraints.excluded.size()) <= maxComparisons &&
         std::ranges::all_of(*names, [&](const Name& name) { return isAllowed(name, constraints); });
}

}  // namespace

bool checkNameConstraints(const CertList& chain, LogBase& log) {
  for (size_t ca = 1; ca < chain.size(); ++ca) {
    const auto der = chain[ca]->getExtensionDer(oids::nameConstraints);
    if (!der) continue;
    const auto constraints = parseConstraints(*der);
    if (!constraints)
      return log.fail("The name constraints of a CA cannot be read.", "issuerDN", chain[ca]->getSubjectDN());

    for (size_t below = 0; below < ca; ++below) {
      const Certificate& cert = *chain[below];
      const bool isEndEntity = below == 0;
      // Self-issued certificates between the CA and the end entity are exempt, but the end entity
      // is checked even if it is self-issued.
      if ((isEndEntity || !cert.isIssuerSelf()) && !obeys(cert, isEndEntity, *constraints)) {
        return log.fail("A name lies outside the name constraints of a CA.", "subjectDN",
                        cert.getSubjectDN());
      }
    }
  }
  return true;
}

}  // namespace quorvan
