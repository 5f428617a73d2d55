/*
 * Builds the table that describes each JavaScript class: its properties, methods, headings and
 * texts. A declaration appends entries to one ClassInfo and works out their flags from the kind of
 * each name and from the marks set so far. Marks on the class or topic are read as a member is
 * added, so they count only for members after them, while marks on a member change the newest
 * entry and come after it. `Module::instance` builds the whole table once, on first use, and
 * shares it as const. The same table serves at run time to find an object's settings that cannot
 * be sent.
 */
#include "js/frame/module.h"

#include <algorithm>

#include "runtime/tasks/cls_task.h"
#include "runtime/wire_settings.h"

namespace quorvan::js {
namespace {

// Binds to ClsBase itself, because this part of a declaration does not know the class being
// declared.
template <class Pointer>
Function common(Pointer member) {
  return Bound<Pointer>::template of<ClsBase>(member);
}

}  // namespace

// `back()` has an entry here, since `m_last` becomes Property or Method only after a push. Common
// members bring their own text, so a doc after one, as in `.heartbeatMs().doc("...")`, replaces
// nothing and is only counted.
void ClassDeclaration::describeLast(const char* text) {
  switch (m_last) {
    case Last::Class: m_info.doc = text; break;
    case Last::Property: m_info.properties.back().doc = text; break;
    case Last::Method: m_info.methods.back().doc = text; break;
    case Last::Common: ++m_info.misplacedDocs; break;
  }
}

// Leaves `m_last` alone, so a doc that follows still goes to the member before the heading. Only
// the pointer is kept in `m_topic` and passed on to the members, so the name must outlive the
// table, as a literal does.
void ClassDeclaration::startTopic(const char* name) {
  m_topic = name;
  // An exact mark ends with its topic; the next heading has to ask for it again.
  m_topicExact = false;
  m_info.topics.push_back(name);
}

namespace {

// Decides for properties only. The second argument is also true under an exact topic, not just for
// a class that talks to a server. NoNul and Content are never exact, whatever the class.
bool isExact(ParameterName::Kind kind, bool talksToServer) {
  using Kind = ParameterName::Kind;
  return kind == Kind::Exact || (talksToServer && kind == Kind::Unmarked);
}

// Whether a NUL in the string fails its call, or its setter: all but content and kept strings.
bool refusesNul(ParameterName::Kind kind) {
  using Kind = ParameterName::Kind;
  return kind != Kind::Content && kind != Kind::Kept;
}

}  // namespace

// Changes how unmarked string properties are classed. Methods do not read it, as their unmarked
// strings refuse a NUL in every class.
void ClassDeclaration::markTalksToServer() {
  m_info.talksToServer = true;
}

void ClassDeclaration::markOneCommandAtATime() {
  m_info.oneCommandAtATime = true;
}

void ClassDeclaration::markTopicExact() {
  m_topicExact = true;
}

// Clears what `markOneCommandAtATime` caused for the newest member. After a common member it does
// nothing, which is why `addCommon` takes the same choice as an argument.
void ClassDeclaration::markSafeInCallbacks() {
  if (m_last == Last::Method) m_info.methods.back().refusedInCallbacks = false;
  if (m_last == Last::Property) m_info.properties.back().refusedInCallbacks = false;
}

void ClassDeclaration::markFailureReleases(const Function& releases) {
  if (m_last == Last::Method) m_info.methods.back().failureReleases = releases;
}

// Sorts a string property into one of three treatments. Unmarked in a class that talks to a
// server, it is exact and its setter accepts a NUL, which is found when a request is made.
// Unmarked elsewhere, it is not exact and `refusesNul` is set. Kept sets both `exact` and `kept`,
// whatever the class. Properties of other types get none of these flags.
void ClassDeclaration::addProperty(ParameterName name, const Function& getter, const Function& setter) {
  const bool isString = getter.signature->result.kind == Type::String;
  const bool kept = isString && name.kind == ParameterName::Kind::Kept;
  const bool exact = kept || (isString && isExact(name.kind, m_info.talksToServer || m_topicExact));
  // The setter is tested before its signature is read, because a read-only property passes an
  // empty Function. Without a setter, the property is not refused in callbacks either.
  m_info.properties.push_back({name.name, &m_info, getter, setter, nullptr, m_topic, exact, kept,
                               isString && !exact && refusesNul(name.kind),
                               setter && setter.signature->refuses, m_info.oneCommandAtATime && setter});
  m_last = Last::Property;
}

void ClassDeclaration::addMethod(const char* name, const Function& function,
                                 const char* const* parameterNames, const ParameterName::Kind* kinds,
                                 Method::Success success, Twin twin) {
  // Bit i of each mask stands for parameter i. For a kept string, an int and a `decimalOrEmpty`
  // string, `keptStrings` is 1 and the other three masks are 4.
  uint32_t exactStrings = 0;
  uint32_t keptStrings = 0;
  uint32_t decimalStrings = 0;
  uint32_t emptyDecimals = 0;
  const std::span<const Type> parameters = function.signature->parameters;
  for (size_t i = 0; i < parameters.size(); ++i) {
    // Other types are skipped but still take up a position, so the bits match the script's
    // argument order.
    if (parameters[i].kind != Type::String) continue;
    if (kinds[i] == ParameterName::Kind::Kept) keptStrings |= 1u << i;
    // Wider than the exact flag of a property: unmarked, NoNul and decimal strings are included,
    // since a method's argument is checked at the call.
    if (refusesNul(kinds[i])) exactStrings |= 1u << i;
    if (kinds[i] == ParameterName::Kind::Decimal) decimalStrings |= 1u << i;
    // Sets both masks, so that the text is checked as a decimal and the empty one is let through
    // as the exception.
    if (kinds[i] == ParameterName::Kind::DecimalOrEmpty) {
      decimalStrings |= 1u << i;
      emptyDecimals |= 1u << i;
    }
  }
  Method method{.name = name,
                .function = function,
                .exactStrings = exactStrings,
                .keptStrings = keptStrings,
                .decimalStrings = decimalStrings,
                .emptyDecimals = emptyDecimals,
                .success = success,
                .hasAsyncTwin = twin == withAsync,
                .refusedInCallbacks = m_info.oneCommandAtATime,
                .topic = m_topic};
  // The array belongs to the declaring call and ends with it, so the pointers are copied out; the
  // texts themselves are not.
  std::copy_n(parameterNames, function.signature->parameters.size(), method.parameterNames.begin());
  m_info.methods.push_back(method);
  m_last = Last::Method;
}

// These entries carry a signature but no bound member of the class; `special` tells them apart.
void ClassDeclaration::addSpecial(const char* name, Method::Special special) {
  using Runs = SignatureOf<bool (*)(), false, bool>;
  using TakesTask = SignatureOf<void (*)(ClsTask&), false, void, ClsTask&>;
  const bool runs = special == Method::Special::Run;
  // Run is described by its class; the others are the same everywhere.
  const char* const doc = runs ? nullptr
                          : special == Method::Special::LoadTaskCaller
                              ? "Makes this object the one that started `task`, when an object of this class "
                                "started it; otherwise "
                                "nothing changes."
                              : "Makes this object the one that `task` returned, once the task has completed "
                                "with an object of this "
                                "class; otherwise nothing changes.";
  m_info.methods.push_back({.name = name,
                            .function = {runs ? &Runs::signature : &TakesTask::signature},
                            .parameterNames = {"task"},
                            .special = special,
                            .doc = doc,
                            .topic = runs ? m_topic : "Tasks"});
  // Run takes the doc that follows it; the other two already have theirs, so a doc after them
  // counts as misplaced.
  m_last = runs ? Last::Method : Last::Common;
}

// The members that every class of a kind has, with their texts.
void ClassDeclaration::addCommon(const char* name, const Function& getter, const Function& setter,
                                 const char* topic, const char* doc, bool safeInCallbacks) {
  // Only a property with a setter can refuse a NUL or a callback: DebugLogFilePath can,
  // LastErrorHtml cannot.
  m_info.properties.push_back({.name = name,
                               .owner = &m_info,
                               .getter = getter,
                               .setter = setter,
                               .doc = doc,
                               .topic = topic,
                               .refusesNul = setter && getter.signature->result.kind == Type::String,
                               .refusedInCallbacks = m_info.oneCommandAtATime && setter && !safeInCallbacks});
  m_last = Last::Common;
}

namespace {

constexpr const char* logTopic = "Errors and logging";
constexpr const char* progressTopic = "Progress and aborting";

}  // namespace

void ClassDeclaration::addLogProperties() {
  addCommon(
      "DebugLogFilePath", common(&ClsBase::get_DebugLogFilePath), common(&ClsBase::put_DebugLogFilePath),
      logTopic,
      "A file to which every line of this object's log is appended as it is written; empty, the default, "
      "for none.");
  addCommon("LastErrorHtml", common(&ClsBase::get_LastErrorHtml), {}, logTopic,
            "The log of the last method call, as HTML.");
  addCommon("LastErrorText", common(&ClsBase::get_LastErrorText), {}, logTopic,
            "The log of the last method call: what it did and, when it failed, why.");
  addCommon("LastErrorXml", common(&ClsBase::get_LastErrorXml), {}, logTopic,
            "The log of the last method call, as XML.");
  // Goes through its own method, so that `neverWaits` is set here as well.
  addLastMethodSuccess();
  addCommon("VerboseLogging", common(&ClsBase::get_VerboseLogging), common(&ClsBase::put_VerboseLogging),
            logTopic, "Adds detail and timings to the log; false by default.");
  addCommon("Version", common(&ClsBase::get_Version), {}, logTopic,
            "The library's version, such as \"0.1.0\".");
}

void ClassDeclaration::addLastMethodSuccess() {
  addCommon(
      "LastMethodSuccess", common(&ClsBase::get_LastMethodSuccess), common(&ClsBase::put_LastMethodSuccess),
      logTopic,
      "Whether the last method call succeeded. A method that only answers a question or counts something "
      "sets it true, whatever the answer.");
  // `addCommon` has no argument for this flag, so it is set on the entry just pushed; nothing may
  // be added in between.
  m_info.properties.back().neverWaits = true;
}

void ClassDeclaration::addHeartbeatMs() {
  addCommon(
      "HeartbeatMs", common(&ClsBase::get_HeartbeatMs), common(&ClsBase::put_HeartbeatMs), progressTopic,
      "How often, in milliseconds, a long synchronous call calls `AbortCheck`; 0, the default, for never.");
  m_info.properties.back().neverWaits = true;
}

void ClassDeclaration::addPercentDoneScale() {
  addCommon(
      "PercentDoneScale", common(&ClsBase::get_PercentDoneScale), common(&ClsBase::put_PercentDoneScale),
      progressTopic,
      "What `PercentDone` reports when a call is complete: 10 to 100,000, 100 by default. A value below 10 "
      "sets 100, and one above 100,000 sets 100,000.");
  m_info.properties.back().neverWaits = true;
}

void ClassDeclaration::addAbortCurrent() {
  addCommon(
      "AbortCurrent", common(&ClsBase::get_AbortCurrent), common(&ClsBase::put_AbortCurrent), progressTopic,
      "Set it true, from a callback or another thread, to abort the method that this object is running. Each "
      "method sets it false as it starts, and an abort that was taken sets it false again. Outside Stream, a "
      "method called from a callback of another of the same object starts with it false and sets it back as "
      "it was when it ends, so that an abort set before the call is for the method that called back.",
      true);
  m_info.properties.back().neverWaits = true;
}

void ClassDeclaration::addUncommonOptions() {
  addCommon(
      "UncommonOptions", common(&ClsBase::get_UncommonOptions), common(&ClsBase::put_UncommonOptions),
      "Settings",
      "Keywords that switch on rarely needed behaviour of this class, in any letter case and separated as "
      "you like; empty by default.");
}

namespace {

// For an object that another one keeps for its requests: the first string setting declared exact that holds a
// CR, LF or NUL. Asked once for each request, it reads every such setting of the object.
const char* findUnsendableSetting(ClsBase& object) {
  // Looks up the object's dynamic type. An object whose type was not declared gives null, the same
  // answer as one with nothing wrong.
  const ClassInfo* const info = Module::instance().findClass(typeid(object));
  if (!info) return nullptr;
  for (const Property& property : info->properties) {
    // Kept strings are left out because the request that encodes them makes its own check.
    if (!property.exact || property.kept || !property.setter) continue;
    const Outcome value = property.getter(object, nullptr, nullptr);
    // A getter that yields no string, such as one without a value, is passed over.
    const auto* const text = std::get_if<XString>(&value.value);
    if (text && text->view().find_first_of(lineBreaksAndNul) != std::string_view::npos) return property.name;
  }
  return nullptr;
}

}  // namespace

const Module& Module::instance() {
  // The initialiser runs once, and other threads wait for it. Nothing that it calls may call
  // `instance()`, which would enter the same initialisation again; the function registered here
  // does so, and may therefore run only later.
  static const Module module = [] {
    Module defined;
    defineAllClasses(defined);
    findUnsendableSettingsWith(&findUnsendableSetting);
    // Properties point to their ClassInfo through `owner`. Moving the deque keeps its elements in
    // place, whereas a copy would leave those pointers behind.
    return defined;
  }();
  return module;
}

const ClassInfo* Module::findClass(const std::type_info& type) const {
  // The module is one shared object with hidden symbols, so each type has one address.
  const auto found = std::find_if(m_classes.begin(), m_classes.end(),
                                  [&](const ClassInfo& info) { return info.type == &type; });
  return found == m_classes.end() ? nullptr : &*found;
}

ClassInfo& Module::addClass(const char* name, const std::type_info& type, Ref<ClsBase> (*create)(),
                            bool hasCallbacks, bool countsMemory) {
  // A deque does not move its elements when it grows at the end, so the reference that each
  // builder holds stays valid as more classes are added. The size is read before the insertion, so
  // the first class gets 0.
  return m_classes.emplace_back(ClassInfo{name, &type, create, hasCallbacks, countsMemory, m_classes.size()});
}

}  // namespace quorvan::js
