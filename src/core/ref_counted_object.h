#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <utility>

#include "core/crit_sec.h"

namespace quorvan {

// The base of objects with several owners, possibly on several threads. The object is also its own lock.
// It is made by `makeRef` and held by `Ref`; one that lives on the stack must never be given to a `Ref`.
class RefCountedObject : public QuorvanCritSec {
public:
  RefCountedObject() = default;
  virtual ~RefCountedObject() = default;

  void incRefCount() const { m_refCount.fetch_add(1, std::memory_order_relaxed); }

  void decRefCount() const {
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy();
  }

  int getRefCount() const { return m_refCount.load(std::memory_order_acquire); }

private:
  void destroy() const;

  mutable std::atomic<int> m_refCount = 0;
};

// One reference to a RefCountedObject, or none. `T` may be incomplete wherever the reference is only
// passed on, so headers can forward-declare the classes that their methods return.
template <class T>
class Ref {
public:
  Ref() = default;
  Ref(std::nullptr_t) {}

  explicit Ref(T* object) : m_object{object}, m_counted{object} {
    if (m_counted) m_counted->incRefCount();
  }

  Ref(const Ref& other) : m_object{other.m_object}, m_counted{other.m_counted} {
    if (m_counted) m_counted->incRefCount();
  }

  Ref(Ref&& other) noexcept { swap(other); }

  template <class Derived>
  requires(!std::same_as<Derived, T> && std::convertible_to<Derived*, T*>) Ref(const Ref<Derived>& other)
      : Ref{other.get()} {}

  ~Ref() {
    if (m_counted) m_counted->decRefCount();
  }

  Ref& operator=(Ref other) noexcept {
    swap(other);
    return *this;
  }

  T* get() const { return m_object; }
  T& operator*() const { return *m_object; }
  T* operator->() const { return m_object; }
  explicit operator bool() const { return m_object != nullptr; }
  bool operator==(const Ref& other) const { return m_object == other.m_object; }

  void reset() { *this = nullptr; }

private:
  void swap(Ref& other) noexcept {
    std::swap(m_object, other.m_object);
    std::swap(m_counted, other.m_counted);
  }

  T* m_object = nullptr;
  const RefCountedObject* m_counted = nullptr;
};

template <class T, class... Arguments>
Ref<T> makeRef(Arguments&&... arguments) {
  return Ref<T>{new T(std::forward<Arguments>(arguments)...)};
}

}  // namespace quorvan
