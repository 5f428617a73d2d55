#pragma once

#include <string_view>

namespace quorvan {

// Documents of outside authorities whose signatures are made or checked in a way of their own. Each family
// is recognised by a text that its documents contain.
enum class DocumentFamily {
  // Checked: the tax documents (DTE) of the Chilean SII, signed over each DTE on its own.
  SiiDte,
  // Checked: services whose signers order attributes by qualified name; the last one always does.
  SortingServices,
  AlwaysSorting,
  // Signed: one tax authority's electronic invoices (local signing time with milliseconds).
  TaxInvoice,
  // Signed: a health-information authority; the longer path marks the documents that keep reversed names.
  EHealth,
  EHealthReversedNames,
  // Signed: the UBL invoices of Peru's SUNAT, canonicalised inclusively.
  SunatUbl,
  // Signed: a finance ministry and a document repository, with upper-case serial numbers.
  FinanceMinistry,
  DocumentRepository,
  // Signed: an e-government application whose verifier orders attributes by qualified name.
  EGovernment,
  // Signed: an object of the document repository, written compact.
  RepositoryObject,
};

struct DocumentMarker {
  DocumentFamily family;
  std::string_view marker;
};

// A family may have several markers; an empty one matches nothing.
inline constexpr DocumentMarker documentMarkers[] = {
    {DocumentFamily::SiiDte, "sii.cl"},
    {DocumentFamily::SortingServices, ""},
    {DocumentFamily::SortingServices, ""},
    {DocumentFamily::SortingServices, ""},
    {DocumentFamily::AlwaysSorting, ""},
    {DocumentFamily::TaxInvoice, ""},
    {DocumentFamily::EHealth, ""},
    {DocumentFamily::EHealthReversedNames, ""},
    {DocumentFamily::SunatUbl, "urn:sunat:names:specification:ubl:peru"},
    {DocumentFamily::FinanceMinistry, ""},
    {DocumentFamily::DocumentRepository, ""},
    {DocumentFamily::EGovernment, ""},
    {DocumentFamily::RepositoryObject, ""},
};

// Whether the text contains a marker of the family, exact case.
constexpr bool isDocumentOf(std::string_view text, DocumentFamily family) {
  for (const DocumentMarker& entry : documentMarkers) {
    if (entry.family == family && !entry.marker.empty() && text.find(entry.marker) != std::string_view::npos)
      return true;
  }
  return false;
}

}  // namespace quorvan
