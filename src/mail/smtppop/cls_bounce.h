#pragma once

#include "runtime/cls_base.h"

namespace quorvan {

class ClsEmail;
class Email2;

// The script's `Bounce`: classifies one received message at a time and keeps the last answer.
class ClsBounce final : public ClsBase {
public:
  XString get_BounceAddress();
  XString get_BounceData();
  int get_BounceType() const { return m_bounceType; }

  bool ExamineEml(const XString& path);
  bool ExamineMime(const XString& mimeText);
  // The e-mail is only read.
  bool ExamineEmail(ClsEmail& email);

  // For the e-mail objects of C++ callers; the e-mail is only read.
  bool ExamineEmail2(Email2& email);

private:
  bool examineText(std::string_view text, LogBase& log);
  bool examineEmail(Email2* email, LogBase& log);

  XString m_bounceAddress;
  XString m_bounceData;
  std::atomic<int> m_bounceType = 0;
};

}  // namespace quorvan
