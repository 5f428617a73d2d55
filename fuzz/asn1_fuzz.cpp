// BER and its XML form.

#include <cstdlib>

#include "core/log_base.h"
#include "docmodel/xml/xml_parser.h"
#include "pki/asn1/algorithm_identifier.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/asn_xml.h"

using namespace quorvan;

namespace {

// What the tree writes must read back as the same tree.
void checkTree(const Asn1::Ptr& tree, LogBase& log) {
  // Input that could not be decoded arrives here as a null tree and has nothing to compare.
  if (!tree) return;

  const DataBuffer der = tree->EncodeToDer();
  size_t consumed = 0;
  const Asn1::Ptr again = Asn1::DecodeToAsn(der, consumed, log);
  // The decoder must use up the whole DER, so a smaller count means that bytes were left after the
  // outermost element. The trees are compared through their encodings, not through the input,
  // since BER allows several forms of one value where DER allows one.
  if (!again || consumed != der.size() || again->EncodeToDer() != der) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView input{data, size};
  LogNull log;

  size_t consumed = 0;
  checkTree(Asn1::DecodeToAsn(input, consumed, log), log);
  checkTree(Der::fromAsnXml(*parseXml(asText(input)), log), log);
  if (const auto xml = Der::der_to_xml(input, {.strict = false}, log)) Der::xml_to_der(*parseXml(*xml), log);

  AsnReader algorithm{input};
  AlgorithmIdentifier::read(algorithm, log);
  AsnReader{input}.time();
  AsnReader{input}.text();
  return 0;
}
