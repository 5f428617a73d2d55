/*
 * Looks identifiers up in the tables of the header: a signature identifier must match whole, while
 * a digest identifier may also match by its fragment, ignoring case.
 */
#include "xmldsig/dsig_algorithms.h"

#include <algorithm>

#include "core/ascii.h"

namespace quorvan {

const DsigSignatureAlgorithm* findSignatureAlgorithm(std::string_view uri) {
  const auto found = std::ranges::find(signatureAlgorithms, trimmed(uri), &DsigSignatureAlgorithm::uri);
  return found == std::end(signatureAlgorithms) ? nullptr : &*found;
}

std::optional<HashId> referenceDigest(std::string_view uri) {
  uri = trimmed(uri);
  if (uri.empty()) return HashId::Sha1;
  const auto found = std::ranges::find(digestAlgorithms, uri, &DsigDigestAlgorithm::uri);
  if (found != std::end(digestAlgorithms)) return found->hash;
  // Without a '#' the whole text counts as the fragment, so a bare "SHA256" finds the row that
  // ends in "#sha256".
  const std::string_view fragment =
      uri.substr(uri.find('#') == std::string_view::npos ? 0 : uri.find('#') + 1);
  for (const DsigDigestAlgorithm& algorithm : digestAlgorithms) {
    const std::string_view known = algorithm.uri.substr(algorithm.uri.find('#') + 1);
    if (equalsIgnoreCase(fragment, known)) return algorithm.hash;
  }
  return std::nullopt;
}

}  // namespace quorvan
