/*
 * Runs one side of a Diffie-Hellman exchange with hex strings at the boundary and the numbers kept
 * in m_dh. The group is settled first, by UseGroup or SetPG, then CreateE makes the value for the
 * peer, and ComputeSecret combines the peer's value with the state behind it. All three steps must
 * therefore use the same object.
 */
#include "pki/pubkey/cls_dh.h"

#include "core/ascii.h"
#include "core/hex.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

constexpr int kGroupOf1024Bits = 2;
constexpr int kGroupOf2048Bits = 14;

std::optional<QuorvanBignum> readNumber(std::string_view hex, LogBase& log) {
  auto number = QuorvanBignum::fromHex(trimmed(hex));
  if (!number) return log.fail("The number is not in hex.");
  return number;
}

}  // namespace

ClsDh::ClsDh() {
  m_dh.useGroup(kGroupOf2048Bits);
}

XString ClsDh::get_P() const {
  CritSecExitor lock{*this};
  return toHex(m_dh.p().toBytes());
}

XString ClsDh::get_G() const {
  CritSecExitor lock{*this};
  return toHex(m_dh.g().toBytes());
}

bool ClsDh::UseGroup(int groupNumber) {
  MethodFrame call{*this, "UseGroup"};
  // Checked before m_dh is touched, so a refused number leaves the present group in place.
  if (groupNumber != kGroupOf1024Bits && groupNumber != kGroupOf2048Bits)
    return call.fail("The group must be 2 or 14.");
  m_dh.useGroup(groupNumber);
  return call.finish(true);
}

bool ClsDh::SetPG(const XString& pHex, const XString& gHex) {
  MethodFrame call{*this, "SetPG"};
  // Both numbers are parsed before either is tested, so a call with two bad arguments logs both.
  const auto p = readNumber(pHex, call.log());
  const auto g = readNumber(gHex, call.log());
  return call.finish(p && g && m_dh.setPG(*p, *g, call.log()));
}

std::optional<XString> ClsDh::CreateE(int numBits) {
  MethodFrame call{*this, "CreateE"};
  // A negative size is treated as 0.
  if (!m_dh.create_E(std::max(numBits, 0), call.log())) return call.fail();
  return call.finish(paddedHex(m_dh.e()));
}

std::optional<XString> ClsDh::ComputeSecret(const XString& peerHex) {
  MethodFrame call{*this, "ComputeSecret"};
  const auto peerValue = readNumber(peerHex, call.log());
  const auto secret = peerValue ? m_dh.computeSharedSecret(*peerValue, call.log()) : std::nullopt;
  if (!secret) return call.fail();
  return call.finish(paddedHex(*secret));
}

// A fixed width keeps leading zeros that a plain conversion could drop: in group 14, p has 256
// bytes, so the result has 512 hex digits.
std::optional<XString> ClsDh::paddedHex(const QuorvanBignum& number) const {
  return toHex(number.toBytes(m_dh.p().byteLength()));
}

}  // namespace quorvan
