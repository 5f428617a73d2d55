#pragma once

#include <algorithm>
#include <optional>
#include <span>

#include "compress/ppmd/ppmd.h"
#include "compress/ppmd/sub_allocator.h"

namespace quorvan::ppmd {

constexpr int endSymbol = -1;
constexpr unsigned maxOrder = 16;
constexpr unsigned maxFrequency = 124;
constexpr unsigned binaryScale = 1 << 14;

// A symbol that was seen in a context. Its successor is the longer context that it leads to or, until that
// has been needed, the place in the text where it went on.
struct __attribute__((packed, may_alias)) State {
  uint8_t symbol;
  uint8_t frequency;
  Address successor;
};

// One unit. A context with a single state holds it in place of the total and the list.
struct __attribute__((packed, may_alias)) Context {
  enum Flag : uint8_t { wasRescaled = 0x04, hasHighSymbol = 0x08, followsHighSymbol = 0x10 };

  uint8_t lastIndex;  // The number of states, less one.
  uint8_t flags;
  uint16_t total;  // The frequencies of the states and of an escape.
  Address states;
  Address suffix;

  bool isBinary() const { return lastIndex == 0; }
  State& onlyState() { return *reinterpret_cast<State*>(&flags + 1); }
  unsigned units() const { return lastIndex / 2 + 1; }

  static constexpr bool isHigh(uint8_t symbol) { return symbol >= 0x40; }
  static constexpr uint8_t flagFor(uint8_t symbol) { return isHigh(symbol) ? hasHighSymbol : 0; }
};
static_assert(sizeof(Context) == SubAllocator::unitSize && sizeof(State) * 2 == SubAllocator::unitSize);

// Learns the frequency of escapes in one kind of context.
struct EscapeEstimator {
  static constexpr unsigned maxShift = 7;

  uint16_t sum;
  uint8_t shift;
  uint8_t countdown;

  unsigned takeEstimate() {
    const unsigned mean = sum >> shift;
    sum -= mean;
    return std::max(mean, 1u);
  }

  void sawSymbol() {
    if (shift >= maxShift || --countdown != 0) return;
    sum *= 2;
    countdown = 3 << shift++;
  }
};

// The statistics of PPMd variant I revision 1. Both sides must keep them alike to the bit, so its constants
// are not ours to tune.
class Model {
public:
  explicit Model(const PpmdParameters& parameters);

  // Codes one symbol in either direction, and returns it. The range coder is told the total of a choice with
  // `begin`, is asked whether it `wants` a symbol whose interval ends at some count, and is then given the
  // interval with `take`.
  template <class RangeCoder>
  int code(RangeCoder& coder) {
    bool found = m_context->isBinary() ? codeBinary(coder) : codeFirst(coder);
    while (!found) {
      const unsigned lastExcluded = m_context->lastIndex;
      if (!escapeToSuffix()) return endSymbol;
      found = codeAfterEscape(coder, lastExcluded);
    }

    const uint8_t symbol = m_found->symbol;
    advance();
    return symbol;
  }

private:
  template <class RangeCoder>
  bool codeBinary(RangeCoder& coder) {
    State& state = m_context->onlyState();
    uint16_t& chance = binaryChance();
    coder.begin(binaryScale);
    if (coder.wants(state.symbol, chance)) {
      coder.take(0, chance);
      foundInBinary(chance);
      return true;
    }

    coder.take(chance, binaryScale - chance);
    escapedFromBinary(chance);
    return false;
  }

  template <class RangeCoder>
  bool codeFirst(RangeCoder& coder) {
    coder.begin(m_context->total);
    unsigned low = 0;
    for (State& state : statesOf(*m_context)) {
      if (coder.wants(state.symbol, low + state.frequency)) {
        coder.take(low, state.frequency);
        foundAtOnce(state);
        return true;
      }
      low += state.frequency;
    }

    coder.take(low, m_context->total - low);
    m_lastWasLikely = false;
    return false;
  }

  template <class RangeCoder>
  bool codeAfterEscape(RangeCoder& coder, unsigned lastExcluded) {
    EscapeEstimator* estimator = escapeEstimator(lastExcluded);
    const unsigned escape = estimator ? estimator->takeEstimate() : 1;
    unsigned total = escape;
    for (const State& state : statesOf(*m_context)) total += m_isExcluded[state.symbol] ? 0 : state.frequency;

    coder.begin(total);
    unsigned low = 0;
    for (State& state : statesOf(*m_context)) {
      if (m_isExcluded[state.symbol]) continue;

      if (coder.wants(state.symbol, low + state.frequency)) {
        coder.take(low, state.frequency);
        if (estimator) estimator->sawSymbol();
        foundAfterEscape(state);
        return true;
      }
      low += state.frequency;
    }

    coder.take(low, escape);
    if (estimator) estimator->sum += total;
    return false;
  }

  Context* context(Address address) const { return m_memory.at<Context>(address); }
  Context* suffixOf(const Context* longer) const { return context(longer->suffix); }
  std::span<State> statesOf(Context& owner) const {
    return {owner.isBinary() ? &owner.onlyState() : m_memory.at<State>(owner.states), owner.lastIndex + 1u};
  }
  State* find(Context& owner, uint8_t symbol) const;

  // Frequencies: ppmd_statistics.cpp
  void restart();
  uint16_t& binaryChance();
  EscapeEstimator* escapeEstimator(unsigned lastExcluded);
  bool escapeToSuffix();
  void foundInBinary(uint16_t& chance);
  void escapedFromBinary(uint16_t& chance);
  void foundAtOnce(State& state);
  void foundAfterEscape(State& state);
  void rescale();
  void dropUnusedStates(unsigned count, unsigned escape);

  // Where the growth of the tree stopped when the memory ran out: the first context that did not get the
  // symbol, and the context that coding would have gone on in.
  struct Shortage {
    Context* firstUnchanged;
    Address successor;
  };

  // Growing the tree: ppmd_growth.cpp
  void advance();
  std::optional<Shortage> grow();
  State* rewardInSuffix();
  bool addState(Context& owner, const State& found, Address successor);
  Address createSuccessors(State& found, bool skipsFound, State* inSuffix, Context* from);
  uint8_t inheritedFrequency(Context& parent, uint8_t symbol) const;
  Address reduceOrder(State* inSuffix);

  // When the memory is full: ppmd_restoration.cpp
  void restoreModel(const Shortage& shortage);
  void freeze();
  Address removeBinaryContexts(Context& owner, unsigned order);
  void makeBinary(Context& owner, State state);
  void refresh(Context& owner, unsigned oldUnits, bool halves);
  Address cutOff(Context& owner, unsigned order);
  Address cutOffSuccessor(const State& state, unsigned order);
  Context* root() const;

  const PpmdParameters m_parameters;
  bool m_isFrozen = false;  // The model no longer grows new contexts.
  SubAllocator m_memory;
  Context* m_longest = nullptr;  // Where the coding of this symbol began,
  Context* m_context = nullptr;  // and where it has got to.
  State* m_found = nullptr;
  unsigned m_orderFall = 0;  // How far `m_context` is below the highest order.
  unsigned m_initialEscape = 0;
  int m_runLength = 0;
  bool m_lastWasLikely = false;
  std::array<bool, 256> m_isExcluded{};
  uint16_t m_binaryChances[25][64];
  EscapeEstimator m_estimators[24][32];
};

}  // namespace quorvan::ppmd
