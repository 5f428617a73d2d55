'use strict';

// The XML form gives back the fields that a loaded message came with: every Content-Type parameter of every
// part (format=flowed and charset= of a text attachment among them), as Python's email reads them, and the
// 8-bit bytes of the fields of a header signed over them, folds and all, which dkimpy and OpenDKIM verify
// after the round trip, with the text that the direct load gives them. A field of bytes that are no text is
// folded within 998 characters a line or refused, by every path.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { quorvan, python, succeeds, tempFolder } = require('../support');
const { dkimpyKey } = require('../support/dkimpy');
const { openDkimVerifier } = require('../support/opendkim');
const { startSmtpSink } = require('../support/smtp_sink');
const { bundleOf, emailOf: email, mimeOf } = require('../support/loaders');

const folder = tempFolder();
let files = 0;
const saved = (object) => {
  const file = folder.path(`form-${++files}.xml`);
  succeeds(object, object.SaveXml(file));
  return file;
};
const reads = (object, call, argument) => {
  succeeds(object, object[call](argument));
  return object;
};
// aiosmtpd takes what SendEmail sends of an e-mail read back from the form.
let sink;
let mailman;
before(async () => {
  sink = await startSmtpSink('plain');
  mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: sink.port, ReadTimeout: 20 });
});
after(() => sink.stop());

// Each XML writer of a loaded message and a reader of what it writes, giving the MIME bytes read back; the
// template form is the one written with a replace pattern.
const trips = {
  'Email.GetXml, SetFromXmlText': (b) => reads(new quorvan.Email(), 'SetFromXmlText', email(b).GetXml()),
  'Email.SaveXml, LoadXml': (b) => reads(new quorvan.Email(), 'LoadXml', saved(email(b))),
  'template form': (b) => {
    const e = email(b);
    e.SetReplacePattern('{{n}}', 'x');
    return reads(new quorvan.Email(), 'SetFromXmlText', e.GetXml());
  },
  'EmailBundle.GetXml, LoadXmlString': (b) =>
    reads(new quorvan.EmailBundle(), 'LoadXmlString', bundleOf(b).GetXml()).GetEmail(0),
  'MailMan.LoadXmlEmailString': (b) => {
    const loaded = new quorvan.MailMan().LoadXmlEmailString(email(b).GetXml());
    assert.ok(loaded, 'LoadXmlEmailString');
    return loaded;
  },
  'Mime.GetXml, LoadXml': (b) => reads(new quorvan.Mime(), 'LoadXml', mimeOf(b).GetXml()),
  'Email.GetXml, SetFromXmlText, SendEmail': (b) => {
    succeeds(mailman, mailman.SendEmail(reads(new quorvan.Email(), 'SetFromXmlText', email(b).GetXml())));
    return sink.lastReceived();
  },
};
const mimeBack = (got) => Buffer.isBuffer(got) ? got
  : Buffer.from(got instanceof quorvan.Mime ? got.GetMimeBytes() : got.GetMimeBinary());

const head = 'From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
const flowedFile = 'Content-Type: text/plain; charset="iso-8859-1"; format=flowed; delsp=yes; name="a.txt"\r\n' +
  'Content-Disposition: attachment; filename="a.txt"\r\nContent-Transfer-Encoding: 7bit\r\n\r\nhello \r\nthere\r\n';
const mixed = (...parts) => `${head}Content-Type: multipart/mixed; boundary="b1"\r\n\r\n` +
  `${parts.map((part) => `--b1\r\n${part}`).join('')}--b1--\r\n`;
const shapes = {
  'a flowed text attachment': mixed('Content-Type: text/plain; charset=us-ascii\r\n\r\nhi\r\n', flowedFile),
  'a text attachment with a parameter of its own': mixed('Content-Type: text/plain\r\n\r\nhi\r\n',
    'Content-Type: text/csv; charset=windows-1252; header=present; x-note="a b"\r\n' +
    'Content-Disposition: attachment; filename="a.csv"\r\n\r\na,b\r\n'),
  'a flowed attachment in a related part': `${head}Content-Type: multipart/related; boundary="r1"\r\n\r\n` +
    '--r1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>hi</p>\r\n' +
    `--r1\r\n${flowedFile.replace('Content-Disposition: attachment; filename="a.txt"\r\n', 'Content-ID: <i1>\r\n')}--r1--\r\n`,
  'a flowed alternative body': `${head}Content-Type: multipart/alternative; boundary="a1"\r\n\r\n` +
    '--a1\r\nContent-Type: text/plain; charset=utf-8; format=flowed; delsp=yes\r\n\r\nhi\r\n' +
    '--a1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>hi</p>\r\n--a1--\r\n',
  'a flowed attachment in an attached message': mixed('Content-Type: text/plain\r\n\r\nhi\r\n',
    `Content-Type: message/rfc822\r\n\r\nFrom: c@example.test\r\nSubject: in\r\nMIME-Version: 1.0\r\n` +
    'Content-Type: multipart/mixed; boundary="b2"\r\n\r\n--b2\r\nContent-Type: text/plain\r\n\r\ninner\r\n' +
    `--b2\r\n${flowedFile}--b2--\r\n`),
};

test('every part of a loaded message comes back from each XML round trip with its Content-Type parameters', () => {
  const rows = [];
  for (const [shape, mime] of Object.entries(shapes)) {
    for (const [trip, go] of Object.entries(trips)) {
      rows.push([`${shape} | ${trip}`, mime, mimeBack(go(Buffer.from(mime, 'latin1'))).toString('latin1')]);
    }
  }
  // The parameters of each part as Python reads them, in a message/rfc822 part's message too; a boundary
  // may be made again. Names in any case, values quoted or not, in any order.
  const read = python(`
import email
def parts(m):
    out = []
    for p in m.walk():
        out.append([p.get_content_type()] + sorted('%s=%s' % (k.lower(), v) for k, v in (p.get_params() or [])[1:]
                                                    if k.lower() != 'boundary'))
    return out
print(json.dumps([[parts(email.message_from_string(a)), parts(email.message_from_string(b))] for _, a, b in data]))`, rows);
  const lost = read.flatMap(([want, got], i) =>
    JSON.stringify(got) === JSON.stringify(want) ? [] : [`${rows[i][0]}: ${JSON.stringify(want)} became ${JSON.stringify(got)}`]);
  assert.deepEqual(lost, []);
});

test('the 8-bit fields of a header signed over them come back from each XML round trip in their bytes, and dkimpy verifies them', () => {
  const { record, sign, verify } = dkimpyKey();
  const names = { 'windows-1252': 'Ann L\xe9e', 'UTF-8': 'Ann L\xc3\xa9e' };
  const messages = [];
  for (const [charset, name] of Object.entries(names)) {
    for (const field of ['From', 'To', 'Subject']) {
      messages.push([`${charset} ${field}`, name, signedWith(sign, { [field]: name })]);
    }
    // Under a label that names a charset, which says nothing of the header's bytes.
    for (const label of ['utf-8', 'iso-8859-1']) {
      const type = `text/plain; charset=${label}`;
      messages.push([`${charset} Subject under ${label}`, name, signedWith(sign, { Subject: name, type })]);
    }
  }
  // Folded into lines within 998 bytes, longer than that unfolded: the folds stay where they came.
  const lines = ['\xc3\xbc', '\xc3\xb6', '\xc3\xa4'].map((letter) => letter.repeat(200));
  messages.push(['a long folded UTF-8 Subject', lines.join('\r\n '), signedWith(sign, { Subject: lines.join('\r\n ') })]);
  const rows = [];
  for (const [shape, text, signed] of messages) {
    for (const [trip, go] of Object.entries(trips)) rows.push([`${shape} | ${trip}`, text, mimeBack(go(signed))]);
  }
  const verdicts = verify(rows.map(([, , bytes]) => bytes));
  // OpenDKIM verifies the long folded field too.
  const openDkim = openDkimVerifier(folder, record);
  const folded = rows.filter(([row]) => row.startsWith('a long folded'));
  assert.deepEqual(folded.filter(([, , bytes]) => openDkim(bytes) === false).map(([row]) => row), []);
  // The field's value goes in the bytes that came, not in an encoded word.
  const failed = rows.filter(([, text, bytes], i) => !verdicts[i] || !bytes.toString('latin1').includes(text));
  assert.deepEqual(failed.map(([row]) => row), []);
});

// A message of `fields` (latin1 strings of their bytes) that dkimpy signs at its defaults.
function signedWith(sign, fields) {
  const { From = 'ann', To = 'bob', Subject = 'hi', Cc = 'carl', type = 'text/plain' } = fields;
  return sign(`From: ${From} <ann@example.com>\r\nTo: ${To} <bob@example.org>\r\nCc: ${Cc} <carl@example.org>\r\n` +
    `Subject: ${Subject}\r\nMIME-Version: 1.0\r\nContent-Type: ${type}\r\n\r\nhello\r\n`);
}

test('signed 8-bit fields read back from each XML round trip give the text of the direct load, in getters and text results', () => {
  const { sign } = dkimpyKey();
  const cases = {
    'windows-1252': { From: 'Ren\xe9', To: 'J\xfcrgen', Cc: 'Fran\xe7ois', Subject: 'caf\xe9 cr\xe8me' },
    'UTF-8': { From: 'Ren\xc3\xa9', To: 'J\xc3\xbcrgen', Cc: 'Fran\xc3\xa7ois', Subject: 'caf\xc3\xa9 cr\xc3\xa8me' },
    'iso-8859-2 under its label': { Subject: '\xb1\xe6\xea', type: 'text/plain; charset=iso-8859-2' },
  };
  const emailGetters = (e) => [e.Subject, e.From, e.FromName, e.GetHeaderField('Subject'), e.GetTo(0), e.GetToName(0),
    e.GetCC(0), e.GetCcName(0)];
  // The text result's header, as Python's email decodes it.
  const decoded = (texts) => python(`
import email, email.policy
print(json.dumps([[str(m[k]) for k in ('Subject', 'From', 'To', 'Cc')]
                  for m in (email.message_from_string(t, policy=email.policy.default) for t in data)]))`, texts);
  const wrong = [];
  for (const [charset, fields] of Object.entries(cases)) {
    const signed = signedWith(sign, fields);
    const direct = email(signed);
    const directMime = mimeOf(signed);
    const [wantText] = decoded([direct.GetMime()]);
    for (const [trip, go] of Object.entries(trips)) {
      if (trip.includes('SendEmail')) continue;
      const got = go(signed);
      const isMime = got instanceof quorvan.Mime;
      const want = isMime ? [directMime.GetHeaderField('Subject')] : emailGetters(direct);
      const have = isMime ? [got.GetHeaderField('Subject')] : emailGetters(got);
      const text = got.GetMime();
      const [haveText] = decoded([text ?? '']);
      if (JSON.stringify(have) !== JSON.stringify(want) || !/^[\x00-\x7f]*$/.test(text.split('\r\n\r\n')[0]) ||
          JSON.stringify(haveText) !== JSON.stringify(wantText)) {
        wrong.push(`${charset} | ${trip}: ${JSON.stringify([have, haveText])} where ${JSON.stringify([want, wantText])}`);
      }
    }
  }
  assert.deepEqual(wrong, []);
});

test('a field of bytes that no fold brings within 998 characters a line is refused where it is written anew, by every path, and goes as it came where it stands as received', () => {
  const base = (field) => 'From: Ren\xc3\xa9 <rene@example.com>\r\nTo: bob@example.org\r\n' +
    `Subject: ${field.Subject ?? 'caf\xc3\xa9'}\r\nX-Note: ${field['X-Note'] ?? 'n\xc3\xa4'}\r\n` +
    'MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nhi\r\n';
  const signature = 'DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/simple; d=example.com; s=sel; h=from:subject; bh=x; b=x\r\n';
  // Bytes that are no text: in one run no fold can break, and in words that a fold can.
  const values = { 'one run': '\x81'.repeat(3000), words: `${'\x81'.repeat(50)} `.repeat(60).trim() };
  const paths = {};
  for (const [kind, head] of [['signed', signature], ['unsigned', '']]) {
    for (const tag of ['subject', 'from', 'x-note']) {
      paths[`${kind} XML, ${tag}`] = (value) => {
        const word = `=?8bit?B?${Buffer.from(value, 'latin1').toString('base64')}?=`;
        const xml = email(Buffer.from(head + base({}), 'latin1')).GetXml()
          .replace(new RegExp(`<${tag}>[^]*?</${tag}>`), `<${tag}>${word}</${tag}>`);
        return reads(new quorvan.Email(), 'LoadXmlString', xml);
      };
    }
  }
  for (const field of ['Subject', 'X-Note']) {
    paths[`Email, ${field}`] = (value) => email(Buffer.from(base({ [field]: value }), 'latin1'));
    paths[`Mime, ${field}`] = (value) => mimeOf(Buffer.from(base({ [field]: value }), 'latin1'));
  }
  const results = {
    bytes: (o) => o instanceof quorvan.Mime ? o.GetMimeBytes() : o.GetMimeBinary(),
    text: (o) => o.GetMime(),
  };
  const wrong = [];
  for (const [path, load] of Object.entries(paths)) {
    for (const [shape, value] of Object.entries(values)) {
      for (const [result, get] of Object.entries(results)) {
        const object = load(value);
        const got = get(object);
        const row = `${path} | ${shape} | ${result}`;
        if (!object.LastMethodSuccess) {
          // Refused only where no fold helps, and said why.
          if (shape === 'words' || !/998/.test(object.LastErrorText)) wrong.push(`${row}: refused`);
          continue;
        }
        const header = (typeof got === 'string' ? got : Buffer.from(got).toString('latin1')).split('\r\n\r\n')[0];
        // A field that stands as it was received goes to the byte results as it came, as every received
        // line does, and so does one that a signature lists, folds or none; only one written anew is held
        // to the limit.
        const received = result === 'bytes' && !path.startsWith('unsigned XML');
        const signedField = path.startsWith('signed XML') && !path.endsWith('x-note');
        if (received && (shape === 'one run' || signedField)) {
          if (!header.split('\r\n').some((line) => line.endsWith(`: ${value}`))) wrong.push(`${row}: not as it came`);
        } else if ([...header].length === 0 || header.split('\r\n').some((line) => [...line].length > 998)) {
          wrong.push(`${row}: over 998`);
        }
      }
    }
  }
  assert.deepEqual(wrong, []);
});
