#pragma once

#include "basics/cls_string_array.h"
#include "basics/native/qv_wrapper.h"
#include "core/lock_set.h"
#include "runtime/tasks/cls_task.h"

namespace quorvan {

// StringArray for the native API. A text result is null when the call fails.
template <class Char>
class QvBasicStringArray : public QvWrapper<ClsStringArray, Char> {
  using Base = QvWrapper<ClsStringArray, Char>;
  using Base::read;
  using Base::result;
  using Base::status;

public:
  using Base::getImpl;

  int get_Count() const { return getImpl().get_Count(); }
  void put_Unique(bool unique) { getImpl().put_Unique(unique); }

  bool Append(QvText text) { return status(getImpl().Append(read(text))); }
  bool AppendSerialized(QvText text) { return status(getImpl().AppendSerialized(read(text))); }
  bool LoadFromFile(QvText path) { return status(getImpl().LoadFromFile(read(path))); }
  bool LoadFromFile2(QvText path, QvText charset) {
    return status(getImpl().LoadFromFile2(read(path), read(charset)));
  }
  bool SaveToFile(QvText path) { return status(getImpl().SaveToFile(read(path))); }
  bool SaveToFile2(QvText path, QvText charset) {
    return status(getImpl().SaveToFile2(read(path), read(charset)));
  }
  bool SaveNthToFile(int index, QvText path) { return status(getImpl().SaveNthToFile(index, read(path))); }

  void InsertAt(int index, QvText text) { succeeding().InsertAt(index, read(text)); }
  void LoadFromText(QvText lines) { succeeding().LoadFromText(read(lines)); }
  void Prepend(QvText text) { succeeding().Prepend(read(text)); }
  void Remove(QvText text) { succeeding().Remove(read(text)); }
  void ReplaceAt(int index, QvText text) { succeeding().ReplaceAt(index, read(text)); }
  void SplitAndAppend(QvText text, QvText boundary) {
    succeeding().SplitAndAppend(read(text), read(boundary));
  }
  void Subtract(const QvBasicStringArray& other) { combine(&ClsStringArray::Subtract, other.getImpl()); }
  void Union(const QvBasicStringArray& other) { combine(&ClsStringArray::Union, other.getImpl()); }

  // These leave `LastMethodSuccess` alone.
  bool Contains(QvText text) { return getImpl().Contains(read(text)); }
  int Find(QvText text, int firstIndex) { return getImpl().Find(read(text), firstIndex); }
  int FindFirstMatch(QvText pattern, int firstIndex) {
    return getImpl().FindFirstMatch(read(pattern), firstIndex);
  }
  int GetStringLen(int index) const { return getImpl().GetStringLen(index); }
  bool RemoveAt(int index) { return getImpl().RemoveAt(index); }

  const Char* getString(int index) { return result(getImpl().GetString(index)); }
  const Char* lastString() { return result(getImpl().LastString()); }
  const Char* pop() { return result(getImpl().Pop()); }
  const Char* saveToText() { return result(getImpl().SaveToText()); }
  const Char* serialize() { return result(getImpl().Serialize()); }

  // Stands for the task's result from now on, if that is a StringArray.
  bool LoadTaskResult(ClsTask& task) {
    const Ref<ClsStringArray> array{dynamic_cast<ClsStringArray*>(task.GetResultObject().get())};
    this->setImpl(array);
    return static_cast<bool>(array);
  }

  void appendPieces(const TextPieces& pieces, bool keepEmpty) {
    for (const std::string_view piece : pieces) {
      if (keepEmpty || !piece.empty()) getImpl().Append(piece);
    }
  }

private:
  ClsStringArray& succeeding() {
    status(true);
    return getImpl();
  }

  void combine(void (ClsStringArray::*operation)(const ClsStringArray&), const ClsStringArray& other) {
    LockSet locks;
    locks.add(getImpl());
    locks.add(other);
    locks.enterAll();
    (succeeding().*operation)(other);
  }
};

using QvStringArray = QvBasicStringArray<char>;
using QvStringArrayW = QvBasicStringArray<char16_t>;

}  // namespace quorvan
