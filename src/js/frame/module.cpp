#include "js/frame/module.h"

#include <algorithm>

#include "runtime/tasks/cls_task.h"

namespace quorvan::js {
namespace {

template <class Pointer>
Function common(Pointer member) {
  return Bound<Pointer>::template of<ClsBase>(member);
}

}  // namespace

void ClassDeclaration::addProperty(const char* name, const Function& getter, const Function& setter) {
  m_info.properties.push_back({name, &m_info, getter, setter});
}

void ClassDeclaration::addMethod(const char* name, const Function& function,
                                 const char* const* parameterNames, Method::Success success, Twin twin) {
  Method method{.name = name, .function = function, .success = success, .hasAsyncTwin = twin == withAsync};
  std::copy_n(parameterNames, function.signature->parameters.size(), method.parameterNames.begin());
  m_info.methods.push_back(method);
}

void ClassDeclaration::addSpecial(const char* name, Method::Special special) {
  using Runs = SignatureOf<bool (*)(), false, bool>;
  using TakesTask = SignatureOf<void (*)(ClsTask&), false, void, ClsTask&>;
  const Signature& signature = special == Method::Special::Run ? Runs::signature : TakesTask::signature;
  m_info.methods.push_back(
      {.name = name, .function = {&signature}, .parameterNames = {"task"}, .special = special});
}

void ClassDeclaration::addLogProperties() {
  addProperty("DebugLogFilePath", common(&ClsBase::get_DebugLogFilePath),
              common(&ClsBase::put_DebugLogFilePath));
  addProperty("LastErrorHtml", common(&ClsBase::get_LastErrorHtml), {});
  addProperty("LastErrorText", common(&ClsBase::get_LastErrorText), {});
  addProperty("LastErrorXml", common(&ClsBase::get_LastErrorXml), {});
  addLastMethodSuccess();
  addProperty("VerboseLogging", common(&ClsBase::get_VerboseLogging), common(&ClsBase::put_VerboseLogging));
  addProperty("Version", common(&ClsBase::get_Version), {});
}

void ClassDeclaration::addLastMethodSuccess() {
  addProperty("LastMethodSuccess", common(&ClsBase::get_LastMethodSuccess),
              common(&ClsBase::put_LastMethodSuccess));
}

void ClassDeclaration::addHeartbeatMs() {
  addProperty("HeartbeatMs", common(&ClsBase::get_HeartbeatMs), common(&ClsBase::put_HeartbeatMs));
}

void ClassDeclaration::addPercentDoneScale() {
  addProperty("PercentDoneScale", common(&ClsBase::get_PercentDoneScale),
              common(&ClsBase::put_PercentDoneScale));
}

void ClassDeclaration::addAbortCurrent() {
  addProperty("AbortCurrent", common(&ClsBase::get_AbortCurrent), common(&ClsBase::put_AbortCurrent));
}

void ClassDeclaration::addUncommonOptions() {
  addProperty("UncommonOptions", common(&ClsBase::get_UncommonOptions),
              common(&ClsBase::put_UncommonOptions));
}

const Module& Module::instance() {
  static const Module module = [] {
    Module defined;
    defineAllClasses(defined);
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
  return m_classes.emplace_back(ClassInfo{name, &type, create, hasCallbacks, countsMemory, m_classes.size()});
}

}  // namespace quorvan::js
