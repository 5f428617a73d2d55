// The frequencies within a context, and the estimates of escapes.
#include "compress/ppmd/ppmd_model.h"

namespace quorvan::ppmd {
namespace {

constexpr uint16_t initialBinaryEscapes[] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
// Indexed by chance >> 10, so a chance has to stay below 16384; foundInBinary stops raising it at
// 16352.
constexpr uint8_t escapeByChance[] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr unsigned reward = 4;
constexpr unsigned chanceInertia = 7;

// 0 to 5 stand for themselves; from there each step is one wider than the last.
constexpr auto quantized = [] {
  std::array<uint8_t, 260> steps{};
  for (unsigned i = 0, step = 0; i < steps.size(); ++step) {
    for (unsigned width = step < 5 ? 1 : step - 4; width > 0 && i < steps.size(); --width) steps[i++] = step;
  }
  return steps;
}();

unsigned endOfStep(unsigned step) {
  return static_cast<unsigned>(std::upper_bound(quantized.begin(), quantized.end(), step) -
                               quantized.begin());
}

unsigned decay(unsigned chance) {
  return (chance + (1 << (chanceInertia - 2))) >> chanceInertia;
}

// Negative, and counted up towards 0 as likely symbols are found: order 6 starts at -7, order 12
// and above at -13.
int initialRunLength(const PpmdParameters& parameters) {
  return -static_cast<int>(std::min(parameters.maxModelOrder, 12u)) - 1;
}

}  // namespace

Model::Model(const PpmdParameters& parameters)
    : m_parameters{parameters},
      m_isFrozen{parameters.modelRestorationMethod > PpmdParameters::Restoration::Freeze},
      m_memory{parameters.subAllocatorSize << 20} {
  restart();
}

void Model::restart() {
  m_memory.reset();
  m_orderFall = m_parameters.maxModelOrder;
  m_runLength = initialRunLength(m_parameters);
  m_lastWasLikely = false;

  // The root starts with all 256 symbols at frequency 1, so a total of 257 leaves 1 for the
  // escape.
  m_longest = m_context = context(m_memory.allocateContext());
  *m_context = {.lastIndex = 255, .flags = 0, .total = 257, .states = m_memory.allocate(128), .suffix = 0};
  uint8_t symbol = 0;
  for (State& state : statesOf(*m_context)) state = {symbol++, 1, 0};

  for (unsigned step = 0; step < std::size(m_binaryChances); ++step) {
    // binaryChance picks the row by frequency - 1, so this is the step's highest frequency plus
    // one: 2 for step 0, 9 for step 6. Higher frequencies thus start with smaller escapes.
    const unsigned divisor = endOfStep(step) + 1;
    for (unsigned i = 0; i < std::size(m_binaryChances[step]); ++i)
      m_binaryChances[step][i] = binaryScale - initialBinaryEscapes[i % 8] / divisor;
  }

  for (unsigned step = 0; step < std::size(m_estimators); ++step) {
    constexpr uint8_t shift = EscapeEstimator::maxShift - 4;
    // escapeEstimator takes 3 off its step, hence step + 3. Before the shift this is twice the
    // step's highest lastIndex plus 5: 7 in the first row, where lastIndex is 1.
    const auto sum = static_cast<uint16_t>((2 * (endOfStep(step + 3) - 3) + 5) << shift);
    std::ranges::fill(m_estimators[step], EscapeEstimator{sum, shift, 7});
  }
}

uint16_t& Model::binaryChance() {
  const unsigned inSuffix = suffixOf(m_context)->lastIndex;
  const unsigned variety = inSuffix < 2 ? inSuffix : inSuffix < 11 ? 2 : 3;
  const unsigned kind = m_lastWasLikely + 2 * variety + m_context->flags + (m_runLength < 0 ? 0x20 : 0);
  return m_binaryChances[quantized[m_context->onlyState().frequency - 1]][kind];
}

// A context that holds every symbol has none.
EscapeEstimator* Model::escapeEstimator(unsigned lastExcluded) {
  const unsigned last = m_context->lastIndex;
  if (last == 255) return nullptr;

  const bool isSettled = m_context->total > 11 * (last + 1);
  // Says that fewer symbols are new here than the suffix adds, rearranged to avoid subtraction:
  // with last 5, lastExcluded 2 and 9 in the suffix, 3 against 4, or 10 < 11.
  const bool suffixHasMore = 2 * last < suffixOf(m_context)->lastIndex + lastExcluded;
  // lastIndex must be at least 1 here; a binary context would give row -1.
  return &m_estimators[quantized[last + 2] - 3][isSettled + 2 * suffixHasMore + m_context->flags];
}

// Rules out this context's symbols, and moves to the first shorter one that has others.
bool Model::escapeToSuffix() {
  // The first escape of a symbol clears the set, and further ones add to it.
  if (m_context == m_longest) m_isExcluded = {};
  for (const State& state : statesOf(*m_context)) m_isExcluded[state.symbol] = true;

  // Takes at least one step, and passes over suffixes with just as many symbols. On false,
  // m_context stays at the context without a suffix.
  for (const unsigned lastExcluded = m_context->lastIndex; m_context->lastIndex == lastExcluded;
       ++m_orderFall) {
    if (!m_context->suffix) return false;
    m_context = suffixOf(m_context);
  }
  return true;
}

void Model::foundInBinary(uint16_t& chance) {
  // At a chance of 8192 decay gives 64, so a find leads to 8256 and an escape to 8128.
  chance += (1 << chanceInertia) - decay(chance);
  m_found = &m_context->onlyState();
  m_found->frequency += m_found->frequency < 196;
  m_lastWasLikely = true;
  m_runLength += m_runLength < 0;
}

void Model::escapedFromBinary(uint16_t& chance) {
  chance -= decay(chance);
  m_initialEscape = escapeByChance[chance >> 10];
  m_lastWasLikely = false;
}

void Model::foundAtOnce(State& state) {
  const bool isFirst = &state == statesOf(*m_context).data();
  // Judged before the reward: 9 of 20 is not likely, though 13 of 24 would be.
  m_lastWasLikely = isFirst && 2 * state.frequency >= m_context->total;
  m_runLength += m_lastWasLikely && m_runLength < 0;

  m_found = &state;
  state.frequency += reward;
  m_context->total += reward;
  if (!isFirst) {
    // No higher than its neighbour, which is within maxFrequency already, so no rescale is due.
    if (state.frequency <= m_found[-1].frequency) return;
    std::swap(state, *--m_found);
  }
  if (m_found->frequency > maxFrequency) rescale();
}

void Model::foundAfterEscape(State& state) {
  m_found = &state;
  state.frequency += reward;
  m_context->total += reward;
  if (state.frequency > maxFrequency) rescale();
  m_runLength = initialRunLength(m_parameters);
}

// Halves the frequencies, and sorts the states by them. At the highest order of a model that still grows,
// some may fall to 0.
void Model::rescale() {
  const std::span<State> states = statesOf(*m_context);
  // The found state goes to the front with one more reward. The total gets the same below, so that
  // subtracting every frequency leaves exactly the escape's share.
  std::rotate(states.data(), m_found, m_found + 1);
  states[0].frequency += reward;

  unsigned escape = m_context->total + reward;
  unsigned total = 0;
  unsigned unused = 0;
  for (size_t i = 0; i < states.size(); ++i) {
    escape -= states[i].frequency;
    // Rounding up keeps a frequency of 1 alive; rounding down makes it 0, and the state is
    // dropped.
    states[i].frequency = (states[i].frequency + (m_orderFall != 0 || m_isFrozen)) / 2;
    total += states[i].frequency;
    unused += states[i].frequency == 0;
    for (size_t j = i; j > 0 && states[j].frequency > states[j - 1].frequency; --j)
      std::swap(states[j], states[j - 1]);
  }

  escape += unused;
  if (unused > 0) dropUnusedStates(unused, escape);
  if (!m_context->isBinary()) {
    m_context->total = total + escape - escape / 2;
    m_context->flags |= Context::wasRescaled;
  }
  // Dropping states can move or free the list, so the old pointer no longer holds.
  m_found = statesOf(*m_context).data();
}

void Model::dropUnusedStates(unsigned count, unsigned escape) {
  Context& owner = *m_context;
  // Read before lastIndex changes, because the old size is needed to free or shrink the list. The
  // first state is copied because release writes over it. Sorting has put the unused states last,
  // so lowering lastIndex cuts them off.
  const unsigned oldUnits = owner.units();
  State first = statesOf(owner)[0];
  owner.lastIndex -= count;

  if (owner.isBinary()) {
    m_memory.release(owner.states, oldUnits);
    // Twice the frequency over the escape, rounded up: 20 with an escape of 3 gives 14.
    first.frequency = std::min((2 * first.frequency + escape - 1) / escape, maxFrequency / 3);
    makeBinary(owner, first);
    return;
  }

  owner.states = m_memory.shrink(owner.states, oldUnits, owner.units());
  owner.flags &= ~Context::hasHighSymbol;
  for (const State& state : statesOf(owner)) owner.flags |= Context::flagFor(state.symbol);
}

}  // namespace quorvan::ppmd
