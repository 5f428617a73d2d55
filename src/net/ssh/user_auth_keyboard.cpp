// Keyboard-interactive authentication (RFC 4256).
#include "core/ascii.h"
#include "docmodel/xml/xml_parser.h"
#include "net/ssh/user_auth.h"

namespace quorvan {
namespace {

// A server that never stops asking must not keep the call forever.
constexpr int maxRounds = 32;

// The text holds secrets, so none of it is logged.
std::optional<std::vector<XString>> parseResponseXml(std::string_view xml, LogBase& log) {
  const TreeNodeRef root = parseXml(xml);
  std::vector<XString> responses;

  // The answers are looked up by name, response1 up to the number of children, so their order in
  // the XML does not matter. With three children, response1, response2 and response3 must all
  // exist; a child of another name makes one of the lookups fail. A root without children gives an
  // empty list.
  for (size_t number = 1; number <= root->getNumChildren(); ++number) {
    const std::string tag = "response" + std::to_string(number);
    const TreeNode* child = root->getChildWithTag(tag);
    if (!child) return log.fail("The response XML lacks an element.", "invalidResponseXml", tag);

    // emplace_back returns the stored element, so the mark lands on the string in the vector and
    // not on a temporary.
    responses.emplace_back(child->getContent()).setSecure();
  }
  return responses;
}

}  // namespace

std::optional<SshUserAuth::Reply> SshUserAuth::requestPrompts(std::string_view login) {
  // The two empty texts are the language tag and the submethods, which RFC 4256 lets a client
  // leave empty.
  return request(login, "keyboard-interactive", SshFields{}.text({}).text({}));
}

std::optional<SshUserAuth::Reply> SshUserAuth::sendResponses(const std::vector<std::string_view>& responses) {
  SshFields message{SshMsg::InfoResponse};
  // The count comes first and the answers follow in the order of the prompts, by which the server
  // pairs them. Zero is a valid count.
  message.u32(responses.size());
  for (const std::string_view response : responses) message.text(response);
  return exchange(message, {});
}

// PAM ends with a request that asks nothing.
std::optional<SshUserAuth::Reply> SshUserAuth::skipEmptyPrompts(std::optional<Reply> reply) {
  // A missing reply, a success and a failure pass through unchanged for the caller to judge.
  if (!reply || reply->type != SshMsg::InfoRequest) return reply;

  const std::optional<SshInfoRequest> request = SshInfoRequest::parse(reply->payload, m_log);
  if (!request) return failProtocol(*reply);
  // This answers one empty request; if another follows, it is returned as it is.
  return request->prompts.empty() ? sendResponses({}) : reply;
}

bool SshUserAuth::keyboardInteractiveAuth(std::string_view login, const Password& password) {
  const LogContextExitor context{m_log, "keyboardInteractiveAuth"};
  m_log.setLastJsonString("chosenAuthMethod", "keyboard-interactive");

  std::optional<Reply> reply = requestPrompts(login);
  if (reply && reply->isSuccess()) return succeed("No password required");

  // A request that still stands after 32 rounds, or one that cannot be parsed, leaves the loop
  // with a reply that is neither success nor failure, and failProtocol below ends the attempt.
  for (int round = 0; reply && reply->type == SshMsg::InfoRequest && round < maxRounds; ++round) {
    const std::optional<SshInfoRequest> request = SshInfoRequest::parse(reply->payload, m_log);
    if (!request) break;
    if (request->asksForPasswordChange()) m_passwordChangeRequested = true;

    std::vector<std::string_view> responses;
    // Each prompt gets one answer, in order: the new password where one is set and the prompt asks
    // for it, the current one otherwise. A request without prompts gets an empty list.
    for (const SshInfoRequest::Prompt& prompt : request->prompts) {
      m_log.logData("prompt", prompt.text);
      responses.push_back(password.replacement && asksForNewPassword(prompt.text) ? *password.replacement
                                                                                  : password.current);
    }
    reply = sendResponses(responses);
  }

  if (!reply) return false;
  if (reply->isSuccess()) return succeed("Login and password are correct");
  if (!reply->isFailure()) return failProtocol(*reply);
  return fail(SshAuthFailure::Rejected, "keyboard-interactive authentication failed (A)",
              "Incorrect password");
}

std::optional<std::string> SshUserAuth::replyAsXml(const std::optional<Reply>& reply) {
  if (!reply) return std::nullopt;
  if (reply->isSuccess()) return "<success>USERAUTH success</success>";
  if (reply->isFailure()) return m_log.fail("USERAUTH failure");
  if (reply->type != SshMsg::InfoRequest) return failProtocol(*reply);

  const std::optional<SshInfoRequest> request = SshInfoRequest::parse(reply->payload, m_log);
  if (!request) return std::nullopt;
  return request->toXml();
}

std::optional<std::string> SshUserAuth::startKeyboardAuth(std::string_view login) {
  const LogContextExitor context{m_log, "startKeyboardAuth"};
  if (!requestUserAuthService()) return std::nullopt;
  return replyAsXml(skipEmptyPrompts(requestPrompts(login)));
}

std::optional<std::string> SshUserAuth::continueKeyboardAuth(std::string_view response) {
  const LogContextExitor context{m_log, "continueKeyboardAuth"};
  if (m_transport.isAuthenticated()) return m_log.fail("Already authenticated.");
  // Text with "<response" anywhere in it is read as XML; other text goes out unchanged as the
  // single answer.
  if (!containsSubstring(response, "<response"))
    return replyAsXml(skipEmptyPrompts(sendResponses({response})));

  const std::optional<std::vector<XString>> responses = parseResponseXml(response, m_log);
  if (!responses) return std::nullopt;
  // The views point into `responses`, which outlives the call.
  return replyAsXml(skipEmptyPrompts(sendResponses({responses->begin(), responses->end()})));
}

}  // namespace quorvan
