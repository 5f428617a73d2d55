/*
 * Finds curves by name or OID in one constant table, and encodes and decodes their points. Lookups
 * return pointers into that table, and the group belonging to a curve is made on first use and
 * kept in a slot with the same index. Decoding goes through that group, so the first point loaded
 * for a curve may also pay for making it.
 */
#include "crypto/pubkey/ecc_curve.h"

#include <algorithm>
#include <mutex>

#include "core/ascii.h"
#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/log_base.h"
#include "crypto/pubkey/ec/ec_group.h"
#include "crypto/pubkey/ec/named_curves.h"

namespace quorvan {
namespace {

constexpr std::string_view kSshTypePrefix = "ecdsa-sha2-";

constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"prime256v1", "secp256r1"}, {"prime192v1", "secp192r1"}, {"P-192", "secp192r1"},
    {"P-224", "secp224r1"},      {"P-256K", "secp256k1"},
};

enum PointForm : uint8_t { kEvenY = 2, kOddY = 3, kUncompressed = 4 };

template <class Test>
const _qvEccCurve* findCurve(Test matches) {
  const auto* found = std::ranges::find_if(kNamedCurves, matches);
  return found == std::end(kNamedCurves) ? nullptr : found;
}

std::optional<QuorvanBignum> solveForY(const QuorvanBignum& x, bool isOdd, const EccDomain& domain) {
  const auto y = (((x * x + domain.a) * x + domain.b) % domain.p).squareRootModulo(domain.p);
  // As p is odd, y and p - y differ in parity: with p = 23 and y = 7, asking for even gives 16. A
  // missing root is passed on as it is.
  return !y || y->isOdd() == isOdd ? y : domain.p - *y;
}

}  // namespace

DataBuffer _qvEccPoint::exportEccPoint(size_t fieldSize) const {
  DataBuffer encoded;
  // Both coordinates are written at full width, because `loadEccPoint` splits them by position
  // alone.
  ByteWriter{encoded}.u8(kUncompressed).bytes(x.toBytes(fieldSize)).bytes(y.toBytes(fieldSize));
  return encoded;
}

std::span<const _qvEccCurve> _qvEccCurve::all() {
  return kNamedCurves;
}

const _qvEccCurve* _qvEccCurve::findByName(std::string_view name) {
  name = trimmed(name);
  if (beginsWithIgnoreCase(name, kSshTypePrefix)) name.remove_prefix(kSshTypePrefix.size());
  for (const auto& [alias, meaning] : kAliases) {
    // No meaning is itself an alias, so at most one replacement happens though the loop runs on.
    if (equalsIgnoreCase(name, alias)) name = meaning;
  }

  return findCurve([name](const _qvEccCurve& curve) {
    return equalsIgnoreCase(name, curve.name) || equalsIgnoreCase(name, curve.jwkName) ||
           equalsIgnoreCase(name, curve.sshName);
  });
}

const _qvEccCurve* _qvEccCurve::loadCurveByName(std::string_view name, LogBase& log) {
  if (const _qvEccCurve* curve = findByName(name)) return curve;
  return log.fail("Unsupported ECC curve..", "curveName", name);
}

const _qvEccCurve* _qvEccCurve::findByOid(std::string_view oid) {
  return findCurve([oid](const _qvEccCurve& curve) { return curve.oid == oid; });
}

std::string _qvEccCurve::getPpkType() const {
  return std::string{kSshTypePrefix}.append(sshName);
}

EccDomain _qvEccCurve::domain() const {
  const auto number = [](std::string_view hex) { return *QuorvanBignum::fromHex(hex); };
  return {number(constants.p),
          number(constants.a),
          number(constants.b),
          {number(constants.x), number(constants.y)},
          number(constants.order)};
}

const EcGroup& _qvEccCurve::group() const {
  // Never destroyed, since a task may still be at work while the process exits.
  static struct {
    std::once_flag made;
    const EcGroup* group = nullptr;
  } slots[std::size(kNamedCurves)];

  // The index comes from the address, so this must be an element of `kNamedCurves`; a copy of a
  // curve would land outside the slots.
  auto& slot = slots[this - kNamedCurves];
  // Threads arriving together wait for the one making the group. If that throws, the flag stays
  // unset and the next call tries again.
  std::call_once(slot.made, [&] { slot.group = EcGroup::create(*this).release(); });
  return *slot.group;
}

std::optional<_qvEccPoint> _qvEccCurve::loadEccPoint(ByteView encoded, LogBase& log) const {
  ByteReader in{encoded};
  const uint8_t form = in.u8();
  const auto x = QuorvanBignum::fromBytes(in.bytes(fieldSize));
  // Only the uncompressed form has a y to read; for the others this is a placeholder until
  // `solveForY` replaces it. With a field of 32 bytes the forms take 65 and 33 bytes.
  std::optional y = QuorvanBignum::fromBytes(in.bytes(form == kUncompressed ? fieldSize : 0));
  if (!in.done() || form < kEvenY || form > kUncompressed)
    return log.fail("The ECC point has the wrong form or size.");

  if (form != kUncompressed) y = solveForY(x, form == kOddY, group().domain());
  // An x with no point on the curve leaves y empty, which must be tested before it is
  // dereferenced.
  if (!y || !group().contains({x, *y})) return log.fail("The ECC point is not on the curve.");
  return _qvEccPoint{x, *y};
}

}  // namespace quorvan
