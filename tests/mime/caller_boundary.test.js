'use strict';

// A boundary that a caller gives in a Content-Type is taken only where every reader of the message reads the
// one named: Python's email under compat32 and under policy.default, and Dovecot. A shape that they end,
// join or decode at different places is refused by every setter of the field, which leaves the field as it
// was; the plain shapes and a boundary chosen here go, and all three find both parts under the same one.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { python, quorvan, tempFolder } = require('../support');
const { startDovecot, users } = require('../support/dovecot');

const refused = [
  // A mark of the extended form unquoted: policy.default ends the value there.
  "boundary=b1'x", "boundary=b1'", "boundary=''b1", 'boundary=b1*x', "boundary*=''b1'x", "boundary*0=b1'; boundary*1=x",
  // A quote inside a comment, or a backslash anywhere: compat32 reads a quoted string over the ';'.
  'x=y (a"); boundary=b1; z=w (")', 'x=y (c;"); boundary=b1; z="(;"', 'x=y(c"; boundary=zz); boundary=b1',
  'x="a\\\\"; boundary=b1', 'x="a\\\\"; boundary=b1; y="z"', 'x=a\\"; boundary=b1; y="',
  // No boundary for us, one behind a backslash or a quote in a comment for a reader that takes no quoted pairs
  // or no comments.
  'x="a\\"; boundary=b1; y=\\""', 'x=( "; boundary=b1; y=" )', 'x=(\\\\"; boundary=b1; y=")', 'x="\\"; boundary=b1"',
  // The same, and a plain piece, led by a blank that compat32 strips beside the space and TAB (a vertical tab,
  // a form feed, 0x1C to 0x1F): it reads a boundary there, and two with the one added.
  'x=(\\\\";\vboundary=b1; y=")', 'x=(\\\\";\x1cboundary=b1; y=")', 'x=y;\vboundary=b1', 'x=y;\fboundary=b1',
  'x=y;\x1fboundary=b1', 'x=y (c; \x1dboundary=b1)',
  // Sections with a gap, a second charset, two spellings of the name, blanks around '*' or '='.
  'boundary*0=b1; boundary*2=x', 'boundary*0=b1; boundary*1=x; boundary*3=y', "boundary*0=b1; boundary*1*=''x",
  "boundary*1*=''x; boundary*0=b1", 'Boundary*0=b1; BOUNDARY*1=x', "boundary* =''b1", "boundary *=''b1",
  'boundary*0 =b1; boundary*1=x',
  // Comments, special characters and other text beside the value or the name.
  'boundary=b1 (c)', 'boundary=(c)b1', 'boundary(c)=b1', 'x=(c; boundary=zz) y', 'boundary=b1/x', 'boundary=b1 x',
  // The extended form, which Dovecot does not read, in any charset.
  "boundary*=''b1 x", "boundary*=utf-32''b1", "boundary*=''b1", "boundary*=us-ascii''b1", 'boundary*0=b1; boundary*1=x',
];
// Each shape that goes, and the boundary that every reader finds (null: one chosen here).
const goes = [
  ['boundary=b1', 'b1'], ['boundary="b1"', 'b1'], ['boundary="b1\'x"', "b1'x"], ['boundary="b1 (c)"', 'b1 (c)'],
  ['boundary = b1 ; x=y', 'b1'], ['x="a(b"; boundary=b1', 'b1'], [`boundary=${'b'.repeat(70)}`, 'b'.repeat(70)],
  ['', null],
];

const text = (body) => {
  const part = new quorvan.Mime();
  part.SetBodyFromPlainText(body);
  return part;
};
// Each setter: the object before the call, the call, and where the multipart stands in the message (its
// depth). What the call leaves is read back as the Content-Type of that multipart.
const members = {
  'Mime.SetHeaderField': { make: () => new quorvan.Mime(), set: (m, v) => m.SetHeaderField('Content-Type', v), depth: 0 },
  'Mime.AddHeaderField': { make: () => new quorvan.Mime(), set: (m, v) => m.AddHeaderField('Content-Type', v), depth: 0 },
  'Mime.SetHeaderField over parts': {
    make: () => { const m = new quorvan.Mime(); m.NewMultipartMixed(); return m; },
    set: (m, v) => m.SetHeaderField('Content-Type', v), depth: 0,
  },
  'Mime.SetHeaderField one level down': { make: () => new quorvan.Mime(), set: (m, v) => m.SetHeaderField('Content-Type', v), depth: 1 },
  'Email.AddHeaderField': { email: true, set: (e, v) => { e.AddHeaderField('Content-Type', v); return e.LastMethodSuccess; } },
  'Email.AddHeaderField2': { email: true, set: (e, v) => { e.AddHeaderField2('Content-Type', v); return e.LastMethodSuccess; } },
};

// The message that a member writes after it was given the Content-Type, and whether the call was taken.
function write(member, typeValue) {
  if (member.email) {
    const email = new quorvan.Email();
    Object.assign(email, { Subject: 's', From: 'a@example.test', Body: 'one' });
    email.AddStringAttachment('two.txt', 'two');
    const before = email.GetHeaderField('Content-Type');
    const taken = member.set(email, typeValue);
    const log = email.LastErrorText;
    return { taken, log, kept: email.GetHeaderField('Content-Type') === before, bytes: email.GetMimeBinary() };
  }
  const mime = member.make();
  const before = mime.GetHeaderField('Content-Type');
  const taken = member.set(mime, typeValue);
  const log = mime.LastErrorText;
  const kept = mime.GetHeaderField('Content-Type') === before;
  for (const body of ['one', 'two']) mime.AppendPart(text(body));
  let top = mime;
  if (member.depth) {
    top = new quorvan.Mime();
    top.NewMultipartMixed();
    top.AppendPart(mime);
    top.AppendPart(text('three'));
  }
  return { taken, log, kept, bytes: Buffer.concat([Buffer.from('Subject: s\r\n'), top.GetMimeBytes()]) };
}

// The boundary and number of parts of the multipart at `depth`, as compat32 and policy.default read it.
const pythonReads = (rows) => python(`
import email, email.policy
out = []
for raw, depth in data:
    row = []
    for policy in (email.policy.compat32, email.policy.default):
        m = email.message_from_bytes(bytes.fromhex(raw), policy=policy)
        for _ in range(depth):
            m = m.get_payload()[0] if m.is_multipart() else m
        row.append([m.get_boundary(), len(m.get_payload()) if m.is_multipart() else 0])
    out.append(row)
print(json.dumps(out))`, rows.map(({ bytes, depth }) => [bytes.toString('hex'), depth]));

// The same at Dovecot, from each stored message's BODYSTRUCTURE.
async function dovecotReads(rows) {
  const dovecot = await startDovecot();
  try {
    dovecot.store('anna', rows.map(({ bytes }) => bytes));
    return python(`
import imaplib, re
M = imaplib.IMAP4('127.0.0.1', ${dovecot.port})
M.login('anna', '${users.anna}')
M.select('INBOX')
typ, got = M.fetch('1:*', '(BODYSTRUCTURE)')
lines = [g if isinstance(g, bytes) else g[0] + g[1] for g in got if g != b')']
def tree(text):
    stack = [[]]
    for t in re.findall(r'\\(|\\)|"(?:[^"\\\\]|\\\\.)*"|[^\\s()]+', text):
        if t == '(':
            stack.append([])
        elif t == ')' and len(stack) > 1:
            done = stack.pop()
            stack[-1].append(done)
        else:
            stack[-1].append(t[1:-1] if t.startswith('"') else t)
    return stack[0]
out = []
for line, (raw, depth) in zip(lines, data):
    node = tree(line.decode('latin-1').split('BODYSTRUCTURE ', 1)[1])[0]
    for _ in range(depth):
        node = node[0] if node and isinstance(node[0], list) else node
    parts = []
    for item in node:
        if not isinstance(item, list):
            break
        parts.append(item)
    params = node[len(parts) + 1] if parts and len(node) > len(parts) + 1 else []
    pairs = dict(zip(params[0::2], params[1::2])) if isinstance(params, list) else {}
    out.append([{k.lower(): v for k, v in pairs.items()}.get('boundary'), len(parts)])
M.logout()
print(json.dumps(out))`, rows.map(({ depth }) => ['', depth]));
  } finally {
    await dovecot.stop();
  }
}

test('a caller\'s boundary that the readers of a message read apart is refused by every setter; plain ones are read alike', async () => {
  const rows = [];
  for (const [name, member] of Object.entries(members)) {
    for (const shape of refused) rows.push({ name, shape, refuse: true, ...write(member, `multipart/mixed; ${shape}`), depth: member.depth ?? 0 });
    for (const [shape, boundary] of goes) {
      rows.push({ name, shape, boundary, ...write(member, shape ? `multipart/mixed; ${shape}` : 'multipart/mixed'), depth: member.depth ?? 0 });
    }
  }
  const sent = rows.filter((row) => !row.refuse);
  const [byPython, byDovecot] = [pythonReads(sent), await dovecotReads(sent)];
  const failed = [];
  for (const row of rows.filter((r) => r.refuse)) {
    if (row.taken !== false || !row.kept || !/boundary/i.test(row.log)) failed.push(`${row.name} ${row.shape}: taken`);
  }
  sent.forEach((row, i) => {
    const [compat32, modern] = byPython[i];
    const dovecot = byDovecot[i];
    const expected = row.boundary ?? modern[0];
    const alike = [compat32, modern, dovecot].every(([boundary, parts]) => boundary === expected && parts === 2);
    if (!row.taken || !alike) failed.push(`${row.name} ${row.shape}: ${JSON.stringify([row.taken, compat32, modern, dovecot])}`);
  });
  assert.equal(failed.length, 0, `${failed.length} of ${rows.length} rows:\n${failed.join('\n')}`);
});

// A loaded boundary that holds '*' or '\'' is written quoted when its Content-Type is given again: policy.default
// reads the bare form as RFC 2231 pieces (b1*x as "b1") and finds no parts, the quoted one as the boundary.
test('a loaded Content-Type set again is written so that both readers find its parts', () => {
  const rows = [];
  for (const boundary of ['b1*x', "b1'x", 'b1', 'b1.x-y']) {
    const type = `multipart/mixed; boundary=${boundary}`;
    const source = `Content-Type: ${type}\r\n\r\n--${boundary}\r\n\r\none\r\n--${boundary}\r\n\r\ntwo\r\n--${boundary}--\r\n`;
    const mime = new quorvan.Mime();
    mime.LoadMime(source);
    const mimeTaken = mime.SetHeaderField('Content-Type', type);
    const email = new quorvan.Email();
    email.SetFromMimeText(source);
    email.AddHeaderField('Content-Type', type);
    const emailTaken = email.LastMethodSuccess;
    rows.push({ name: `Mime.SetHeaderField ${boundary}`, taken: mimeTaken, bytes: Buffer.from(mime.GetMime()), depth: 0 });
    rows.push({ name: `Email.AddHeaderField ${boundary}`, taken: emailTaken, bytes: Buffer.from(email.GetMime()), depth: 0 });
  }
  const read = pythonReads(rows);
  const wrong = rows.filter((row, i) => !row.taken || read[i].some(([, parts]) => parts !== 2)).map((row) => row.name);
  assert.deepEqual(wrong, []);
});

// The attachment adders take a caller's type by the same rule, before anything is attached: a refused one
// fails the call and leaves the e-mail as it was; the plain shapes go, and both of Python's readers read the
// attachment's boundary as given.
test('a boundary that readers read apart is refused by the attachment adders too; plain ones go', (t) => {
  const folder = tempFolder();
  const data = Buffer.from('--b1\r\nContent-Type: text/plain\r\n\r\none\r\n--b1--\r\n');
  const file = folder.write('a.bin', data);
  const adders = {
    'Email.AddDataAttachment2': (e, v) => e.AddDataAttachment2('a.bin', data, v),
    'Email.AddAttachmentBd': (e, v) => {
      const bd = new quorvan.BinData();
      bd.AppendBinary(data);
      return e.AddAttachmentBd('a.bin', bd, v);
    },
    'Email.AddFileAttachment2': (e, v) => e.AddFileAttachment2(file, v),
  };
  const shapes = [...refused, 'boundary="b1\\"x"', 'boundary="b1 " ', 'boundary="b1\tx"'];
  const failed = [];
  const sent = [];
  for (const [name, add] of Object.entries(adders)) {
    for (const shape of shapes) {
      const email = new quorvan.Email();
      Object.assign(email, { Subject: 's', From: 'a@example.test', Body: 'one' });
      const before = email.GetMime();
      const taken = add(email, `multipart/mixed; ${shape}`);
      const log = email.LastErrorText;
      if (taken !== false || email.GetMime() !== before || !/boundary/i.test(log)) failed.push(`${name} ${shape}: taken`);
    }
    for (const [shape, boundary] of goes.filter(([shape]) => shape)) {
      const email = new quorvan.Email();
      Object.assign(email, { Subject: 's', From: 'a@example.test', Body: 'one' });
      const taken = add(email, `multipart/mixed; ${shape}`);
      sent.push({ row: `${name} ${shape}`, taken, boundary, bytes: email.GetMimeBinary() });
    }
  }
  const read = python(`
import email, email.policy
out = []
for raw in data:
    row = []
    for policy in (email.policy.compat32, email.policy.default):
        m = email.message_from_bytes(bytes.fromhex(raw), policy=policy)
        parts = m.get_payload() if m.is_multipart() else []
        row.append(parts[-1].get_boundary() if len(parts) == 2 else None)
    out.append(row)
print(json.dumps(out))`, sent.map(({ bytes }) => bytes.toString('hex')));
  sent.forEach(({ row, taken, boundary }, i) => {
    if (!taken || read[i].some((found) => found !== boundary)) failed.push(`${row}: ${JSON.stringify([taken, read[i]])}`);
  });
  const rows = Object.keys(adders).length * (shapes.length + goes.length - 1);
  assert.equal(failed.length, 0, `${failed.length} of ${rows} rows:\n${failed.join('\n')}`);
});
