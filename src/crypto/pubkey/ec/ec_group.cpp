/*
 * Supplies the curve arithmetic behind EcGroup, with the width and field code fixed at compile
 * time and picked at run time by create. Big numbers enter as limbs, are worked on in that form,
 * and leave as big numbers again. Coordinates are reduced modulo p by m_curve and scalars modulo
 * the order by m_scalars, so a value has to leave one before it enters the other. The tables for
 * the generator are built on first use and kept for later calls.
 */
#include "crypto/pubkey/ec/ec_group.h"

#include <mutex>

#include "crypto/pubkey/ec/p256_field_x86.h"
#include "crypto/pubkey/ec/p521_field.h"
#include "crypto/pubkey/ec/weierstrass.h"
#include "crypto/pubkey/math/prime_field_adx.h"
#include "platform/cpu_features.h"

namespace quorvan {
namespace {

using namespace limbs;

template <class Field, class Scalars = PrimeField<Field::kLimbs>>
class FixedWidthGroup final : public EcGroup {
public:
  explicit FixedWidthGroup(const EccDomain& domain)
      : EcGroup{domain},
        m_curve{domain.p, domain.a, domain.b, domain.order.bitLength()},
        m_scalars{domain.order} {}

  bool contains(const _qvEccPoint& point) const override {
    // The range is tested first: x and x + p are the same field element, so an unreduced
    // coordinate would give a point a second encoding.
    return point.x < domain().p && point.y < domain().p && m_curve.contains(enter(point));
  }

  _qvEccPoint multiplyGenerator(const QuorvanBignum& scalar) const override {
    // The temporary Secret lives until the end of the full expression, so its limbs stay valid
    // during the multiplication and are wiped right after it.
    return leave(m_curve.multiply(Secret{scalar}.limbs, baseTable()));
  }

  _qvEccPoint multiply(const QuorvanBignum& scalar, const _qvEccPoint& point) const override {
    return leave(m_curve.multiply(Secret{scalar}.limbs, enter(point)));
  }

  DssSignature sign(const QuorvanBignum& z, const QuorvanBignum& privateKey,
                    const QuorvanBignum& nonce) const override {
    // The result is s = (z + r * privateKey) / nonce modulo the order, where r is the x coordinate
    // of nonce times the generator.
    const auto r = m_scalars.enter(multiplyGenerator(nonce).x);
    const auto sum =
        m_scalars.add(m_scalars.enter(z), m_scalars.multiply(r, m_scalars.enter(Secret{privateKey}.limbs)));
    const auto s = m_scalars.multiply(sum, invert(m_scalars, m_scalars.enter(Secret{nonce}.limbs)));
    return {toBignum(m_scalars.leave(r)), toBignum(m_scalars.leave(s))};
  }

  bool verify(const QuorvanBignum& z, const DssSignature& signature,
              const _qvEccPoint& publicKey) const override {
    // A plain number times one in Montgomery's form is a plain number.
    // Everything here is public, so the multiplication need not hide its steps.
    const auto w = invert(m_scalars, m_scalars.enter(signature.s));
    const Point sum =
        m_curve.multiplyPublic(m_scalars.multiply(toLimbs<kLimbs>(z), w), generatorMultiples(),
                               m_scalars.multiply(toLimbs<kLimbs>(signature.r), w), enter(publicKey));

    // The sum's x is r modulo the order, so it is r or r + order.
    for (QuorvanBignum x = signature.r; x < domain().p; x = x + domain().order) {
      // With p = 23 and an order of 19, a sum at x = 21 gives r = 2. The loop tries 2, then 21,
      // and ends at 40.
      if (m_curve.hasAffineX(sum, m_curve.field().enter(x))) return true;
    }
    return false;
  }

private:
  static constexpr size_t kLimbs = Field::kLimbs;
  using Curve = WeierstrassCurve<Field>;
  using Point = typename Curve::Point;

  struct Secret {
    explicit Secret(const QuorvanBignum& number) { number.toDigits(limbs, kLimbBits); }
    ~Secret() { secureWipe(limbs.data(), sizeof limbs); }

    Limbs<kLimbs> limbs;
  };

  typename Curve::AffinePoint enter(const _qvEccPoint& point) const {
    return {m_curve.field().enter(point.x), m_curve.field().enter(point.y)};
  }

  _qvEccPoint leave(const Point& point) const {
    const auto [x, y] = m_curve.toAffine(point);
    return {toBignum(m_curve.field().leave(x)), toBignum(m_curve.field().leave(y))};
  }

  // Made on first use: loading a public key does not need it.
  const typename Curve::BaseTable& baseTable() const {
    // Const methods may run on several threads at once; call_once lets one build the table while
    // the others wait for it.
    std::call_once(m_baseTableMade,
                   [this] { m_baseTable = m_curve.makeBaseTable(enter(domain().generator)); });
    return m_baseTable;
  }

  const typename Curve::OddMultiples& generatorMultiples() const {
    std::call_once(m_generatorMultiplesMade,
                   [this] { m_generatorMultiples = m_curve.makeOddMultiples(enter(domain().generator)); });
    return m_generatorMultiples;
  }

  Curve m_curve;
  Scalars m_scalars;
  mutable std::once_flag m_baseTableMade;
  mutable typename Curve::BaseTable m_baseTable;
  mutable std::once_flag m_generatorMultiplesMade;
  mutable typename Curve::OddMultiples m_generatorMultiples;
};

// The narrowest of the widths that holds the curve.
template <size_t kLimbs, size_t... kWider>
std::unique_ptr<const EcGroup> createPortable(const EccDomain& domain) {
  // The widths must be listed in rising order, and the last is taken without a test. With 64-bit
  // limbs, 4, 6 and 9 hold 256, 384 and 576 bits, so a 320-bit prime gets 6. Scalars use the same
  // width, so the order must fit as well.
  if constexpr (sizeof...(kWider) > 0) {
    if (domain.p.bitLength() > kLimbs * kLimbBits) return createPortable<kWider...>(domain);
  }
  return std::make_unique<FixedWidthGroup<PrimeField<kLimbs>>>(domain);
}

}  // namespace

std::unique_ptr<const EcGroup> EcGroup::create(const _qvEccCurve& curve) {
  const auto& cpu = platform::cpuFeatures();
  // These fields use instructions that not every x86 processor has, so all three features must be
  // present. Otherwise this curve falls through to the portable code with four limbs.
  if (curve.name == "secp256r1" && cpu.bmi2 && cpu.adx && cpu.avx2)
    return std::make_unique<FixedWidthGroup<P256FieldAdx, PrimeFieldAdx4>>(curve.domain());
  if (curve.name == "secp521r1") return std::make_unique<FixedWidthGroup<P521Field>>(curve.domain());
  return createPortable<4, 6, 9>(curve.domain());
}

}  // namespace quorvan
