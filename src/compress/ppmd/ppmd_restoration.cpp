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

void Model::restoreModel(const Shortage& shortage) {
  using enum PpmdParameters::Restoration;
  if (m_parameters.modelRestorationMethod == Restart) return restart();
  m_memory.clearText();

  // The symbol is taken back from the contexts that it has already entered.
  Context* owner = m_longest;
  for (; owner != shortage.firstUnchanged; owner = suffixOf(owner)) {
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

  if (m_isFrozen) {
    // Without a context to go on in, which only damaged data can bring about, coding goes on at order 0.
    m_longest = m_memory.isUnit(shortage.successor) ? context(shortage.successor) : root();
    m_memory.postponeGlue();
    return;
  }
  if (m_parameters.modelRestorationMethod == Freeze) return freeze();
  if (m_memory.usedSize() < m_memory.size() / 2) return restart();

  m_longest = root();
  do {
    cutOff(*m_longest, 0);
    m_memory.expandTextArea();
  } while (m_memory.usedSize() > m_memory.size() / 4 * 3);
  m_memory.glueAtNextShortage();
  m_orderFall = m_parameters.maxModelOrder;
}

Context* Model::root() const {
  Context* owner = m_longest;
  while (owner->suffix) owner = suffixOf(owner);
  return owner;
}

void Model::freeze() {
  m_longest = root();
  removeBinaryContexts(*m_longest, 0);
  m_isFrozen = true;
  m_memory.glueAtNextShortage();
  m_orderFall = m_parameters.maxModelOrder;
}

// Forgets every successor that is a place in the text or lies beyond the highest order, and frees the
// binary contexts that are left leading nowhere, unless their suffix is a larger context that is kept.
// Returns the context, or 0 if it was freed.
Address Model::removeBinaryContexts(Context& owner, unsigned order) {
  const auto visit = [&](Address successor) -> Address {
    // Two states can share a successor, so it may be gone already.
    if (!m_memory.isUnit(successor) || order >= m_parameters.maxModelOrder || m_memory.isFree(successor))
      return 0;
    return removeBinaryContexts(*context(successor), order + 1);
  };

  const Address address = m_memory.addressOf(&owner);
  if (!owner.isBinary()) {
    const std::span<State> states = statesOf(owner);
    for (size_t i = states.size(); i-- > 0;) states[i].successor = visit(states[i].successor);
    return address;
  }

  State& state = owner.onlyState();
  state.successor = visit(state.successor);
  const Address suffix = owner.suffix;
  if (state.successor || !(context(suffix)->isBinary() || m_memory.isFree(suffix))) return address;

  m_memory.release(address, 1);
  return 0;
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
