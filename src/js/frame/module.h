#pragma once

#include <concepts>
#include <type_traits>

#include "js/frame/signature.h"

namespace quorvan::js {

// Gives a method the twin whose name ends in Async and which returns a Task.
enum class Twin : bool { None, Async };
constexpr Twin withAsync = Twin::Async;

// The name of a parameter or property, and what becomes of a NUL in it. Every string is taken whole; none
// is cut. `content("name")` is data that can hold a NUL (a text to hash, encrypt, encode, build or write,
// the body of a message), and carries it. `noNul("name")` is one whose work cannot (a name, a path, a
// charset, an algorithm, XML or JSON to parse, a document to verify): a NUL fails the call before the
// method runs, and a property's setter throws on one. An unmarked string is `noNul`, so that a member added
// later refuses what it cannot hold rather than act on part of it.
//
// `exact("name")` marks a string that goes into a protocol command or names what a command acts on: a NUL
// fails the call, because the server would read the string only up to it and act on another target. A
// property so marked keeps what it is set to, and while it holds a CR, LF or NUL every call of its object
// that talks to a server fails before it starts. `kept("name")` is a string that the method keeps for a
// later request, such as a header field, or a property that such a request encodes, such as a path: that
// request fails on what would cut or end its line. In a class that talks to a server an unmarked string is
// exact.
//
// `decimal("name")` is a whole number given as decimal text, so that it can be larger than a script's
// numbers hold exactly: a text that is no such number, one that 64 bits cannot hold among them, fails the
// call before the method runs, as a NUL does. `decimalOrEmpty("name")` is the same, but also takes an empty
// or blank text, for which the method has a default.
struct ParameterName {
  enum class Kind : uint8_t { Unmarked, Exact, Kept, Content, NoNul, Decimal, DecimalOrEmpty };

  constexpr ParameterName(const char* given) : name{given} {}
  constexpr ParameterName(const char* given, Kind marked) : name{given}, kind{marked} {}

  const char* name;
  Kind kind = Kind::Unmarked;
};

constexpr ParameterName exact(const char* name) {
  return {name, ParameterName::Kind::Exact};
}

constexpr ParameterName kept(const char* name) {
  return {name, ParameterName::Kind::Kept};
}

constexpr ParameterName content(const char* name) {
  return {name, ParameterName::Kind::Content};
}

constexpr ParameterName noNul(const char* name) {
  return {name, ParameterName::Kind::NoNul};
}

constexpr ParameterName decimal(const char* name) {
  return {name, ParameterName::Kind::Decimal};
}

constexpr ParameterName decimalOrEmpty(const char* name) {
  return {name, ParameterName::Kind::DecimalOrEmpty};
}

// The names of a method's parameters, for index.d.ts. A wrong number of them does not compile.
template <size_t count>
struct ParameterNames {
  template <class... Names>
  requires(sizeof...(Names) == count && (std::convertible_to<const Names&, ParameterName> && ...))
      ParameterNames(const Names&... given) {
    size_t i = 0;
    ((names[i] = ParameterName{given}.name, kinds[i] = ParameterName{given}.kind, ++i), ...);
  }

  std::array<const char*, count> names = {};
  std::array<ParameterName::Kind, count> kinds = {};
};

// The part of a class declaration that does not depend on the class.
class ClassDeclaration {
public:
  explicit ClassDeclaration(ClassInfo& info) : m_info{info} {}

protected:
  // Gives the member declared just before, or the class when none was, its doc comment.
  void describeLast(const char* text);
  // The members declared from here on stand under this heading on the class's reference page.
  void startTopic(const char* name);

  void addProperty(ParameterName name, const Function& getter, const Function& setter);
  void addMethod(const char* name, const Function& function, const char* const* parameterNames,
                 const ParameterName::Kind* kinds, Method::Success success, Twin twin);
  void markTalksToServer();
  void markOneCommandAtATime();
  void markTopicExact();
  void markSafeInCallbacks();
  void markFailureReleases(const Function& releases);
  void addSpecial(const char* name, Method::Special special);
  void addLogProperties();
  void addLastMethodSuccess();
  void addHeartbeatMs();
  void addPercentDoneScale();
  void addAbortCurrent();
  void addUncommonOptions();

private:
  // Which member a doc comment would describe.
  enum class Last : uint8_t { Class, Property, Method, Common };

  void addCommon(const char* name, const Function& getter, const Function& setter, const char* topic,
                 const char* doc, bool safeInCallbacks = false);

  ClassInfo& m_info;
  Last m_last = Last::Class;
  const char* m_topic = nullptr;
  bool m_topicExact = false;
};

// Declares the members of a JavaScript class, a line for each. The conversions follow from the C++
// signature; the name of the declaring function says what the result means:
//
//   declared with  C++ result                    script gets         LastMethodSuccess
//   status         bool                          boolean             the result
//   test           bool                          boolean             true
//   count          int, uint32, int64 or double  number              true
//   signedCount    int or int64                  number              not negative
//   text           [optional] XString            string or null      not null
//   bytes          [optional] DataBuffer         Buffer              not failed
//   object         Ref<ClsX>                     X or null           not null
//   date           [optional] UnixTime           Date or null        not null
//   none           void                          undefined           true
//   attempt        Attempt or Partial<number>    undefined, number   it succeeded
//
// Each member, and the class itself, is followed by `.doc("...")`: what it does, its units and defaults, and
// what a failure returns. `@param name text` on a line of its own explains one parameter. `.topic("...")`
// starts a heading of the class's reference page for the members after it.
template <ApiClass Class>
class ClassBuilder : private ClassDeclaration {
  template <class Pointer>
  using Names = ParameterNames<Bound<Pointer>::arity>;
  using Success = Method::Success;

public:
  using ClassDeclaration::ClassDeclaration;

  template <class Getter>
  ClassBuilder& property(ParameterName name, Getter getter) {
    addProperty(name, bind(getter), {});
    return *this;
  }

  template <class Getter, class Setter>
  ClassBuilder& property(ParameterName name, Getter getter, Setter setter) {
    static_assert(Bound<Getter>::arity == 0 && Bound<Setter>::arity == 1);
    addProperty(name, bind(getter), bind(setter));
    return *this;
  }

  template <class Pointer>
  ClassBuilder& status(const char* name, Pointer member, Names<Pointer> names = {}, Twin twin = {}) {
    return method<Type::Bool>(name, member, names, Success::FromResult, twin);
  }

  template <class Pointer>
  ClassBuilder& test(const char* name, Pointer member, Names<Pointer> names = {}, Twin twin = {}) {
    return method<Type::Bool>(name, member, names, Success::Always, twin);
  }

  template <class Pointer>
  ClassBuilder& count(const char* name, Pointer member, Names<Pointer> names = {}, Twin twin = {}) {
    return method<Type::Int, Type::Unsigned, Type::Int64, Type::Double>(name, member, names, Success::Always,
                                                                        twin);
  }

  template <class Pointer>
  ClassBuilder& signedCount(const char* name, Pointer member, Names<Pointer> names = {}, Twin twin = {}) {
    return method<Type::Int, Type::Int64>(name, member, names, Success::FromResult, twin);
  }

  template <class Pointer>
  ClassBuilder& text(const char* name, Pointer member, Names<Pointer> names = {}, Twin twin = {}) {
    return method<Type::String>(name, member, names, Success::FromResult, twin);
  }

  template <class Pointer>
  ClassBuilder& bytes(const char* name, Pointer member, Names<Pointer> names = {}, Twin twin = {}) {
    return method<Type::Bytes>(name, member, names, Success::FromResult, twin);
  }

  template <class Pointer>
  ClassBuilder& object(const char* name, Pointer member, Names<Pointer> names = {}, Twin twin = {}) {
    return method<Type::Object>(name, member, names, Success::FromResult, twin);
  }

  template <class Pointer>
  ClassBuilder& date(const char* name, Pointer member, Names<Pointer> names = {}) {
    return method<Type::Date>(name, member, names, Success::FromResult, Twin::None);
  }

  template <class Pointer>
  ClassBuilder& none(const char* name, Pointer member, Names<Pointer> names = {}, Twin twin = {}) {
    return method<Type::Void>(name, member, names, Success::Always, twin);
  }

  template <class Pointer>
  ClassBuilder& attempt(const char* name, Pointer member, Names<Pointer> names = {}, Twin twin = {}) {
    return method<Type::Void, Type::Int, Type::Unsigned, Type::Int64>(name, member, names,
                                                                      Success::FromResult, twin);
  }

  ClassBuilder& doc(const char* text) {
    describeLast(text);
    return *this;
  }

  ClassBuilder& topic(const char* name) {
    startTopic(name);
    return *this;
  }

  // Comes before the members: its strings are exact unless they are declared `content`.
  ClassBuilder& talksToServer() {
    markTalksToServer();
    return *this;
  }

  // Comes before the members: the calls that report progress send on the object's connection, which carries
  // one command at a time, and their callbacks run while the command is in flight. Meanwhile a callback may
  // read every property of the object, but any other member of it fails at once (a setter throws), unless
  // it is declared `safeInCallbacks`: it could send, and the answer in flight would be taken for its own,
  // or close, replace or reconfigure what the call in flight is using.
  ClassBuilder& oneCommandAtATime() {
    markOneCommandAtATime();
    return *this;
  }

  // Comes after a method or a property: a callback of a call of the same object may call it, or set it,
  // while that call is in flight. Only for a member that touches neither the connection nor any state that
  // a call in flight uses.
  ClassBuilder& safeInCallbacks() {
    markSafeInCallbacks();
    return *this;
  }

  // Comes after a method whose own failure changes the object, such as a load that releases what it held
  // first: `releases`, a member function of the class without parameters, does to it what that failure
  // does, and whatever it returns is ignored. A refusal of the call before it starts (a NUL in a string that
  // cannot hold one, a setting that cannot be sent) calls it too, so that the object is left as the call's
  // own failure leaves it.
  template <class Pointer>
  ClassBuilder& failureReleases(Pointer releases) {
    static_assert(Bound<Pointer>::arity == 0);
    markFailureReleases(bind(releases));
    return *this;
  }

  // Comes after a topic: the strings of the members declared under it are exact unless they are declared
  // `content`, as in a class that talks to a server, for a class that does not but whose topic holds what
  // another object sends (an e-mail's recipients).
  ClassBuilder& exactTopic() {
    markTopicExact();
    return *this;
  }

  // DebugLogFilePath, LastErrorHtml, LastErrorText, LastErrorXml, LastMethodSuccess, VerboseLogging and
  // Version.
  ClassBuilder& logProperties() { return with(&ClassBuilder::addLogProperties); }

  // For a class that shows no log.
  ClassBuilder& lastMethodSuccess() { return with(&ClassBuilder::addLastMethodSuccess); }

  ClassBuilder& heartbeatMs() { return with(&ClassBuilder::addHeartbeatMs); }
  ClassBuilder& percentDoneScale() { return with(&ClassBuilder::addPercentDoneScale); }
  ClassBuilder& abortCurrent() { return with(&ClassBuilder::addAbortCurrent); }
  ClassBuilder& uncommonOptions() { return with(&ClassBuilder::addUncommonOptions); }

  // Point the JavaScript object at the target, or at the result, of a task.
  ClassBuilder& loadTaskCaller() { return special("LoadTaskCaller", Method::Special::LoadTaskCaller); }
  ClassBuilder& loadTaskResult() { return special("LoadTaskResult", Method::Special::LoadTaskResult); }

  // For Task and TaskChain.
  ClassBuilder& run() { return special("Run", Method::Special::Run); }

private:
  template <class Pointer>
  static Function bind(Pointer member) {
    return Bound<Pointer>::template of<Class>(member);
  }

  template <Type::Kind... kinds, class Pointer>
  ClassBuilder& method(const char* name, Pointer member, const Names<Pointer>& names, Success success,
                       Twin twin) {
    static_assert(((Bound<Pointer>::result.kind == kinds) || ...),
                  "The result does not suit the declaration.");
    addMethod(name, bind(member), names.names.data(), names.kinds.data(), success, twin);
    return *this;
  }

  ClassBuilder& with(void (ClassDeclaration::*addCommonMembers)()) {
    (this->*addCommonMembers)();
    return *this;
  }

  ClassBuilder& special(const char* name, Method::Special kind) {
    addSpecial(name, kind);
    return *this;
  }
};

// Every class of the module. Each file of js/classes/ has a function `void defineX(Module& module)`,
// which the build finds and which runs once for the process.
class Module {
public:
  static const Module& instance();

  template <ApiClass Class>
  ClassBuilder<Class> plainClass(const char* name) {
    return ClassBuilder<Class>{addClass(name, typeid(Class), &create<Class>, false, countsMemory<Class>)};
  }

  // A class with the properties AbortCheck, PercentDone and ProgressInfo.
  template <ApiClass Class>
  ClassBuilder<Class> eventClass(const char* name) {
    return ClassBuilder<Class>{addClass(name, typeid(Class), &create<Class>, true, countsMemory<Class>)};
  }

  const std::deque<ClassInfo>& classes() const { return m_classes; }
  const ClassInfo* findClass(const std::type_info& type) const;

private:
  template <class Class>
  static Ref<ClsBase> create() {
    return Ref<ClsBase>{new Class};
  }

  // The class, or a base of it, has its own `getMemoryUsage`: a pointer to the member names the class that
  // declares it.
  template <class Class>
  static constexpr bool countsMemory =
      !std::is_same_v<decltype(&Class::getMemoryUsage), size_t (ClsBase::*)() const>;

  ClassInfo& addClass(const char* name, const std::type_info& type, Ref<ClsBase> (*create)(),
                      bool hasCallbacks, bool countsMemory);

  std::deque<ClassInfo> m_classes;
};

// Calls every `defineX`. The build writes it.
void defineAllClasses(Module& module);

}  // namespace quorvan::js
