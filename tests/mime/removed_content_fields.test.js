'use strict';

// A content field removed from a part is gone from its getters too: after Mime.RemoveHeaderField, as after
// SetHeaderField with an empty value, ContentType, Charset, Encoding, Disposition, Filename and Name read
// what the header now holds, at the top and in a part, the next field of the name where one was left.
// Python's email reads the same fields in the bytes then written.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { python, quorvan, succeeds } = require('../support');

const fields = 'Content-Type: text/html; charset=iso-8859-2; name="a.htm"\r\n' +
  'Content-Transfer-Encoding: quoted-printable\r\nContent-Disposition: inline; filename="f.htm"\r\n';
const head = 'From: a@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
const leaf = Buffer.from(`${head}${fields}\r\nhi=E9\r\n`);
// Two of each kind, as a received part may hold them: the second is read once the first is removed.
const doubled = Buffer.from(`${head}${fields}Content-Type: text/plain; charset=koi8-r; name="b.txt"\r\n` +
  'Content-Transfer-Encoding: 8bit\r\nContent-Disposition: attachment; filename="g.txt"\r\n\r\nhi\r\n');
const nested = Buffer.from(`${head}Content-Type: multipart/mixed; boundary="BB"\r\n\r\n--BB\r\n${fields}\r\n` +
  'hi=E9\r\n--BB--\r\n');

const top = (bytes) => () => { const m = new quorvan.Mime(); succeeds(m, m.LoadMimeBytes(bytes)); return m; };
const partOf = (bytes) => () => { const m = top(bytes)(); return [m, succeeds(m, m.GetPart(0))]; };

// [case, the loaded object and the part edited, the edit]
const rows = [];
for (const name of ['Content-Type', 'content-type', 'Content-Transfer-Encoding', 'Content-Disposition']) {
  rows.push([`RemoveHeaderField('${name}', true)`, () => { const m = top(leaf)(); return [m, m]; },
    (m) => m.RemoveHeaderField(name, true)]);
  rows.push([`RemoveHeaderField('${name}', false) of two`, () => { const m = top(doubled)(); return [m, m]; },
    (m) => m.RemoveHeaderField(name, false)]);
  rows.push([`RemoveHeaderField('${name}', true) in a part`, partOf(nested), (m) => m.RemoveHeaderField(name, true)]);
  // The ordinary removal by an empty value, as it was.
  rows.push([`SetHeaderField('${name}', '')`, () => { const m = top(leaf)(); return [m, m]; },
    (m) => m.SetHeaderField(name, '')]);
}

const getters = (m) => [m.ContentType, m.Charset, m.Encoding.toLowerCase(), m.Disposition, m.Filename, m.Name];

test('the getters read the header as it stands after a content field is removed', () => {
  const edited = rows.map(([, make, edit]) => {
    const [whole, part] = make();
    edit(part);
    succeeds(part, part.LastMethodSuccess);
    return { whole: whole.GetMimeBytes(), getters: getters(part), inPart: whole !== part };
  });
  const read = python(`
import base64, email, email.policy
out = []
for raw, in_part in data:
    m = email.message_from_bytes(base64.b64decode(raw), policy=email.policy.compat32)
    p = m.get_payload(0) if in_part else m
    out.append([p.get_content_type() if p['content-type'] else '', p.get_content_charset() or '',
                (p['content-transfer-encoding'] or '').lower(), p.get_content_disposition() or '',
                p.get_param('filename', '', 'content-disposition'), p.get_param('name', '')])
print(json.dumps(out))`, edited.map(({ whole, inPart }) => [whole.toString('base64'), inPart]));
  const wrong = rows.flatMap(([name], index) => (JSON.stringify(edited[index].getters) === JSON.stringify(read[index])
    ? [] : [`${name}: ${JSON.stringify(edited[index].getters)} where Python reads ${JSON.stringify(read[index])}`]));
  assert.deepEqual(wrong, []);
});
