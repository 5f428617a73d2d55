'use strict';

// Messages whose text parts are written in the charsets their labels name, and Python's strict reading of
// their leaves: the fixture of the tests that hand MIME text to the string senders and loaders.

const { python } = require('.');

/** The [charset, text] leaves of a row's parts; an attached part is ['attached', charset, text]. */
const leaves = (parts) => parts.map((p) => (p[0] === 'attached' ? p.slice(1) : p));

/**
 * Each row's message as Latin-1 bytes, its text in the charsets that Python's codecs write: one part alone,
 * or a multipart of them. Message-IDs are `<${idPrefix}${n}@example.com>`, n counting the rows.
 */
function charsetMessages(rows, { from, to, idPrefix }) {
  const encoded = python(`
print(json.dumps({c + ' ' + t: t.encode(c).decode('latin-1') for c, t in data}))
`, Object.values(rows).flatMap(leaves));
  const leaf = ([charset, text]) => `Content-Type: text/plain; charset=${charset}\r\n` +
    `Content-Transfer-Encoding: ${charset === 'iso-2022-jp' ? '7bit' : '8bit'}\r\n\r\n${encoded[`${charset} ${text}`]}`;
  const part = (p) => (p[0] === 'attached'
    ? 'Content-Type: message/rfc822\r\n\r\nFrom: carl@example.org\r\nSubject: inner\r\nMIME-Version: 1.0\r\n' +
      leaf(p.slice(1))
    : leaf(p));
  return Object.fromEntries(Object.entries(rows).map(([name, parts], n) => {
    const head = `From: ${from}\r\nTo: ${to}\r\nSubject: charsets\r\nMessage-ID: <${idPrefix}${n}@example.com>\r\n` +
      'MIME-Version: 1.0\r\n';
    return [name, parts.length === 1 ? `${head}${part(parts[0])}\r\n`
      : `${head}Content-Type: multipart/mixed; boundary="b1"\r\n\r\n` +
        parts.map((p) => `--b1\r\n${part(p)}\r\n`).join('') + '--b1--\r\n'];
  }));
}

/** Each message's text leaves as [charset, text], read strictly in the charset that its label names. */
const readLeaves = (messages) => python(`
import email, email.policy
out = []
for raw in data:
    m = email.message_from_bytes(raw.encode('latin-1'), policy=email.policy.compat32)
    texts = []
    for p in m.walk():
        if p.is_multipart() or p.get_content_type() == 'message/rfc822': continue
        try: texts.append([p.get_content_charset(), (p.get_payload(decode=True) or b'').decode(p.get_content_charset() or 'us-ascii').strip()])
        except Exception: texts.append([p.get_content_charset(), 'undecodable'])
    out.append(texts)
print(json.dumps(out, ensure_ascii=False))
`, messages);

/**
 * Each message's header fields as Python unfolds them (CR LF taken out), part by part in the order walked,
 * the blocks of a delivery status among them: [name in lower case, value]. Content-Transfer-Encoding, which a
 * writer may choose otherwise for the same content, is left out.
 */
const readFields = (messages) => python(`
import email, email.policy, re
out = []
for raw in data:
    m = email.message_from_bytes(raw.encode('latin-1'), policy=email.policy.compat32)
    out.append([[[k.lower(), re.sub(r'\\r?\\n', '', str(v))] for k, v in p.items()
                 if k.lower() != 'content-transfer-encoding'] for p in m.walk()])
print(json.dumps(out, ensure_ascii=False))
`, messages);

module.exports = { charsetMessages, leaves, readFields, readLeaves };
