'use strict';

// The label on text follows the bytes written by every writer of a message, and the sends; a received part
// that nobody changed keeps the label it came with; a charset set to what the getter reads changes nothing.
// Python's email reads what is written, aiosmtpd receives what is sent, and dkimpy verifies received mail.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { generateKeyPairSync } = require('node:crypto');
const { after, before, test } = require('node:test');
const { quorvan, python, run, startPeer, succeeds, tempFolder } = require('../support');

const folder = tempFolder();
let smtp;
before(async () => {
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=localhost', '-days', '2',
    '-keyout', folder.path('key.pem'), '-out', folder.path('cert.pem')]);
  const mail = tempFolder();
  smtp = await startPeer('/usr/bin/python3', (port) => [path.join(__dirname, '../mail/smtp_server.py'), 'plain',
    String(port), mail.path(''), folder.path('cert.pem'), folder.path('key.pem')]);
  smtp.mail = mail;
});
after(() => smtp?.stop());

const lastSent = () => {
  const names = fs.readdirSync(smtp.mail.path('')).filter((n) => n.endsWith('.eml'))
    .sort((a, b) => fs.statSync(smtp.mail.path(a)).mtimeMs - fs.statSync(smtp.mail.path(b)).mtimeMs || a.localeCompare(b));
  const bytes = fs.readFileSync(smtp.mail.path(names.at(-1)));
  return bytes.subarray(bytes.indexOf('\n') + 1);
};

// Every writer of an e-mail, and the send, each giving the bytes of the message.
function emailWriters() {
  const mailman = () => Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: smtp.port });
  return {
    GetMime: (e) => Buffer.from(succeeds(e, e.GetMime()), 'latin1'),
    GetMimeBinary: (e) => Buffer.from(succeeds(e, e.GetMimeBinary())),
    GetMimeBd: (e) => { const bd = new quorvan.BinData(); succeeds(e, e.GetMimeBd(bd)); return Buffer.from(bd.GetBinary()); },
    SaveEml: (e) => { const file = folder.path(`e${Math.random().toString(36).slice(2)}.eml`); succeeds(e, e.SaveEml(file)); return fs.readFileSync(file); },
    RenderToMime: (e) => { const m = mailman(); return Buffer.from(succeeds(m, m.RenderToMime(e)), 'latin1'); },
    RenderToMimeBytes: (e) => { const m = mailman(); return Buffer.from(succeeds(m, m.RenderToMimeBytes(e))); },
    RenderToMimeBd: (e) => { const m = mailman(); const bd = new quorvan.BinData(); succeeds(m, m.RenderToMimeBd(e, bd)); return Buffer.from(bd.GetBinary()); },
    SendEmail: (e) => { const m = mailman(); succeeds(m, m.SendEmail(e)); m.CloseSmtpConnection(); return lastSent(); },
  };
}
const mimeWriters = {
  // The text form holds the text, which goes back as UTF-8.
  'Mime.GetMime': (m) => Buffer.from(succeeds(m, m.GetMime()), 'utf8'),
  'Mime.GetMimeBytes': (m) => Buffer.from(succeeds(m, m.GetMimeBytes())),
  'Mime.SaveMime': (m) => { const file = folder.path(`m${Math.random().toString(36).slice(2)}.eml`); succeeds(m, m.SaveMime(file)); return fs.readFileSync(file); },
};

// Python's reading of each message: the Subject, the charsets it names, and the first text body.
function pythonReads(messages) {
  return python(`import email, email.policy, re
out = []
for raw in data:
    raw = bytes.fromhex(raw)
    m = email.message_from_bytes(raw, policy=email.policy.default)
    body = m.get_body(('plain',))
    labels = sorted(set(l.decode().lower() for l in re.findall(rb'=\\?([^?]+)\\?[BQbq]\\?', raw) + re.findall(rb'charset="?([^";\\s]+)', raw)))
    out.append([str(m['Subject'] or ''), labels, body.get_content().rstrip('\\r\\n') if body else None])
print(json.dumps(out))`, messages.map((b) => b.toString('hex')));
}

test('text in Shift_JIS is labelled ms932 by every writer where it holds a character of code page 932 only', () => {
  // [charset, text, the label]: Python's shift_jis reads no 0x87 0x40 (①) and reads 0x81 0x60 as 〜, not ～.
  const cases = [['shift_jis', '日本①', 'ms932'], ['shift_jis', '波～です', 'ms932'], ['sjis', 'Ⅷ番', 'ms932'],
    ['shift_jis', '日本語', 'shift_jis'], ['ms932', '日本語', 'shift_jis']];
  const rows = [];
  for (const [writer, write] of Object.entries(emailWriters())) {
    for (const [charset, text, label] of cases) {
      const e = Object.assign(new quorvan.Email(), { From: 'a@example.test', Subject: text, Charset: charset });
      succeeds(e, e.AddTo('', 'b@example.test'));
      e.Body = text;
      rows.push({ where: `${writer} ${charset} ${text}`, text, label, bytes: write(e) });
    }
  }
  for (const [writer, write] of Object.entries(mimeWriters)) {
    for (const [charset, text, label] of cases) {
      const m = Object.assign(new quorvan.Mime(), { Charset: charset });
      succeeds(m, m.SetBodyFromPlainText(text));
      succeeds(m, m.SetHeaderField('Subject', text));
      // Text read in its charset cannot go in a text result; the bytes are what count there.
      rows.push({ where: `${writer} ${charset} ${text}`, text, label, bytes: writer === 'Mime.GetMime' ? mimeWriters['Mime.GetMimeBytes'](m) : write(m) });
    }
  }
  const read = pythonReads(rows.map(({ bytes }) => bytes));
  rows.forEach(({ where, text, label }, at) => {
    const [subject, labels, body] = read[at];
    assert.deepEqual([subject, body], [text, text], where);
    assert.ok(labels.includes(label) && labels.every((l) => [label, 'utf-8', 'us-ascii'].includes(l)), `${where}: ${labels}`);
  });
});

// A received GBK, Shift_JIS, Korean or Big5 text part under each spelling of its label, in base64, beside an ASCII one, signed
// by dkimpy.
const { privateKey, publicKey } = generateKeyPairSync('rsa', { modulusLength: 2048 });
const record = `v=DKIM1; k=rsa; p=${publicKey.export({ type: 'spki', format: 'der' }).toString('base64')}`;
const received = (label, bytes) => Buffer.concat([Buffer.from('From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\n' +
  'Date: Fri, 1 Jan 2027 10:00:00 +0000\r\nMessage-ID: <m1@example.test>\r\nMIME-Version: 1.0\r\n' +
  'Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\n' +
  `Content-Type: text/plain; charset=${label}\r\nContent-Transfer-Encoding: base64\r\n\r\n${bytes.toString('base64')}`),
Buffer.from('\r\n--o\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nhi\r\n--o--\r\n')]);

test('a received text part that nobody changed keeps its label and bytes, and its signature holds, from every writer', () => {
  const gbk = Buffer.from('d6d0cec4', 'hex');
  const sources = [...['x-gbk', 'X-GBK', 'gbk', 'cp936', 'gb_2312', 'GB2312'].map((label) => [label, gbk, '中文']),
    ['x-sjis', Buffer.from('93fa967b', 'hex'), '日本'],
    // Code page 949's and 950's own characters as their senders label them: the label stays as it came.
    ['ks_c_5601-1987', Buffer.from('8c63c7d1', 'hex'), '똠한'], ['big5', Buffer.from('f9d6a4a4', 'hex'), '碁中']];
  const signed = python(`import base64, dkim
out = []
for raw in data['messages']:
    msg = base64.b64decode(raw)
    sig = dkim.sign(msg, b'sel', b'example.test', data['key'].encode(), include_headers=[b'from', b'to', b'subject', b'content-type'])
    out.append(base64.b64encode(sig + msg).decode())
print(json.dumps(out))`, { messages: sources.map(([label, bytes]) => received(label, bytes).toString('base64')),
    key: privateKey.export({ type: 'pkcs8', format: 'pem' }) }).map((m) => Buffer.from(m, 'base64'));
  const rows = [];
  const writers = { ...emailWriters(), 'Mime.GetMimeBytes': null };
  sources.forEach(([label, bytes, text], at) => {
    for (const [writer, write] of Object.entries(writers)) {
      let out;
      if (write) {
        const e = new quorvan.Email();
        succeeds(e, e.SetFromMimeBytes(signed[at]));
        assert.ok(e.GetPlainTextBody().startsWith(text), `${label} read`);
        out = write(e);
      } else {
        const m = new quorvan.Mime();
        succeeds(m, m.LoadMimeBytes(signed[at]));
        out = Buffer.from(m.GetMimeBytes());
      }
      assert.ok(out.includes(`Content-Type: text/plain; charset=${label}\r\nContent-Transfer-Encoding: base64\r\n\r\n${bytes.toString('base64')}\r\n`),
        `${label} ${writer}: ${out.toString('latin1')}`);
      rows.push({ where: `${label} ${writer}`, bytes: out });
    }
  });
  const verdicts = python(`import base64, dkim
rec = data['record'].encode()
print(json.dumps([dkim.verify(base64.b64decode(m), dnsfunc=lambda name, timeout=5: rec) for m in data['messages']]))`,
  { messages: rows.map(({ bytes }) => bytes.toString('base64')), record });
  assert.deepEqual(rows.filter((_, at) => verdicts[at] !== true).map(({ where }) => where), []);
});

test('a charset set to what its getter reads leaves the message as it was, and new text goes so that Python reads it', () => {
  const rows = [];
  const text = 'café € 日本';
  for (const [writer, write] of Object.entries(emailWriters())) {
    for (const [shape, make] of Object.entries({
      new: () => new quorvan.Email(),
      received: () => { const e = new quorvan.Email(); succeeds(e, e.SetFromMimeText('From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\n\r\nhello\r\n')); return e; },
    })) {
      const e = make();
      const before = e.Charset;
      e.Charset = e.Charset;
      assert.equal(e.Charset, before, `${writer} ${shape}`);
      Object.assign(e, { From: 'a@example.test', Subject: text });
      if (shape === 'new') succeeds(e, e.AddTo('', 'b@example.test'));
      e.Body = text;
      rows.push({ where: `${writer} ${shape}`, bytes: write(e) });
    }
  }
  const read = pythonReads(rows.map(({ bytes }) => bytes));
  rows.forEach(({ where }, at) => assert.deepEqual([read[at][0], read[at][2]], [text, text], where));
});

test('a received 8-bit parameter name under us-ascii is written in the bytes that came, at the top and in a part, and still verifies', () => {
  const fields = 'Content-Type: text/plain; charset=us-ascii; x-caf\u00e9=1\r\n';
  const head = 'From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nDate: Fri, 1 Jan 2027 10:00:00 +0000\r\n' +
    'Message-ID: <m1@example.test>\r\nMIME-Version: 1.0\r\n';
  const sources = {
    top: Buffer.from(`${head}${fields}\r\nhello\r\n`, 'latin1'),
    part: Buffer.from(`${head}Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\n${fields}\r\nhello\r\n--o--\r\n`, 'latin1'),
  };
  const signed = python(`import base64, dkim
out = []
for raw in data['messages']:
    msg = base64.b64decode(raw)
    sig = dkim.sign(msg, b'sel', b'example.test', data['key'].encode(), include_headers=[b'from', b'subject', b'content-type'])
    out.append(base64.b64encode(sig + msg).decode())
print(json.dumps(out))`, { messages: Object.values(sources).map((m) => m.toString('base64')), key: privateKey.export({ type: 'pkcs8', format: 'pem' }) })
    .map((m) => Buffer.from(m, 'base64'));
  const { GetMime, RenderToMime, ...writers } = emailWriters();
  const rows = [];
  Object.keys(sources).forEach((shape, at) => {
    for (const [writer, write] of Object.entries({ ...writers, ...mimeWriters })) {
      let out;
      if (writer.startsWith('Mime.')) {
        if (writer === 'Mime.GetMime') continue;
        const m = new quorvan.Mime();
        succeeds(m, m.LoadMimeBytes(signed[at]));
        out = write(m);
      } else {
        const e = new quorvan.Email();
        succeeds(e, e.SetFromMimeBytes(signed[at]));
        out = write(e);
      }
      assert.ok(out.includes(Buffer.from(fields, 'latin1')), `${shape} ${writer}: ${out.toString('latin1')}`);
      rows.push({ where: `${shape} ${writer}`, bytes: out });
    }
  });
  const verdicts = python(`import base64, dkim
rec = data['record'].encode()
print(json.dumps([dkim.verify(base64.b64decode(m), dnsfunc=lambda name, timeout=5: rec) for m in data['messages']]))`,
  { messages: rows.map(({ bytes }) => bytes.toString('base64')), record });
  assert.deepEqual(rows.filter((_, at) => verdicts[at] !== true).map(({ where }) => where), []);
});

test('Korean and Chinese text outside KS X 1001 or Big5 is labelled cp949 or cp950 by every writer of a part, word or parameter', () => {
  // [charset, text, the label]: Python's euc_kr (which ks_c_5601-1987 names) reads no 0x8C 0x63 (똠), and its big5
  // no 0xF9 0xD6 (碁) or 0xA3 0xE1 (€); it reads 0xA1 0x45 as • where code page 950 has ‧.
  const cases = [['ks_c_5601-1987', '똠방', 'cp949'], ['cp949', '한똠', 'cp949'], ['uhc', '똠', 'cp949'],
    ['windows-949', '한국어', 'ks_c_5601-1987'], ['ks_c_5601-1987', '한국어', 'ks_c_5601-1987'], ['euc-kr', '한국어', 'euc-kr'],
    ['big5', '圍碁', 'cp950'], ['big5', '價 €5', 'cp950'], ['cp950', '╔中', 'cp950'], ['big5', '中‧文', 'cp950'],
    ['big5', '中文', 'big5'], ['cp950', '中文', 'big5'],
    // GB18030's own pairs (ǹ A8 BF, ⺁ FE 50), which GBK's readers do not read.
    ['gb18030', '中ǹ⺁', 'gb18030'], ['gbk', '中文', 'gb2312']];
  const encoded = (text, charset) => {
    const c = Object.assign(new quorvan.Charset(), { FromCharset: 'utf-8', ToCharset: charset });
    return Buffer.from(succeeds(c, c.ConvertFromUnicode(text)));
  };
  const email = (setup) => { const e = Object.assign(new quorvan.Email(), { From: 'a@example.test' }); setup(e); return Buffer.from(succeeds(e, e.GetMimeBinary())); };
  // Each writer gives the bytes, and what Python is to read the text from: a part by file name or type, a field, a word.
  const writers = {
    AddStringAttachment2: (t, cs) => ['file a.txt', email((e) => { e.Body = 'x'; succeeds(e, e.AddStringAttachment2('a.txt', t, cs)); })],
    AddRelatedString: (t, cs) => ['file a.txt', email((e) => { e.SetHtmlBody('<p>x</p>'); assert.notEqual(e.AddRelatedString('a.txt', t, cs), null); })],
    AddRelatedString2: (t, cs) => ['file a.txt', email((e) => { e.SetHtmlBody('<p>x</p>'); e.AddRelatedString2('a.txt', t, cs); })],
    SetMbPlainTextBody: (t, cs) => ['type text/plain', email((e) => succeeds(e, e.SetMbPlainTextBody(cs, encoded(t, cs))))],
    SetMbHtmlBody: (t, cs) => ['type text/html', email((e) => succeeds(e, e.SetMbHtmlBody(cs, encoded(`<p>${t}</p>`, cs))))],
    SetEdifactBody: (t, cs) => ['file a.edi', email((e) => e.SetEdifactBody(t, 'a', 'a.edi', cs))],
    'Charset+Body': (t, cs) => ['type text/plain', email((e) => { e.Charset = cs; e.Body = t; })],
    'Charset+SetHtmlBody': (t, cs) => ['type text/html', email((e) => { e.Charset = cs; e.SetHtmlBody(`<p>${t}</p>`); })],
    'Charset+Subject': (t, cs) => ['subject', email((e) => { e.Charset = cs; e.Subject = t; e.Body = 'x'; })],
    'Charset+FromName': (t, cs) => ['fromname', email((e) => { e.Charset = cs; e.FromName = t; e.Body = 'x'; })],
    'Charset+file name': (t, cs) => ['filename', email((e) => { e.Charset = cs; e.Body = 'x'; succeeds(e, e.AddStringAttachment(`${t}.txt`, 'd')); })],
    'Mime.Charset+SetBodyFromPlainText': (t, cs) => {
      const m = Object.assign(new quorvan.Mime(), { Charset: cs });
      succeeds(m, m.SetBodyFromPlainText(t));
      return ['type text/plain', Buffer.from(succeeds(m, m.GetMimeBytes()))];
    },
    QEncodeString: (t, cs) => { const e = new quorvan.Email(); return ['word', Buffer.from(succeeds(e, e.QEncodeString(t, cs)))]; },
    BEncodeString: (t, cs) => { const e = new quorvan.Email(); return ['word', Buffer.from(succeeds(e, e.BEncodeString(t, cs)))]; },
    'HttpRequest.AddStringForUpload': (t, cs) => {
      const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'POST', Path: '/u', ContentType: 'multipart/form-data' });
      succeeds(request, request.AddStringForUpload('f', 'a.txt', t, cs));
      const file = folder.path(`r${Math.random().toString(36).slice(2)}.http`);
      succeeds(request, request.GenerateRequestFile(file));
      return ['upload', fs.readFileSync(file)];
    },
  };
  const rows = [];
  for (const [writer, write] of Object.entries(writers)) {
    for (const [charset, text, label] of cases) {
      const row = `${writer} ${charset} ${text}`;
      let written;
      try {
        written = write(text, charset);
      } catch (error) {
        // A name that one member knows is known to all.
        written = ['refused', Buffer.from(error.message.split('\n').filter((l) => /failed|refused|not known/i.test(l)).join(' '))];
      }
      rows.push({ row, text, label, where: written[0], bytes: written[1] });
    }
  }
  // Python decodes strictly, in the charset that the bytes are labelled with; an ASCII body beside the text may
  // keep the charset's plain label.
  const read = python(`import email, email.policy, email.header, re
def strict(part):
    return part.get_payload(decode=True).decode(part.get_content_charset())
out = []
for where, raw in data:
    raw = bytes.fromhex(raw)
    labels = sorted(set(l.decode().lower() for l in re.findall(rb'=\\?([^?]+)\\?[BQbq]\\?', raw) + re.findall(rb'charset="?([^";\\s]+)', raw)))
    try:
        if where == 'refused':
            text = 'refused: ' + raw.decode()
        elif where == 'word':
            text = ''.join(b.decode(c) for b, c in email.header.decode_header(raw.decode()))
        else:
            if where == 'upload':
                head, body = raw.split(b'\\r\\n\\r\\n', 1)
                raw = re.search(rb'(?im)^content-type:[^\\r\\n]*', head).group(0) + b'\\r\\n\\r\\n' + body
            m = email.message_from_bytes(raw, policy=email.policy.default)
            leaves = [p for p in m.walk() if not p.is_multipart()]
            kind, _, arg = where.partition(' ')
            if kind == 'subject': text = str(m['Subject'])
            elif kind == 'fromname': text = m['From'].addresses[0].display_name
            elif kind == 'filename': text = [p.get_filename() for p in leaves if p.get_filename()][0][:-4]
            elif kind == 'type': text = strict([p for p in leaves if p.get_content_type() == arg][0])
            else: text = strict([p for p in leaves if p.get_filename() in (arg, 'a.txt')][0])
    except Exception as error:
        text = 'failed: ' + str(error)
    out.append([text, labels])
print(json.dumps(out))`, rows.map(({ where, bytes }) => [where, bytes.toString('hex')]));
  const wrong = rows.flatMap(({ row, text, label, where }, at) => {
    const [got, labels] = read[at];
    const shown = where.endsWith('text/html') ? got.replace(/^[^]*<p>|<\/p>[^]*$/g, '') : got;
    const holds = shown === text && labels.includes(label);
    return holds ? [] : [`${row}: ${JSON.stringify(read[at])}`];
  });
  assert.deepEqual(wrong, []);
});

// Each received text leaf as Python reads it: its label, its bytes decoded from the transfer encoding, and
// their text in that label (null where Python knows no such charset).
const pythonLeaves = (messages) => python(`import email
out = []
for raw in data:
    leaves = [p for p in email.message_from_bytes(bytes.fromhex(raw)).walk() if not p.is_multipart()]
    def text(p):
        try:
            return p.get_payload(decode=True).decode(p.get_content_charset())
        except (LookupError, TypeError, UnicodeDecodeError):
            return None
    out.append([[p.get_param('charset'), p.get_payload(decode=True).hex(), text(p)] for p in leaves])
print(json.dumps(out))`, messages.map((b) => Buffer.from(b).toString('hex')));

test('a received label is read as the charset its registered name says, and one not known here keeps bytes and label in every writer', () => {
  // Registered names (RFC 1345's aliases in the IANA list) are read as Python reads them; the others, known
  // here or not, keep the bytes and the label that came.
  const labels = [['l1', true], ['L2', true], ['l5', true], ['l7', true], ['L9', true], ['latin7', true], ['latin2', true], ['utf-8', true],
    ['"x y"'], ['"x,y"'], ['"x/y"'], ['"x@y"'], ['"(x)"'], ['x-unknown'], ['"x-unknown"'], ['u8'], ['us']];
  const bodies = [Buffer.from('caf\xe9 \xbe \xfd', 'latin1'), Buffer.from('café ž')];
  const head = 'From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
  const leaf = (label, body) => Buffer.concat([Buffer.from(`Content-Type: text/plain; charset=${label}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n`), body, Buffer.from('\r\n')]);
  const shapes = {
    top: (label, body) => Buffer.concat([Buffer.from(head), leaf(label, body)]),
    'first of two parts': (label, body) => Buffer.concat([Buffer.from(`${head}Content-Type: multipart/mixed; boundary="b1"\r\n\r\n--b1\r\n`),
      leaf(label, body), Buffer.from('--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nsecond\r\n--b1--\r\n')]),
  };
  const writers = emailWriters();
  delete writers.GetMime;
  delete writers.RenderToMime;
  const rows = [];
  for (const [label, registered] of labels) {
    for (const [shape, make] of Object.entries(shapes)) {
      for (const body of bodies) {
        const source = make(label, body);
        for (const [writer, write] of Object.entries(writers)) {
          const e = new quorvan.Email();
          succeeds(e, e.SetFromMimeBytes(source));
          rows.push({ where: `${label} ${shape} ${body.toString('hex')} ${writer}`, source, bytes: write(e) });
        }
        // Latin-1 bytes are no UTF-8 text, for either reader.
        if (!registered || (label === 'utf-8' && body === bodies[0])) continue;
        const e = new quorvan.Email();
        succeeds(e, e.SetFromMimeBytes(source));
        rows.push({ where: `${label} ${shape} ${body.toString('hex')} Body`, source, body: e.GetPlainTextBody() });
        e.Charset = 'utf-8';
        rows.push({ where: `${label} ${shape} ${body.toString('hex')} after Charset utf-8`, source, bytes: e.GetMimeBinary(), relabelled: true });
      }
    }
  }
  const sources = pythonLeaves(rows.map((row) => row.source));
  const outs = pythonLeaves(rows.map((row) => row.bytes ?? Buffer.alloc(0)));
  const wrong = [];
  rows.forEach((row, at) => {
    const [label, hex, text] = sources[at][0];
    // The line end before a delimiter is the delimiter's.
    const read = text?.replace(/\r\n$/, '');
    const actual = row.bytes ? outs[at][0] : row.body.split('\r\n')[0];
    const expected = row.body !== undefined ? read
      : row.relabelled ? ['utf-8', Buffer.from(text).toString('hex'), text] : [label, hex, text];
    if (JSON.stringify(actual) !== JSON.stringify(expected)) wrong.push(`${row.where}: ${JSON.stringify(actual)}`);
  });
  assert.deepEqual(wrong, []);
});

test('a received label over edited text gives way where its readers lack the bytes, in every writer and in ConvertHtml', () => {
  // [label, text, the label written]: Python's euc_kr (korean, ks_c_5601, ksc5601) reads no 8C 63 (똠), its
  // shift_jis (sjis) no 87 40 (①) or FB FC (髙), its gb2312 (chinese) no B3 9E (碁); cseuckr names EUC-KR.
  // A name of the wider reader itself (ms949, cp932, cp936), or text its label reads, keeps the label.
  const cases = [['cseuckr', '한국어 똠', 'cp949'], ['korean', '똠', 'cp949'], ['ks_c_5601', '똠방', 'cp949'],
    ['ksc5601', '한똠', 'cp949'], ['sjis', '日本①', 'ms932'], ['sjis', '髙橋', 'ms932'], ['chinese', '圍碁', 'gbk'],
    ['cseuckr', '한국어', 'cseuckr'], ['korean', '한국어', 'korean'], ['ms949', '똠', 'ms949'], ['cp932', '日本①', 'cp932'],
    ['sjis', '日本', 'sjis'], ['chinese', '中文', 'chinese'], ['cp936', '圍碁', 'cp936'],
    // GB18030's other name stays over any text that GB18030 reads, GBK pairs and GB2312 text alike.
    ['gb18030-2000', '圍碁', 'gb18030-2000'], ['gb18030-2000', '中文', 'gb18030-2000']];
  const writers = emailWriters();
  const rows = [];
  for (const [label, text, written] of cases) {
    const source = `From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n` +
      `Content-Type: text/plain; charset=${label}\r\nContent-Transfer-Encoding: 8bit\r\n\r\nabc\r\n`;
    for (const [writer, write] of Object.entries(writers)) {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeBytes(Buffer.from(source)));
      e.Body = text;
      rows.push({ where: `${label} ${text} ${writer}`, text, written, bytes: write(e) });
    }
    const c = Object.assign(new quorvan.Charset(), { FromCharset: 'utf-8', ToCharset: label });
    const html = Buffer.from(succeeds(c, c.ConvertHtml(Buffer.from(`<html><head><meta charset="utf-8"></head><body>${text}</body></html>`))));
    rows.push({ where: `${label} ${text} ConvertHtml`, text, written, html });
  }
  // The body's label, and its text as Python reads it under that label (null for a name that it lacks).
  const read = python(`import email, email.policy
out = []
for raw in data:
    body = email.message_from_bytes(bytes.fromhex(raw), policy=email.policy.compat32)
    label = body.get_content_charset()
    try: text = body.get_payload(decode=True).decode(label).rstrip('\\r\\n')
    except LookupError: text = None
    except UnicodeDecodeError: text = 'undecodable'
    out.append([label, text])
print(json.dumps(out, ensure_ascii=False))`, rows.filter((row) => row.bytes).map((row) => row.bytes.toString('hex')));
  const wrong = [];
  let at = 0;
  for (const row of rows) {
    if (row.html) {
      const meta = row.html.toString('latin1').match(/charset=["']?([^"'>\s;]+)/i)?.[1];
      if (meta !== row.written) wrong.push(`${row.where}: META ${meta}`);
      continue;
    }
    // Python knows no cseuckr: that row's text is checked by its label alone.
    const [label, text] = read[at++];
    if (label !== row.written || (label !== 'cseuckr' && text !== row.text)) wrong.push(`${row.where}: ${label} ${JSON.stringify(text)}`);
  }
  assert.deepEqual(wrong, []);
});

test('a signed received message keeps an 8-bit text attachment in its bytes and 8bit, and its signature holds', () => {
  const head = 'From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
  const text = (label, attached) => `Content-Type: text/plain; charset=${label}\r\n` +
    `${attached ? 'Content-Disposition: attachment; filename="a.txt"\r\n' : ''}Content-Transfer-Encoding: 8bit\r\n\r\n`;
  const sources = [];
  for (const label of ['utf-8', 'iso-8859-1', '"utf-8\'\'"', 'x-unknown']) {
    for (const body of [Buffer.from('caf\xe9 \xbe', 'latin1'), Buffer.from('café ž\r\nline two')]) {
      sources.push([`${label} inline ${body.length}`, Buffer.concat([Buffer.from(head + text(label, false)), body, Buffer.from('\r\n')])]);
      sources.push([`${label} attached ${body.length}`, Buffer.concat([Buffer.from(`${head}Content-Type: multipart/mixed; boundary="b1"\r\n\r\n` +
        `--b1\r\n${text('utf-8', false)}body\r\n--b1\r\n${text(label, true)}`), body, Buffer.from('\r\n--b1--\r\n')])]);
    }
  }
  const signed = python(`import base64, dkim
print(json.dumps([base64.b64encode(dkim.sign(base64.b64decode(m), b'sel', b'example.test', data['key'].encode()) + base64.b64decode(m)).decode() for m in data['messages']]))`,
  { messages: sources.map(([, bytes]) => bytes.toString('base64')), key: privateKey.export({ type: 'pkcs8', format: 'pem' }) })
    .map((m) => Buffer.from(m, 'base64'));
  const writers = emailWriters();
  delete writers.GetMime;
  delete writers.RenderToMime;
  const rows = [];
  sources.forEach(([name], at) => {
    for (const [writer, write] of Object.entries(writers)) {
      const e = new quorvan.Email();
      succeeds(e, e.SetFromMimeBytes(signed[at]));
      rows.push({ where: `${name} ${writer}`, bytes: write(e), signed: signed[at] });
    }
  });
  const verdicts = python(`import base64, dkim
rec = data['record'].encode()
print(json.dumps([dkim.verify(base64.b64decode(m), dnsfunc=lambda name, timeout=5: rec) for m in data['messages']]))`,
  { messages: rows.map(({ bytes }) => bytes.toString('base64')), record });
  const wrong = rows.filter((row, at) => verdicts[at] !== true).map(({ where }) => where);
  assert.deepEqual(wrong, []);
});

// A charset's name reads the same charset wherever it is read: as a received label (Python's email), as a
// member's charset argument (Python's codecs) and in an XML declaration (xmllint).
test('a charset name reads one charset as a label, a charset argument and an XML declaration', () => {
  // [name, bytes that are text in its charset]
  const rows = [['l1', 'e9ff'], ['l2', 'a1b1e8'], ['l3', 'a1c5'], ['l4', 'a1bd'], ['l5', 'd0fd'], ['l7', 'e6a1d0'],
    ['L9', 'a4bdbe'], ['latin7', 'e6a1'], ['us', '6162'], ['latin9', 'a4'], ['iso-8859-13', 'e6']];
  const texts = python('print(json.dumps([bytes.fromhex(h).decode(n) for n, h in data]))', rows);
  const wrong = [];
  rows.forEach(([name, hex], at) => {
    const bytes = Buffer.from(hex, 'hex');
    const text = texts[at];
    const file = folder.path(`n${at}.xml`);
    fs.writeFileSync(file, Buffer.concat([Buffer.from(`<?xml version="1.0" encoding="${name}"?><a>`), bytes, Buffer.from('</a>')]));
    const lint = run('xmllint', ['--encode', 'utf-8', file]).toString().match(/<a>(.*)<\/a>/)[1];
    const xml = new quorvan.Xml();
    succeeds(xml, xml.LoadXmlFile(file));
    const e = new quorvan.Email();
    succeeds(e, e.SetFromMimeBytes(Buffer.concat([Buffer.from('From: a@example.test\r\nMIME-Version: 1.0\r\n' +
      `Content-Type: text/plain; charset=${name}\r\nContent-Transfer-Encoding: 8bit\r\n\r\n`), bytes])));
    const appended = new quorvan.BinData();
    const read = new quorvan.BinData();
    succeeds(read, read.AppendBinary(bytes));
    const got = {
      xmllint: lint, 'Xml.LoadXmlFile': xml.Content, 'Email.Body': e.Body,
      'BinData.GetString': read.GetString(name),
      'BinData.AppendString': appended.AppendString(text, name) ? Buffer.from(appended.GetBinary()).toString('hex') : null,
    };
    for (const [reader, value] of Object.entries(got)) {
      if (value !== (reader === 'BinData.AppendString' ? hex : text)) wrong.push(`${name} ${reader}: ${JSON.stringify(value)}`);
    }
  });
  assert.deepEqual(wrong, []);
});
