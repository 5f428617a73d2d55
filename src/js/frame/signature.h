/*
 * Turns the type of a C++ function into a Signature and a Function through which it can be called
 * with an array of Values. Each parameter and result type has a Crossing, and SignatureOf combines
 * those of one function. Bound takes a pointer apart, converts a member pointer to one of ClsBase
 * and stores its bytes beside the address of the Signature. The entries of that Signature copy the
 * bytes back into the same pointer type, unpack the arguments and make the call. The Values must
 * match the parameter Types beforehand, since most conversions here do not check them.
 */
#pragma once

#include <cstring>
#include <type_traits>

#include "core/crit_sec.h"
#include "js/frame/member.h"
#include "runtime/partial.h"
#include "runtime/refusal.h"

// Derives a Signature from the type of a C++ function. Member pointers are first converted to members of
// ClsBase, so each signature is instantiated once for the whole module, whichever classes use it.
namespace quorvan::js {

template <class T>
concept ApiClass = std::derived_from<T, ClsBase>;

// An exact match, const and references included. With no choices it is false, so a function
// without parameters reports no progress.
template <class T, class... Choices>
concept OneOf = (std::same_as<T, Choices> || ...);

// How a C++ type crosses the boundary: its Type, how to take it from a Value and how to make an Outcome of
// it.
template <class T>
struct Crossing;

// `Stored` is the alternative of Value that holds a T. It differs from T for text and byte views,
// which are taken as a reference to the stored object and converted when the parameter is bound.
template <class T, Type::Kind kind, class Stored = T>
struct PlainCrossing {
  static constexpr Type type{kind};
  // The result refers into the Value, so the arguments must outlive the call.
  static const Stored& take(const Value& value) { return *std::get_if<Stored>(&value); }
  static Outcome give(T result) { return {Stored{std::move(result)}}; }
};

template <class T, Type::Kind kind>
struct NumberCrossing : PlainCrossing<T, kind> {
  // A negative number counts as failure but is still handed over: -1 gives {-1, false} and 0 gives
  // {0, true}. NaN counts as success, because the comparison with it is false before it is
  // negated.
  static Outcome give(T result) { return {result, !(static_cast<double>(result) < 0)}; }
};

template <>
struct Crossing<int32_t> : NumberCrossing<int32_t, Type::Int> {};
template <>
struct Crossing<uint32_t> : NumberCrossing<uint32_t, Type::Unsigned> {};
template <>
struct Crossing<int64_t> : NumberCrossing<int64_t, Type::Int64> {};
template <>
struct Crossing<double> : NumberCrossing<double, Type::Double> {};
template <>
struct Crossing<UnixTime> : PlainCrossing<UnixTime, Type::Date> {};
template <>
struct Crossing<XString> : PlainCrossing<XString, Type::String> {};
template <>
struct Crossing<std::string> : PlainCrossing<std::string, Type::String, XString> {};
template <>
struct Crossing<std::string_view> : PlainCrossing<std::string_view, Type::String, XString> {};
// Where the text cannot be shared, as on the path of a method with objects or events, it is copied.
template <>
struct Crossing<SharedText> {
  // There is no `take`, so this type can be a result but not a parameter.
  static constexpr Type type{Type::String, true};
  static Outcome give(const SharedText& text) { return text ? Outcome{*text} : Outcome{{}, false}; }
};
template <>
struct Crossing<DataBuffer> : PlainCrossing<DataBuffer, Type::Bytes> {};
template <>
struct Crossing<ByteView> : PlainCrossing<ByteView, Type::Bytes, DataBuffer> {};

template <>
struct Crossing<void> {
  static constexpr Type type{Type::Void};
};

template <>
struct Crossing<std::monostate> : Crossing<void> {};

// A setter that refuses a value hands back the reason, which the binding throws.
template <>
struct Crossing<Refusal> {
  static constexpr Type type{Type::Void};
  static Outcome give(Refusal refusal) {
    // An empty refusal gives the same default Outcome as a void function.
    if (!refusal) return {};
    return {XString{std::move(refusal.reason)}, false};
  }
};

template <>
struct Crossing<bool> : PlainCrossing<bool, Type::Bool> {
  // False is both the value and the sign of failure.
  static Outcome give(bool result) { return {result, result}; }
};

// A result that can fail, or a Date argument, which is empty for an invalid Date.
template <class T>
struct Crossing<std::optional<T>> {
  static constexpr Type type{Crossing<T>::type.kind, true};

  // Anything but a held T, the empty Value included, becomes nullopt.
  static std::optional<T> take(const Value& value) {
    const T* const held = std::get_if<T>(&value);
    return held ? std::optional{*held} : std::nullopt;
  }

  static Outcome give(std::optional<T> result) {
    // A present value still follows the rule of its own type, so an optional int32_t holding -1 is
    // a failure, as nullopt is.
    return result ? Crossing<T>::give(std::move(*result)) : Outcome{{}, false};
  }
};

template <class T>
struct Crossing<Partial<T>> {
  static constexpr Type type = Crossing<T>::type;
  // Success comes from the flag alone, not from the rule of T: an int32_t of -1 with `succeeded`
  // true is a success, and a failed call still hands over its value.
  static Outcome give(Partial<T> result) { return {std::move(result.value), result.succeeded}; }
};

// What a failed call made, or null when it made nothing.
template <ApiClass T>
struct Crossing<Partial<Ref<T>>> {
  static constexpr Type type = Crossing<Ref<T>>::type;
  static Outcome give(Partial<Ref<T>> result) {
    return result.value ? Outcome{Ref<ClsBase>{result.value}, result.succeeded} : Outcome{{}, false};
  }
};

// An object argument is a reference, or a pointer where the script may pass null.
template <ApiClass T>
struct Crossing<T> {
  static constexpr Type type{Type::Object, false, &typeid(T)};
  // The cast does not look at the class, so the object must have been matched against the typeid
  // in `type` first.
  static T& take(const Value& value) { return static_cast<T&>(**std::get_if<Ref<ClsBase>>(&value)); }
};

template <ApiClass T>
struct Crossing<T*> {
  static constexpr Type type{Type::Object, true, &typeid(T)};
  // Index 0 is the empty alternative, which stands for null.
  static T* take(const Value& value) { return value.index() == 0 ? nullptr : &Crossing<T>::take(value); }
};

template <ApiClass T>
struct Crossing<Ref<T>> {
  static constexpr Type type{Type::Object, true, &typeid(T)};
  static Outcome give(const Ref<T>& result) {
    return result ? Outcome{Ref<ClsBase>{result}} : Outcome{{}, false};
  }
};

template <>
struct Crossing<ProgressEvent*> {
  // Void keeps the events out of the script's parameters; SignatureOf relies on it to find where
  // those end.
  static constexpr Type type{Type::Void};
};

template <class T>
using CrossingOf = Crossing<std::remove_cvref_t<T>>;

template <class Pointer, bool isConst, class Result, class... Parameters>
struct SignatureOf {
  static constexpr bool reportsProgress = OneOf<ProgressEvent*, Parameters...>;
  // The bool counts as 1: (int32_t, ProgressEvent*) has arity 2 - 1 = 1.
  static constexpr size_t arity = sizeof...(Parameters) - reportsProgress;
  static constexpr Type result = CrossingOf<Result>::type;
  // The extra Void element keeps the array from being empty and makes `parameters[arity]` valid.
  // With (ProgressEvent*, int32_t) the kinds are Void, Int, Void, so element 1 is Int and the
  // assertion on the order fails.
  static constexpr Type parameters[sizeof...(Parameters) + 1] = {CrossingOf<Parameters>::type..., {}};

  static_assert(arity <= maxParameters);
  static_assert(parameters[arity].kind == Type::Void, "ProgressEvent* comes last.");
  // An invalid Date arrives as an empty Value, which the plain `take` of UnixTime would
  // dereference as null.
  static_assert(!OneOf<UnixTime, std::remove_cvref_t<Parameters>...>, "Take a std::optional<UnixTime>.");

  // The return type keeps the reference that `take` gives, so an object argument is passed on and
  // not copied.
  template <class Parameter>
  static decltype(auto) argument(const Value* value, ProgressEvent* events) {
    if constexpr (std::same_as<Parameter, ProgressEvent*>) {
      return events;
    } else {
      return CrossingOf<Parameter>::take(*value);
    }
  }

  template <size_t... index>
  static Result call(Pointer pointer, [[maybe_unused]] ClsBase& target, [[maybe_unused]] Value* arguments,
                     [[maybe_unused]] ProgressEvent* events, std::index_sequence<index...>) {
    if constexpr (std::is_member_function_pointer_v<Pointer>) {
      return (target.*pointer)(argument<Parameters>(arguments + index, events)...);
    } else {
      return pointer(argument<Parameters>(arguments + index, events)...);
    }
  }

  // A view of the target's text is copied before its lock is let go.
  static constexpr bool givesView =
      OneOf<std::remove_cvref_t<Result>, std::string_view, std::optional<std::string_view>>;

  static Outcome invoke(const Function& function, ClsBase& target, Value* arguments, ProgressEvent* events) {
    Pointer pointer;
    std::memcpy(&pointer, function.pointer, sizeof pointer);
    constexpr std::index_sequence_for<Parameters...> indexes;
    if constexpr (std::is_void_v<Result>) {
      // Crossing<void> has no `give`, so this case needs its own branch.
      call(pointer, target, arguments, events, indexes);
      return {};
    } else if constexpr (givesView) {
      const CritSecExitor lock{target};
      return CrossingOf<Result>::give(call(pointer, target, arguments, events, indexes));
    } else {
      return CrossingOf<Result>::give(call(pointer, target, arguments, events, indexes));
    }
  }

  // Takes no lock and copies nothing, unlike `invoke`, so the caller must hold the target's lock
  // until it is done with the view.
  static std::optional<std::string_view> view(const Function& function, ClsBase& target, Value* arguments) {
    Pointer pointer;
    std::memcpy(&pointer, function.pointer, sizeof pointer);
    return call(pointer, target, arguments, nullptr, std::index_sequence_for<Parameters...>{});
  }

  // Hands on the SharedText itself, where `invoke` would copy its text into an Outcome.
  static SharedText shared(const Function& function, ClsBase& target, Value* arguments) {
    Pointer pointer;
    std::memcpy(&pointer, function.pointer, sizeof pointer);
    return call(pointer, target, arguments, nullptr, std::index_sequence_for<Parameters...>{});
  }

  // Naming `shared` instantiates its body, which need not compile for other results, so the choice
  // is made at compile time. Null leaves `invoke` as the way to call.
  static constexpr auto sharedOrNull() {
    using Shared = SharedText (*)(const Function&, ClsBase&, Value*);
    if constexpr (std::same_as<std::remove_cvref_t<Result>, SharedText> && !reportsProgress) {
      return Shared{&shared};
    } else {
      return Shared{nullptr};
    }
  }

  static constexpr auto viewOrNull() {
    using View = std::optional<std::string_view> (*)(const Function&, ClsBase&, Value*);
    if constexpr (givesView && !reportsProgress) {
      return View{&view};
    } else {
      return View{nullptr};
    }
  }

  static constexpr Signature signature{result,
                                       {parameters, arity},
                                       reportsProgress,
                                       isConst,
                                       std::same_as<std::remove_cvref_t<Result>, Refusal>,
                                       &invoke,
                                       viewOrNull(),
                                       sharedOrNull()};

  // Copies the bytes, since a member pointer cannot be cast to a void pointer. The signature
  // stored with them belongs to this same Pointer type, so its entries read them back correctly.
  static Function erase(Pointer pointer) {
    Function function{&signature};
    std::memcpy(function.pointer, &pointer, sizeof pointer);
    return function;
  }
};

// Takes a function pointer apart. `of<Class>` accepts the members of any base of the bound class.
template <class Pointer>
struct Bound;

template <class Owner, class Result, class... Parameters>
struct Bound<Result (Owner::*)(Parameters...)>
    : SignatureOf<Result (ClsBase::*)(Parameters...), false, Result, Parameters...> {
  template <class Class>
  static Function of(Result (Class::*member)(Parameters...)) {
    // The cast to a member of a base is valid, but the target of a call must really be an object
    // that has the member.
    return Bound::erase(static_cast<Result (ClsBase::*)(Parameters...)>(member));
  }
};

template <class Owner, class Result, class... Parameters>
struct Bound<Result (Owner::*)(Parameters...) const>
    : SignatureOf<Result (ClsBase::*)(Parameters...) const, true, Result, Parameters...> {
  template <class Class>
  static Function of(Result (Class::*member)(Parameters...) const) {
    return Bound::erase(static_cast<Result (ClsBase::*)(Parameters...) const>(member));
  }
};

template <class Result, class... Parameters>
struct Bound<Result (*)(Parameters...)>
    : SignatureOf<Result (*)(Parameters...), true, Result, Parameters...> {
  // `Class` plays no part here and lets free functions be bound in the same form as members. Their
  // target is ignored, and their signature counts as const.
  template <class Class>
  static Function of(Result (*function)(Parameters...)) {
    return Bound::erase(function);
  }
};

}  // namespace quorvan::js
