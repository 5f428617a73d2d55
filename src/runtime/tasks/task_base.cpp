#include "runtime/tasks/task_base.h"

#include <algorithm>

#include "platform/clock.h"
#include "runtime/method_frame.h"
#include "runtime/tasks/thread_pool.h"

namespace quorvan {
namespace {

struct StatusNames {
  std::string_view text;
  std::string_view inLog;
};

const StatusNames& namesOf(TaskStatus status) {
  static constexpr StatusNames names[] = {
      {"empty", "TASK_STATUS_EMPTY"},         {"loaded", "TASK_STATUS_LOADED"},
      {"queued", "TASK_STATUS_QUEUED"},       {"running", "TASK_STATUS_RUNNING"},
      {"canceled", "TASK_STATUS_CANCELED"},   {"aborted", "TASK_STATUS_ABORTED"},
      {"completed", "TASK_STATUS_COMPLETED"},
  };
  return names[static_cast<int>(status) - static_cast<int>(TaskStatus::Empty)];
}

int nextUniqueId() {
  static std::atomic<uint32_t> count = 0;
  return static_cast<int>(count++ % INT32_MAX) + 1;
}

}  // namespace

_clsTaskBase::_clsTaskBase(std::string_view noun) : m_noun{noun}, m_taskId{nextUniqueId()} {}

XString _clsTaskBase::get_Status() {
  logUnlessBusy("Status");
  return statusText();
}

XString _clsTaskBase::get_UserData() const {
  std::lock_guard lock{m_stateMutex};
  return m_userData;
}

void _clsTaskBase::put_UserData(const XString& text) {
  std::lock_guard lock{m_stateMutex};
  m_userData = text;
}

bool _clsTaskBase::RunSynchronously() {
  MethodFrame call{*this, "RunSynchronously"};
  return checkRunnable(call.log()) && callTaskFunction(call.log());
}

// The objects are taken over and let go under the lock, so that what is added to a waiting run is either
// added before and taken with the rest, or waits for the run to end, and a run queued again afterwards
// holds its own.
bool _clsTaskBase::runQueued() {
  MethodFrame call{*this, "RunSynchronously"};
  takeHeldObjects();
  struct Release {
    _clsTaskBase& task;
    ~Release() { task.releaseHeldObjects(); }
  } const release{*this};
  return checkRunnable(call.log(), TaskStatus::Queued) && callTaskFunction(call.log());
}

namespace {

// Those of `objects` that the calling thread could enter and hand over, each once. One that the thread
// holds already, as a call that is running on it does, is left to the run to wait for: it could not be
// handed over without being let go.
std::vector<Ref<ClsBase>> toHold(const std::vector<Ref<ClsBase>>& objects,
                                 const std::vector<Ref<ClsBase>>& held) {
  std::vector<Ref<ClsBase>> chosen;
  for (const Ref<ClsBase>& object : objects) {
    if (object->managesOwnLock() || object->isHeldHere()) continue;
    const auto same = [&](const Ref<ClsBase>& other) { return other.get() == object.get(); };
    if (std::ranges::none_of(held, same) && std::ranges::none_of(chosen, same)) chosen.push_back(object);
  }
  // In the order of their addresses, so that two threads that hold some and wait for more never wait for
  // each other.
  std::ranges::sort(chosen, {}, [](const Ref<ClsBase>& object) { return object.get(); });
  return chosen;
}

}  // namespace

void _clsTaskBase::holdObjects() {
  const std::vector<Ref<ClsBase>> used = objectsUsed();
  std::vector<Ref<ClsBase>> chosen = toHold(used, {});
  for (const Ref<ClsBase>& object : chosen) object->enterCriticalSection();
  for (const Ref<ClsBase>& object : chosen) {
    object->setHeldForRun(this);
    object->handOver();
  }
  noteAwaitedObjects(used);
  CritSecExitor lock{*this};
  m_held = std::move(chosen);
  m_heldTaken = false;
}

void _clsTaskBase::takeHeldObjects() {
  CritSecExitor lock{*this};
  m_heldTaken = true;
  for (const Ref<ClsBase>& object : m_held) object->takeOver();
}

// Taken over first, so that no way out leaves a lock behind, that of a run that never started included.
void _clsTaskBase::releaseHeldObjects() {
  CritSecExitor lock{*this};
  for (const Ref<ClsBase>& object : std::exchange(m_held, {})) {
    object->takeOver();
    object->setHeldForRun(nullptr);
    object->leaveCriticalSection();
  }
  std::lock_guard state{m_stateMutex};
  m_awaited.clear();
  countAwaiting();
}

bool _clsTaskBase::holdsForQueuedRun() const {
  return getStatus() == TaskStatus::Queued && !m_canceled && !m_heldTaken;
}

std::vector<Ref<ClsBase>> _clsTaskBase::notHeldYet(const std::vector<Ref<ClsBase>>& objects) const {
  return toHold(objects, m_held);
}

void _clsTaskBase::addHeldObjects(const std::vector<Ref<ClsBase>>& entered) {
  for (const Ref<ClsBase>& object : entered) {
    object->setHeldForRun(this);
    object->handOver();
    m_held.push_back(object);
  }
}

void _clsTaskBase::noteAwaitedObjects(const std::vector<Ref<ClsBase>>& objects) {
  std::lock_guard state{m_stateMutex};
  for (const Ref<ClsBase>& object : objects)
    if (!object->managesOwnLock() && object->isHeldHere()) m_awaited.push_back(object);
  countAwaiting();
}

void _clsTaskBase::awaitOnly(const std::vector<Ref<ClsBase>>& stillUsed) {
  std::lock_guard state{m_stateMutex};
  std::erase_if(m_awaited, [&](const Ref<ClsBase>& awaited) {
    return std::ranges::none_of(stillUsed,
                                [&](const Ref<ClsBase>& used) { return used.get() == awaited.get(); });
  });
  countAwaiting();
}

void _clsTaskBase::countAwaiting() {
  const bool awaiting = !m_awaited.empty();
  if (awaiting == m_countedAwaiting) return;
  m_countedAwaiting = awaiting;
  s_awaitingRuns.fetch_add(awaiting ? 1 : -1);
}

bool _clsTaskBase::awaitsThisThread() const {
  std::lock_guard state{m_stateMutex};
  return std::ranges::any_of(m_awaited, [](const Ref<ClsBase>& awaited) { return awaited->isHeldHere(); });
}

bool _clsTaskBase::waitsForThisThread(const ClsBase& object) {
  const _clsTaskBase* const run = object.heldForRun();
  return run && (run->awaitsThisThread() || run->waitsForWorkerInVain());
}

// Only a queued run asks the pool, which a run that has started is not in, and only while some run waits for
// what a thread holds: none can start to wait for this thread while this thread is here.
bool _clsTaskBase::waitsForWorkerInVain() const {
  return getStatus() == TaskStatus::Queued && s_awaitingRuns.load() > 0 &&
         _qvThreadPool::getThreadPool().neverStarts(*this);
}

bool _clsTaskBase::heldByRunAwaitingThisThread(const ClsBase& object) {
  const _clsTaskBase* const run = object.heldForRun();
  return run && run->awaitsThisThread();
}

bool _clsTaskBase::heldByRunThatNeverStarts(const ClsBase& object) {
  const _clsTaskBase* const run = object.heldForRun();
  return run && run->waitsForWorkerInVain();
}

bool _clsTaskBase::usesWhatWaitsForThisThread() const {
  return std::ranges::any_of(objectsUsed(),
                             [](const Ref<ClsBase>& object) { return waitsForThisThread(*object); });
}

bool _clsTaskBase::Wait(int maxWaitMs) {
  logUnlessBusy("Wait", "initialTaskStatus");
  if (get_Inert()) return false;

  std::unique_lock lock{m_stateMutex};
  const auto ended = [this] { return get_Finished(); };
  if (maxWaitMs == 0) {
    m_statusChanged.wait(lock, ended);
    return true;
  }
  const auto limit = maxWaitMs < 0 ? std::chrono::minutes{10} : std::chrono::milliseconds{maxWaitMs};
  return m_statusChanged.wait_for(lock, limit, ended);
}

void _clsTaskBase::SleepMs(int milliseconds) {
  if (milliseconds > 0) platform::sleepMs(milliseconds);
}

void _clsTaskBase::setTaskStatus(TaskStatus status) {
  std::lock_guard lock{m_stateMutex};
  m_status = status;
  m_statusChanged.notify_all();
}

bool _clsTaskBase::markQueued() {
  std::lock_guard lock{m_stateMutex};
  if (m_status != TaskStatus::Loaded || m_canceled) return false;

  m_status = TaskStatus::Queued;
  m_statusChanged.notify_all();
  return true;
}

void _clsTaskBase::markLoaded() {
  std::lock_guard lock{m_stateMutex};
  if (m_status == TaskStatus::Queued) return;

  m_status = TaskStatus::Loaded;
  m_statusChanged.notify_all();
}

bool _clsTaskBase::beginRun() {
  std::lock_guard lock{m_stateMutex};
  if (m_canceled) return false;

  m_status = TaskStatus::Running;
  m_statusChanged.notify_all();
  return true;
}

// The cancel that ends the wait lets go of what the run holds, unless a worker has taken it over already:
// that worker then finds the task canceled, runs nothing and lets go of it itself. Either way they are let
// go once, and a worker that takes the job afterwards finds nothing left to hold.
bool _clsTaskBase::cancelIfQueued() {
  {
    std::lock_guard state{m_stateMutex};
    if (m_status != TaskStatus::Queued) return false;

    m_canceled = true;
    m_status = TaskStatus::Canceled;
    m_statusChanged.notify_all();
  }
  CritSecExitor lock{*this};
  if (!m_heldTaken) releaseHeldObjects();
  return true;
}

void _clsTaskBase::logTaskStatus(std::string_view tag, LogBase& log) const {
  log.logData(tag, namesOf(getStatus()).inLog);
}

bool _clsTaskBase::checkRunnable(LogBase& log, TaskStatus expected) const {
  if (getStatus() == expected) return true;

  const std::string noun{m_noun};
  if (isCanceled()) log.logError("This " + noun + " has already been canceled.");
  return log.fail("A " + noun + " can only be run when it is in the loaded state.", "taskState",
                  statusText());
}

void _clsTaskBase::logUnlessBusy(std::string_view member, std::string_view statusTag) {
  if (!tryEnterCriticalSection()) return;
  LightFrame call{*this, member};
  leaveCriticalSection();  // The frame holds the lock now.
  logTaskStatus(statusTag, call.log());
}

std::string_view _clsTaskBase::statusText() const {
  return namesOf(getStatus()).text;
}

}  // namespace quorvan
