#pragma once

#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <typeinfo>

#include "core/lock_set.h"
#include "core/shared_text.h"
#include "runtime/tasks/task_arg.h"

// What a member declaration leaves behind: plain descriptions, from which the rest of the frame works
// without templates.
namespace quorvan::js {

using Value = _qvTaskArg;

// A target and its arguments must fit one LockSet.
constexpr size_t maxParameters = LockSet::capacity - 1;

// The type of a parameter, a property or a result.
struct Type {
  enum Kind : uint8_t { Void, Bool, Int, Unsigned, Int64, Double, Date, String, Bytes, Object };

  Kind kind = Void;
  bool nullable = false;
  const std::type_info* objectClass = nullptr;
};

// A result, and whether it reads as a success: true, not negative, not empty.
struct Outcome {
  Value value;
  bool success = true;
};

// What all C++ functions of one type share.
struct Signature {
  struct Function;

  Type result;
  std::span<const Type> parameters;  // Without the trailing ProgressEvent*.
  bool reportsProgress;
  bool isConst;
  bool refuses;  // A setter that may refuse a value with a reason: it takes only the names of a list.
  Outcome (*invoke)(const Function& function, ClsBase& target, Value* arguments, ProgressEvent* events);
  // For a function whose result is a view of the target's own text, which stays valid for as long as the
  // caller holds the target's lock: the view, or nothing for a failure. Null for every other function.
  std::optional<std::string_view> (*view)(const Function& function, ClsBase& target, Value* arguments);
  // For a function whose result is a text that it shares: the text, which becomes a string without a copy.
  // Null for every other function.
  SharedText (*shared)(const Function& function, ClsBase& target, Value* arguments);
};

// A pointer to a member function or to a static one, with its type set aside in the signature.
struct Signature::Function {
  const Signature* signature = nullptr;
  void* pointer[2] = {};

  explicit operator bool() const { return signature != nullptr; }

  Outcome operator()(ClsBase& target, Value* arguments, ProgressEvent* events) const {
    return signature->invoke(*this, target, arguments, events);
  }
};

using Function = Signature::Function;

struct ClassInfo;

struct Method {
  // What `LastMethodSuccess` says after the call.
  enum class Success : uint8_t { FromResult, Always };

  // Calls that the frame carries out itself.
  enum class Special : uint8_t { None, Run, LoadTaskCaller, LoadTaskResult };

  const char* name;
  Function function;
  std::array<const char*, maxParameters> parameterNames = {};
  // Every string is taken whole. These tell the ones whose work cannot hold a NUL, which fails the call,
  // and those that the method keeps for a later call, which fails on one; the others carry their NULs.
  uint32_t exactStrings = 0;
  uint32_t keptStrings = 0;
  // The strings that must be whole decimal numbers, which fails the call otherwise.
  uint32_t decimalStrings = 0;
  // Among them, those that may also be empty or blank.
  uint32_t emptyDecimals = 0;
  Success success = Success::FromResult;
  bool hasAsyncTwin = false;
  // Refused while a call of the same object runs a callback (ClsBase::isCallingBackHere): every method of a
  // class whose connection carries one command at a time, unless it is declared safe for callbacks.
  bool refusedInCallbacks = false;
  Special special = Special::None;
  const char* doc = nullptr;    // For index.d.ts and the reference pages.
  const char* topic = nullptr;  // The heading it stands under on its class's page.
  // What the method's own failure does to the object, for a method whose failure changes it (a load that
  // releases what it held first). A refusal of its arguments or settings before it starts does the same.
  Function failureReleases;
};

struct Property {
  const char* name;
  const ClassInfo* owner;
  Function getter;
  Function setter;  // None for a read-only property.
  const char* doc = nullptr;
  const char* topic = nullptr;
  bool exact = false;       // Kept whole, NULs included, and refused by the calls that would send it.
  bool kept = false;        // Taken whole, and left to the request that sends it, which fails on a NUL.
  bool refusesNul = false;  // It cannot hold a NUL: the setter throws on one, and the value stays.
  bool listed = false;      // It takes only the names of a list: the setter throws on another.
  // The setter throws while a call of the same object runs a callback, as a method of it would fail.
  bool refusedInCallbacks = false;
  // It reads and writes an atomic value, so it answers at once even for an argument of a running task.
  bool neverWaits = false;
};

// A value is unsendable when it holds one of these: it would end a protocol line, or cut it short.
constexpr std::string_view lineBreaksAndNul{"\r\n\0", 3};

struct ClassInfo {
  const char* name;
  const std::type_info* type;
  Ref<ClsBase> (*createNewCls)();
  bool hasCallbacks;
  bool countsMemory;  // Whether its objects say what memory they hold; the others report none.
  size_t index;       // In the module's list.
  std::vector<Property> properties;
  std::vector<Method> methods;
  const char* doc = nullptr;
  // Its strings go to a server: each string parameter and property is exact unless declared `content`.
  bool talksToServer = false;
  // Its calls that report progress send on a connection of the object that carries one command at a time,
  // and the calls of their callbacks are held to the members declared safe for them.
  bool oneCommandAtATime = false;
  std::vector<const char*> topics;  // The class's own headings, in the order they were started.
  size_t misplacedDocs = 0;         // Texts given where no member had just been declared.
};

}  // namespace quorvan::js
