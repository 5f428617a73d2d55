// How a coded symbol enters the tree of contexts.
#include <utility>

#include "compress/ppmd/ppmd_model.h"

namespace quorvan::ppmd {
namespace {

constexpr unsigned rewardLimit = maxFrequency - 9;

// What a shorter context gains from a symbol that was found in a longer one.
void rewardLightly(Context& owner, State& state) {
  if (owner.isBinary()) {
    state.frequency += state.frequency < 32;
  } else if (state.frequency < rewardLimit) {
    state.frequency += 2;
    owner.total += 2;
  }
}

}  // namespace

// Whatever a context holds, its suffixes hold too.
State* Model::find(Context& owner, uint8_t symbol) const {
  State* state = statesOf(owner).data();
  while (state->symbol != symbol) ++state;
  return state;
}

void Model::advance() {
  if (m_orderFall == 0 && m_memory.isUnit(m_found->successor)) {
    m_longest = context(m_found->successor);
  } else if (const std::optional<Shortage> shortage = grow()) {
    restoreModel(*shortage);
  }
  m_context = m_longest;
}

// Moves `m_longest` on; or, when the memory runs out, returns how far it got.
std::optional<Model::Shortage> Model::grow() {
  const State found = *m_found;
  State* inSuffix = found.frequency < maxFrequency / 4 && m_context->suffix ? rewardInSuffix() : nullptr;

  if (m_orderFall == 0 && found.successor) {
    m_found->successor = createSuccessors(*m_found, /*skipsFound=*/true, inSuffix, m_context);
    if (!m_found->successor) return Shortage{m_longest, found.successor};

    m_longest = context(m_found->successor);
    return std::nullopt;
  }

  if (!m_memory.appendText(found.symbol)) return Shortage{m_longest, found.successor};
  Address successor = m_memory.textEnd();

  Address next = found.successor;
  if (!next) {
    next = reduceOrder(inSuffix);
  } else if (!m_memory.isUnit(next)) {
    next = createSuccessors(*m_found, /*skipsFound=*/false, inSuffix, m_context);
  }
  if (!next) return Shortage{m_longest, 0};

  if (--m_orderFall == 0) {
    successor = next;
    if (m_longest != m_context) m_memory.takeBackText();
  } else if (m_isFrozen) {
    // The contexts that escaped learn the symbol, but lead on to one that exists.
    successor = next;
    m_memory.clearText();
    m_orderFall = 0;
  }

  for (Context* escaped = m_longest; escaped != m_context; escaped = suffixOf(escaped)) {
    if (!addState(*escaped, found, successor)) return Shortage{escaped, next};
  }
  m_longest = context(next);
  return std::nullopt;
}

State* Model::rewardInSuffix() {
  Context& suffix = *suffixOf(m_context);
  State* state = find(suffix, m_found->symbol);
  if (state != statesOf(suffix).data() && state->frequency >= state[-1].frequency) {
    std::swap(state[0], state[-1]);
    --state;
  }
  rewardLightly(suffix, *state);
  return state;
}

// The new state's frequency follows from the symbol's share in the context where it was found.
bool Model::addState(Context& owner, const State& found, Address successor) {
  const unsigned lastInFound = m_context->lastIndex;
  if (owner.isBinary()) {
    const Address states = m_memory.allocate(1);
    if (!states) return false;

    State first = owner.onlyState();
    first.frequency = first.frequency < maxFrequency / 4 - 1 ? first.frequency * 2 : maxFrequency - 4;
    *m_memory.at<State>(states) = first;
    owner.states = states;
    owner.total = first.frequency + m_initialEscape + (lastInFound > 2);
  } else {
    const bool isFull = owner.lastIndex % 2 == 1;
    const Address states = isFull ? m_memory.growByOne(owner.states, owner.units()) : Address{owner.states};
    if (!states) return false;

    owner.states = states;
    owner.total += 3u * owner.lastIndex + 1 < lastInFound;
  }

  const unsigned weight = 2 * found.frequency * (owner.total + 6);
  const unsigned others = m_context->total - lastInFound - found.frequency + owner.total;
  const uint8_t frequency = weight < 6 * others
                                ? 1 + (weight > others) + (weight >= 4 * others)
                                : 4 + (weight > 9 * others) + (weight > 12 * others) + (weight > 15 * others);
  owner.total += std::max<uint8_t>(frequency, 4);
  owner.flags |= Context::flagFor(found.symbol);
  m_memory.at<State>(owner.states)[++owner.lastIndex] = {found.symbol, frequency, successor};
  return true;
}

uint8_t Model::inheritedFrequency(Context& parent, uint8_t symbol) const {
  if (parent.isBinary()) return parent.onlyState().frequency;

  const unsigned own = find(parent, symbol)->frequency - 1;
  const unsigned others = parent.total - parent.lastIndex - own;
  return 1 + (2 * own <= others ? 5 * own > others : (own + 2 * others - 3) / others);
}

// Gives a real context to each state, from `found` down, that still points to the same place in the text.
// Returns the longest.
Address Model::createSuccessors(State& found, bool skipsFound, State* inSuffix, Context* from) {
  const Address text = found.successor;
  std::array<State*, maxOrder + 1> waiting;
  size_t count = 0;
  if (!skipsFound) waiting[count++] = &found;

  Context* parent = from;
  while (parent->suffix) {
    parent = suffixOf(parent);
    State* state = std::exchange(inSuffix, nullptr);
    if (!state) {
      state = find(*parent, found.symbol);
      if (parent->isBinary()) {
        state->frequency += suffixOf(parent)->isBinary() && state->frequency < 24;
      } else if (state->frequency < rewardLimit) {
        ++state->frequency;
        ++parent->total;
      }
    }

    if (state->successor != text) {
      parent = context(state->successor);
      break;
    }
    waiting[count++] = state;
  }

  Address longest = m_memory.addressOf(parent);
  if (count == 0) return longest;

  const uint8_t symbol = *m_memory.at<uint8_t>(text);
  Context child{};
  child.flags = (Context::isHigh(found.symbol) ? Context::followsHighSymbol : 0) | Context::flagFor(symbol);
  child.onlyState() = {symbol, inheritedFrequency(*parent, symbol), text + 1};
  while (count > 0) {
    child.suffix = longest;
    longest = m_memory.allocateContext();
    if (!longest) return 0;

    *context(longest) = child;
    waiting[--count]->successor = longest;
  }
  return longest;
}

// For a state without a successor: points it, and those like it in the suffixes, to the end of the text.
// Returns the successor of the first that has one.
Address Model::reduceOrder(State* inSuffix) {
  const Address text = m_memory.textEnd();
  std::array<State*, maxOrder + 1> passed;
  size_t count = 0;

  // A frozen model makes no context: the states passed lead to the shorter one that exists.
  const auto leadTo = [&](Address existing) {
    while (count > 0) passed[--count]->successor = existing;
    m_memory.clearText(/*keepsOne=*/true);
    m_orderFall = 1;
    return existing;
  };

  Context* owner = m_context;
  State* state = m_found;
  do {
    state->successor = text;
    ++m_orderFall;
    if (m_isFrozen && count < passed.size()) passed[count++] = state;
    if (!owner->suffix) return m_isFrozen ? leadTo(m_memory.addressOf(owner)) : m_memory.addressOf(owner);

    owner = suffixOf(owner);
    state = std::exchange(inSuffix, nullptr);
    if (!state) {
      state = find(*owner, m_found->symbol);
      rewardLightly(*owner, *state);
    }
  } while (!state->successor);

  if (m_isFrozen) return leadTo(state->successor);
  if (state->successor <= text)
    state->successor = createSuccessors(*state, /*skipsFound=*/false, nullptr, owner);
  if (m_orderFall == 1 && m_context == m_longest) {
    m_found->successor = state->successor;
    m_memory.takeBackText();
  }
  return state->successor;
}

}  // namespace quorvan::ppmd
