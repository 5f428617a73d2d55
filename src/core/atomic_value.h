#pragma once

#include <atomic>

namespace quorvan {

// A number or flag that one thread may change while another reads it. Unlike std::atomic it can be copied, so
// a struct of settings stays a plain value. It orders no other memory.
template <class T>
class AtomicValue {
public:
  AtomicValue(T value = {}) : m_value{value} {}
  AtomicValue(const AtomicValue& other) : m_value{other.get()} {}

  AtomicValue& operator=(const AtomicValue& other) {
    m_value.store(other.get(), std::memory_order_relaxed);
    return *this;
  }

  T get() const { return m_value.load(std::memory_order_relaxed); }
  operator T() const { return get(); }

private:
  std::atomic<T> m_value;
};

}  // namespace quorvan
