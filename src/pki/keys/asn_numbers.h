#pragma once

#include "crypto/pubkey/bignum.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/der_writer.h"

namespace quorvan {

// Big numbers as runs of INTEGER items.

template <std::same_as<QuorvanBignum>... Numbers>
void readIntegers(AsnReader& in, Numbers&... numbers) {
  ((numbers = QuorvanBignum::fromBytes(in.unsignedInteger())), ...);
}

template <std::same_as<QuorvanBignum>... Numbers>
void writeIntegers(DerWriter& der, const Numbers&... numbers) {
  (der.unsignedInteger(numbers.toBytes()), ...);
}

}  // namespace quorvan
