#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace quorvan {

class Email2;
class LogBase;

// Decides whether a received e-mail is a bounce, an automatic reply or another machine-made notice, which
// address it concerns and on what text the answer rests. The e-mail is only read.
class BounceCheck {
public:
  BounceCheck(Email2& email, LogBase& log) : m_email{email}, m_log{log} {}
  virtual ~BounceCheck() = default;

  // The bounce type, 0 to 15; see `bounceTypeDescription`.
  int checkEmail(std::string& bounceAddress, std::string& bounceData);

  static std::string_view bounceTypeDescription(int type);

  // "*" stands for any run; letters compare in either case. Linear in practice: it never backtracks beyond
  // the last star.
  static bool wildcardMatch(std::string_view text, std::string_view pattern);

private:
  void prepareEmail();
  void computeBounceData();
  int checkEmailInner();
  int checkAVGMAIL();
  int checkSpecialCases1();
  int checkMultipartReport();
  int checkSpecialSubjects();
  int checkSubjectList();
  int checkFromAddrList();
  int checkSpecialCases2();
  int checkSpecialCases3();
  int checkEmailBody();
  int checkEmailBodyOnce();
  int checkRecipientMarkers();
  int checkPhrases();
  int checkAttachedMessage();
  int matchRuleTable();
  bool checkForAutoReply(std::string_view text);
  void cleanBounceAddress();
  void finalRules(int& type);

  std::string field(std::string_view name) const;
  std::optional<std::string_view> has(std::string_view text, std::span<const std::string_view> list,
                                      bool logMatch = false, bool exact = false);
  int decide(int type, std::string_view tag);
  std::string extractAddress(size_t position) const;

  Email2& m_email;
  LogBase& m_log;
  std::string m_subject;
  std::string m_fromAddress;
  std::string m_fromName;
  bool m_isReport = false;
  std::string m_data;                                       // F: the text that the tests search
  std::string m_address;                                    // A: the address that bounced
  std::optional<std::pair<int, std::string>> m_bodyAnswer;  // the body check gives one answer per e-mail
};

}  // namespace quorvan
