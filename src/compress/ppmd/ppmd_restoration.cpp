// What happens when the model's memory is full.
#include "compress/ppmd/ppmd_model.h"

namespace quorvan::ppmd {
namespace {

// Up to this order, a binary context outlives the loss of its successor by one pass.
constexpr unsigned keptOrder = 9;

State scaledForBinary(State state) {
  state.frequency = (state.frequency + 11) / 8;
  return state;
}

}  // namespace

void Model::restoreModel(Context* firstUnchanged) {
  if (m_parameters.modelRestorationMethod == PpmdParameters::Restoration::Restart) return restart();
  m_memory.clearText();

  // The symbol is taken back from the contexts that it has already entered.
  Context* owner = m_longest;
  for (; owner != firstUnchanged; owner = suffixOf(owner)) {
    const unsigned oldUnits = owner->units();
    const Address states = owner->states;
    if (--owner->lastIndex > 0) {
      refresh(*owner, oldUnits, /*halves=*/false);
    } else {
      makeBinary(*owner, scaledForBinary(*m_memory.at<State>(states)));
      m_memory.releaseUnit(states);
    }
  }

  for (; owner != m_context; owner = suffixOf(owner)) {
    if (owner->isBinary()) {
      owner->onlyState().frequency -= owner->onlyState().frequency / 2;
    } else if ((owner->total += 4) > 128 + 4 * owner->lastIndex) {
      refresh(*owner, owner->units(), /*halves=*/true);
    }
  }
  if (m_memory.usedSize() < m_memory.size() / 2) return restart();

  while (m_longest->suffix) m_longest = suffixOf(m_longest);
  do {
    cutOff(*m_longest, 0);
    m_memory.expandTextArea();
  } while (m_memory.usedSize() > m_memory.size() / 4 * 3);
  m_memory.glueAtNextShortage();
  m_orderFall = m_parameters.maxModelOrder;
}

void Model::makeBinary(Context& owner, State state) {
  owner.flags = (owner.flags & Context::followsHighSymbol) | Context::flagFor(state.symbol);
  owner.onlyState() = state;
}

// Brings the memory, the flags and the total of a context into line with the states that are left.
void Model::refresh(Context& owner, unsigned oldUnits, bool halves) {
  owner.states = m_memory.shrink(owner.states, oldUnits, owner.units());
  owner.flags &= Context::followsHighSymbol | (halves ? Context::wasRescaled : 0);

  const auto scaled = [&](unsigned frequency) { return halves ? (frequency + 1) / 2 : frequency; };
  unsigned escape = owner.total;
  unsigned total = 0;
  for (State& state : statesOf(owner)) {
    escape -= state.frequency;
    state.frequency = scaled(state.frequency);
    total += state.frequency;
    owner.flags |= Context::flagFor(state.symbol);
  }
  owner.total = total + scaled(escape);
}

Address Model::cutOffSuccessor(const State& state, unsigned order) {
  return order < m_parameters.maxModelOrder ? cutOff(*context(state.successor), order + 1) : 0;
}

// Removes the states that lead to no context. Returns the context, or 0 if nothing is left of it.
Address Model::cutOff(Context& owner, unsigned order) {
  const Address address = m_memory.addressOf(&owner);
  if (owner.isBinary()) {
    State& state = owner.onlyState();
    if (m_memory.isUnit(state.successor)) {
      state.successor = cutOffSuccessor(state, order);
      if (state.successor || order <= keptOrder) return address;
    }
    m_memory.releaseUnit(address);
    return 0;
  }

  const unsigned oldUnits = owner.units();
  const Address list = owner.states = m_memory.moveUp(owner.states, oldUnits);
  const std::span<State> states = statesOf(owner);
  size_t kept = states.size();
  for (size_t i = states.size(); i-- > 0;) {
    if (m_memory.isUnit(states[i].successor)) {
      states[i].successor = cutOffSuccessor(states[i], order);
    } else {
      states[i].successor = 0;
      std::swap(states[i], states[--kept]);
    }
  }
  if (kept == states.size() || order == 0) return address;

  if (kept == 0) {
    m_memory.release(list, oldUnits);
    m_memory.releaseUnit(address);
    return 0;
  }

  owner.lastIndex = static_cast<uint8_t>(kept - 1);
  if (owner.isBinary()) {
    makeBinary(owner, scaledForBinary(states[0]));
    m_memory.release(list, oldUnits);
  } else {
    refresh(owner, oldUnits, /*halves=*/owner.total > 16 * owner.lastIndex);
  }
  return address;
}

}  // namespace quorvan::ppmd
