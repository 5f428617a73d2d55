// The thread of an OAuth 2.0 flow that takes the browser's redirect on this machine.
#include "core/numbers.h"
#include "core/string_ops.h"
#include "net/connection/cls_socket.h"
#include "net/http/http_fields.h"
#include "net/rest/cls_oauth2.h"
#include "runtime/progress_event.h"
#include "runtime/progress_monitor.h"
#include "text/strings/param_set.h"

namespace quorvan {
namespace {

// Bounds how long the listener goes without looking at m_cancel and the reference count while
// nobody connects.
constexpr int acceptWaitMs = 500;
constexpr uint32_t requestWaitMs = 10'000;
constexpr size_t maxRequestHeader = 64 * 1024;
constexpr uint64_t maxFormBody = 19'999;

// A 16x16 icon of two colours, so that the browser's request for it is answered.
constexpr std::string_view faviconBase64 =
    "AAABAAEAEBACAAEAAQCwAAAAFgAAACgAAAAQAAAAIAAAAAEAAQAAAAAAgAAAAAAAAAAAAAAAAgAAAAAAAAD///8AgEAAAP//"
    "AACAAQAAgAEAAIAB"
    "AACP8QAAj/EAAI/xAACP8QAAj/EAAI/xAACP8QAAj/EAAIABAACAAQAAgAEAAP//"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

std::string answer(std::string_view contentType, std::string_view body, bool keepsAlive,
                   std::string_view extra = {}) {
  // Each line in extra must bring its own CRLF, because Content-Length follows directly. The
  // length counts the bytes of the body as it is sent.
  std::string text = "HTTP/1.1 200 OK\r\nContent-Type: ";
  text.append(contentType)
      .append("\r\nConnection: ")
      .append(keepsAlive ? "Keep-Alive" : "close")
      .append("\r\n");
  text.append(extra).append("Content-Length: ").append(std::to_string(body.size())).append("\r\n\r\n");
  return text.append(body);
}

}  // namespace

// Takes connections one at a time until one settles the flow, the application cancels or lets go,
// or the accept fails. Each way out of the loop reaches the Close at the end, which frees the
// port.
void ClsOAuth2::listen(Ref<ClsSocket> listener) {
  CancelEvent events{m_cancel};
  listener->put_HeartbeatMs(100);
  for (;;) {
    const Ref<ClsSocket> connection = listener->AcceptNextConnection(acceptWaitMs, &events);
    if (!connection) {
      const auto reason = static_cast<ClsSocket::FailReason>(listener->get_AcceptFailReason());
      // A time-out or an abort is just a chance to make the two checks below; another reason means
      // that the listener itself no longer works.
      if (reason != ClsSocket::FailReason::Timeout && reason != ClsSocket::FailReason::Aborted) {
        fail("Socket accept failed, reason = " + std::to_string(static_cast<int>(reason)));
        break;
      }
      if (m_cancel) {
        fail("Application cancelled the OAuth2 authorization.");
        break;
      }
      // This thread holds the last reference when the application has let go of the object.
      if (getRefCount() == 1) {
        fail("Application reference is gone.");
        break;
      }
      continue;
    }

    // A connection that brings no redirect is dropped, and the listener waits for the browser's.
    connection->put_HeartbeatMs(100);
    const bool served = serve(*connection);
    connection->Close(1, nullptr);
    // True from serve means that the flow is settled, whether granted, denied or failed, and not
    // that it succeeded.
    if (served) break;
  }
  listener->Close(10, nullptr);
}

// One connection: the icon as often as it is asked for, then the redirect, which is answered and acted on.
bool ClsOAuth2::serve(ClsSocket& connection) {
  const Ref<Socket2> socket = connection.getConnectionRef();
  if (!socket) return false;
  CancelEvent events{m_cancel};
  ProgressMonitor monitor{&events, 100, 0};
  LogNull log;

  for (;;) {
    setState(2);
    SocketParams sp{&monitor};
    const auto header = socket->receiveUntilMatchSb("\r\n\r\n", maxRequestHeader, requestWaitMs, sp, log);
    if (!header) {
      setState(1);
      return false;
    }
    const std::string_view startLine = firstLine(*header);
    if (startLine.starts_with("GET /favicon.ico")) {
      const std::string icon =
          answer("image/x-icon", faviconBase64, true, "Content-Transfer-Encoding: base64\r\n");
      if (!socket->sendBytes(asBytes(icon), requestWaitMs, sp, log)) {
        setState(1);
        return false;
      }
      // The icon's answer keeps the connection alive, so the redirect may follow on the same
      // socket.
      continue;
    }

    std::string query;
    if (startLine.starts_with("POST")) {
      const HttpFields fields = HttpFields::parse(header->substr(startLine.size()));
      const uint64_t length = parseNumber<uint64_t>(trimmed(fields.get("Content-Length"))).value_or(0);
      // A length that is missing, unreadable, 0 or above 19999 leaves query empty. No code is then
      // found, and the browser gets the deny page.
      if (length >= 1 && length <= maxFormBody) {
        DataBuffer body;
        if (!socket->receiveN(length, body, requestWaitMs, sp, log)) {
          setState(1);
          return false;
        }
        query = body.text();
      }
    } else if (startLine.starts_with("GET ")) {
      // From "GET /?code=abc&state=xyz HTTP/1.1" the target is "/?code=abc&state=xyz" and the
      // query "code=abc&state=xyz". A target without '?' leaves the query empty.
      const std::string_view target = getBefore(startLine.substr(4), " ");
      const size_t question = target.find('?');
      if (question != std::string_view::npos) query = target.substr(question + 1);
    } else {
      setState(1);
      return false;
    }

    std::vector<StringPair> params = decodeQueryFields(query);
    const auto find = [&](std::string_view name) -> std::optional<std::string_view> {
      for (const auto& [key, value] : params) {
        if (key == name) return value;
      }
      return std::nullopt;
    };
    const auto state = find("state");
    // The state must equal the one this flow holds, or a redirect that belongs to another request
    // could be accepted. This is settled before params is moved away, because state is a view into
    // it.
    const bool granted = find("code").has_value() && state && *state == m_stateValue;
    std::string page;
    {
      // The lock covers just the shared members and is released before the send, so a slow browser
      // does not hold up other callers.
      const CritSecExitor lock{*this};
      m_redirectParams = std::move(params);
      page = granted ? m_redirectAllowHtml.getUtf8() : m_redirectDenyHtml.getUtf8();
    }
    // The page goes out before the code is exchanged, so the browser does not wait for the token
    // request.
    if (!connection.SendBytes(asBytes(answer("text/html", page, false)), &events)) {
      fail("Socket send response header failed, reason = " + std::to_string(connection.get_SendFailReason()));
      // True although the send failed: the redirect has been used up, so the listener must not
      // wait for another.
      return true;
    }
    if (!granted) {
      setState(4);
      return true;
    }
    exchangeCodeForToken();
    return true;
  }
}

}  // namespace quorvan
