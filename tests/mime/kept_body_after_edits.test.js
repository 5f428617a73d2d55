'use strict';

// A Mime loaded from a message signed in its own header writes the body as it came while the tree still writes
// what it wrote when the body was kept. The tree is not written again on every call, so each member that can
// change the tree, on the entity or on a part below it, must be seen: after a writing that gave the kept body,
// an edit is written from the tree whenever the tree's writing changed, and the body as it came only where it
// did not (the content fields over it unchanged). The same message without its signature, given the same edit,
// says which.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { generateKeyPair, inFreshNode, python, quorvan, succeeds, tempFolder } = require('../support');
const { makeRoot } = require('../support/certificates');

const folder = tempFolder();
const alice = makeRoot().issue('/CN=Alice', { key: 'rsa' });
const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });
const record = `v=DKIM1; k=rsa; p=${publicKey.export({ type: 'spki', format: 'der' }).toString('base64')}`;

// dkimpy at its defaults signs and verifies.
const dkimSign = (message) => Buffer.from(python(`
import dkim
m = data['m'].encode('latin-1')
print(json.dumps((dkim.sign(m, b'sel', b'example.com', data['key'].encode()) + m).decode('latin-1')))
`, { m: message, key: privateKey.export({ type: 'pkcs8', format: 'pem' }) }), 'latin1');
const dkimVerifies = (list) => python(`
import base64, dkim
rec = data['record'].encode()
print(json.dumps([dkim.verify(base64.b64decode(m), dnsfunc=lambda name, timeout=5: rec) for m in data['msgs']]))`,
{ msgs: list.map((bytes) => bytes.toString('base64')), record });

// Base64 in lines of 60, which the tree writes in lines of 76: the kept body and the tree's writing differ.
const base64Part = 'Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n' +
  `${Buffer.from(Array.from({ length: 300 }, (_, i) => (i * 37) % 256)).toString('base64').match(/.{1,60}/g).join('\r\n')}\r\n`;
const inner = 'Content-Type: multipart/alternative; boundary="b2"\r\n\r\n--b2\r\nContent-Type: text/plain\r\n\r\ninner\r\n' +
  '--b2\r\nContent-Type: text/html\r\n\r\n<p>inner</p>\r\n--b2--\r\n';
const unsigned = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: kept\r\nMIME-Version: 1.0\r\n' +
  'Content-Type: multipart/mixed; boundary="b1"\r\n\r\npreamble\r\n' +
  `--b1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nhello\r\n--b1\r\n${base64Part}--b1\r\n${inner}--b1--\r\nthe end\r\n`;
const signed = dkimSign(unsigned);
const bodyOf = (bytes) => bytes.toString('latin1').slice(bytes.indexOf('\r\n\r\n'));
const keptBody = bodyOf(signed);
// Boundaries made at random, named by their order of appearance.
const settled = (text) => {
  const names = [...new Set([...text.matchAll(/boundary="?([^";\r\n]+)"?/g)].map((m) => m[1]))];
  return names.reduce((out, name, i) => out.split(name).join(`<boundary ${i}>`), text);
};

const loaded = (bytes) => {
  const mime = new quorvan.Mime();
  succeeds(mime, mime.LoadMimeBytes(bytes));
  return mime;
};
const written = (mime) => Buffer.from(mime.GetMimeBytes());
const leaf = () => {
  const part = new quorvan.Mime();
  succeeds(part, part.SetBodyFromPlainText('appended'));
  return part;
};
const other = loaded(Buffer.from(unsigned, 'latin1'));

// [member, edit]; an edit returns nothing or what the member returned, which is not checked: a refusal that
// changes nothing must leave the body as it came.
const edits = [
  ['no edit', () => {}],
  ['an edit of another object', () => succeeds(other, other.AddHeaderField('X-Other', 'one'))],
  ['Charset', (m) => { m.GetPart(0).Charset = 'iso-8859-1'; }],
  ['ContentType', (m) => { m.GetPart(0).ContentType = 'text/x-other'; }],
  ['ContentType of the top', (m) => { m.ContentType = 'multipart/related'; }],
  ['Disposition', (m) => { m.GetPart(1).Disposition = 'attachment'; }],
  ['Encoding', (m) => { m.GetPart(1).Encoding = 'quoted-printable'; }],
  ['Filename', (m) => { m.GetPart(1).Filename = 'a.bin'; }],
  ['Name', (m) => { m.GetPart(1).Name = 'a.bin'; }],
  ['UseMmDescription', (m) => { m.GetPart(2).UseMmDescription = true; }],
  ['AddContentLength', (m) => m.GetPart(0).AddContentLength()],
  ['AddHeaderField on a part', (m) => m.GetPart(1).AddHeaderField('X-Part', 'one')],
  ['AddHeaderField on the top', (m) => m.AddHeaderField('X-Note', 'added')],
  ['AddHeaderField, then RemoveHeaderField', (m) => {
    succeeds(m, m.GetPart(1).AddHeaderField('X-Part', 'one'));
    written(m);
    succeeds(m, m.GetPart(1).RemoveHeaderField('X-Part', true));
  }],
  ['AppendPart', (m) => m.AppendPart(leaf())],
  ['AppendPart below', (m) => m.GetPart(2).AppendPart(leaf())],
  ['AppendPartFromFile', (m) => m.AppendPartFromFile(folder.write('part.txt', 'from a file'))],
  ['Convert8Bit', (m) => m.Convert8Bit()],
  ['ConvertToMultipartAlt', (m) => m.GetPart(0).ConvertToMultipartAlt()],
  ['ConvertToMultipartMixed', (m) => m.GetPart(0).ConvertToMultipartMixed()],
  ['NewMessageRfc822', (m) => m.GetPart(0).NewMessageRfc822(leaf())],
  ['NewMultipartAlternative', (m) => m.GetPart(0).NewMultipartAlternative()],
  ['NewMultipartMixed', (m) => m.GetPart(2).NewMultipartMixed()],
  ['NewMultipartRelated', (m) => m.GetPart(0).NewMultipartRelated()],
  ['RemoveHeaderField', (m) => m.GetPart(0).RemoveHeaderField('Content-Type', true)],
  ['RemovePart', (m) => m.RemovePart(0)],
  ['RemovePart below', (m) => m.GetPart(2).RemovePart(1)],
  ['SetBody', (m) => m.GetPart(0).SetBody('changed')],
  ['SetBodyFromBinary', (m) => m.GetPart(1).SetBodyFromBinary(Buffer.from('changed bytes'))],
  ['SetBodyFromEncoded', (m) => m.GetPart(1).SetBodyFromEncoded('base64', Buffer.from('changed').toString('base64'))],
  ['SetBodyFromFile', (m) => m.GetPart(1).SetBodyFromFile(folder.write('body.bin', 'from a file'))],
  ['SetBodyFromHtml', (m) => m.GetPart(0).SetBodyFromHtml('<p>changed</p>')],
  ['SetBodyFromPlainText', (m) => m.GetPart(0).SetBodyFromPlainText('changed')],
  ['SetBodyFromXml', (m) => m.GetPart(0).SetBodyFromXml('<a>changed</a>')],
  ['SetHeaderField on a part', (m) => m.GetPart(0).SetHeaderField('Content-Type', 'text/plain; charset=utf-8')],
  ['SetHeaderField, the boundary', (m) => m.SetHeaderField('Content-Type', 'multipart/mixed; boundary="other"')],
  ['UrlEncodeBody', (m) => m.GetPart(0).UrlEncodeBody('utf-8')],
  // What the signing and encrypting members write differs at each call: they are held to the body changing.
  ['Encrypt', (m) => m.GetPart(0).Encrypt(alice.cert()), 'changes'],
  ['ConvertToSigned', (m) => m.GetPart(0).ConvertToSigned(alice.cert({ withKey: true })), 'changes'],
  ['AddDetachedSignature', (m) => m.GetPart(0).AddDetachedSignature(alice.cert({ withKey: true })), 'changes'],
];

test('after a writing that gave the body as it came, every edit of the tree is written and the rest goes as it came', () => {
  const wrong = [];
  const verify = [];
  for (const [member, edit, mode] of edits) {
    // The same edit on the message without its signature: whether, and how, the tree's writing changes.
    // A body goes as it came only under the content fields that it came with, too.
    const plain = loaded(Buffer.from(unsigned, 'latin1'));
    const fields = (m) => ['Content-Type', 'Content-Transfer-Encoding'].map((name) => m.GetHeaderField(name));
    const before = bodyOf(written(plain));
    const fieldsBefore = fields(plain);
    edit(plain);
    const after = bodyOf(written(plain));
    const stands = after === before && fields(plain).join('\n') === fieldsBefore.join('\n');

    const mime = loaded(signed);
    if (bodyOf(written(mime)) !== keptBody) wrong.push({ member, first: 'not as it came' });
    edit(mime);
    for (const round of [1, 2]) {
      const bytes = written(mime);
      const body = bodyOf(bytes);
      if (mode === 'changes') {
        if (body === keptBody) wrong.push({ member, round, body: 'as it came' });
      } else if (stands) {
        if (body !== keptBody) wrong.push({ member, round, body: 'not as it came' });
      } else if (settled(body) !== settled(after)) {
        wrong.push({ member, round, body: body === keptBody ? 'as it came' : 'not the edit' });
      }
      if (round === 2) verify.push([member, bytes, mode !== 'changes' && stands]);
    }
  }
  // dkimpy holds the signature only where the body went as it came.
  dkimVerifies(verify.map(([, bytes]) => bytes)).forEach((verdict, i) => {
    if (verdict !== verify[i][2]) wrong.push({ member: verify[i][0], dkimpy: verdict });
  });
  assert.deepEqual(wrong, []);
  // The table holds both outcomes.
  assert.ok(verify.filter(([, , kept]) => kept).length >= 3 && verify.filter(([, , kept]) => !kept).length >= 30);
});

// A copy of the signed message appended to another goes inside it as it came, wherever it is appended and
// whichever writer writes the whole: cut out of the whole, it is the message that was signed, which dkimpy
// verifies. An edit of the copy after it is appended is written from the tree, as above.
test('a message signed in its header, appended to another, goes inside it as it came until the copy is edited', () => {
  const placements = {
    'at the top': (outer) => outer.AppendPart(loaded(signed)),
    'below a part': (outer) => outer.GetPart(0).AppendPart(loaded(signed)),
  };
  const writers = {
    GetMimeBytes: (m) => written(m),
    // All 7-bit, so the text gives it as it came too.
    GetMime: (m) => Buffer.from(m.GetMime(), 'latin1'),
    GetEntireBody: (m) => Buffer.from(m.GetEntireBody(), 'latin1'),
    SaveMime: (m) => {
      const file = folder.path(`outer${Math.random().toString(36).slice(2)}.eml`);
      succeeds(m, m.SaveMime(file));
      return fs.readFileSync(file);
    },
  };
  const rows = [];
  for (const [placement, append] of Object.entries(placements)) {
    for (const edited of [false, true]) {
      const outer = new quorvan.Mime();
      succeeds(outer, outer.NewMultipartMixed());
      succeeds(outer, outer.AppendPart(leaf()));
      succeeds(outer, append(outer));
      const copy = placement === 'at the top' ? outer.GetPart(1) : outer.GetPart(0).GetPart(1);
      if (edited) succeeds(copy, copy.GetPart(1).SetBodyFromBinary(Buffer.from('changed')));
      for (const [writer, write] of Object.entries(writers)) {
        const whole = write(outer).toString('latin1');
        const start = whole.indexOf('DKIM-Signature:');
        const end = whole.indexOf('the end\r\n', start) + 'the end\r\n'.length;
        rows.push({ name: `${writer}, appended ${placement}${edited ? ', edited' : ''}`, edited,
          copy: Buffer.from(whole.slice(start, end), 'latin1') });
      }
    }
  }
  const verdicts = dkimVerifies(rows.map((row) => row.copy));
  const wrong = rows.flatMap((row, i) => (row.edited
    ? (verdicts[i] ? [`${row.name}: verified`] : [])
    : (row.copy.equals(signed) && verdicts[i] ? [] : [`${row.name}: not as it came`])));
  assert.deepEqual(wrong, []);
});

// The whole written and loaded again, by either class, keeps the signed message inside it as it came too, at
// any depth, whatever its bodies are (quoted-printable with soft breaks, base64 in lines of 60), and writes it
// from the tree once it is edited.
test('a message signed in its header, nested in a whole that is loaded again, goes as it came', () => {
  const quoted = dkimSign('From: ann@example.com\r\nTo: bob@example.org\r\nSubject: qp\r\nMIME-Version: 1.0\r\n' +
    'Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nab=\r\ncd =3D e\r\n');
  const reloads = {
    'Mime.LoadMimeBytes': (bytes, edit) => {
      const mime = loaded(bytes);
      if (edit) edit(mime);
      return written(mime);
    },
    'Mime.LoadMime': (bytes) => {
      const mime = new quorvan.Mime();
      succeeds(mime, mime.LoadMime(bytes.toString('latin1')));
      return Buffer.from(mime.GetMime(), 'latin1');
    },
    'Email.SetFromMimeBytes': (bytes) => {
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeBytes(bytes));
      return Buffer.from(email.GetMimeBinary());
    },
    'Email.SetFromMimeText': (bytes) => {
      const email = new quorvan.Email();
      succeeds(email, email.SetFromMimeText(bytes.toString('latin1')));
      return Buffer.from(email.GetMime(), 'latin1');
    },
  };
  const rows = [];
  for (const [fixture, message] of [['multipart', signed], ['quoted-printable', quoted]]) {
    for (const below of [false, true]) {
      const outer = new quorvan.Mime();
      succeeds(outer, outer.NewMultipartMixed());
      succeeds(outer, outer.AppendPart(leaf()));
      succeeds(outer, (below ? outer.GetPart(0) : outer).AppendPart(loaded(message)));
      const whole = written(outer);
      const copyIn = (mime) => (below ? mime.GetPart(0) : mime).GetPart(1);
      const runs = [...Object.entries(reloads).map(([name, reload]) => [name, reload(whole), false])];
      if (fixture === 'multipart') {
        runs.push(['Mime.LoadMimeBytes, edited', reloads['Mime.LoadMimeBytes'](whole, (mime) =>
          succeeds(mime, copyIn(mime).GetPart(1).SetBodyFromBinary(Buffer.from('changed')))), true]);
      }
      for (const [name, again, edited] of runs) {
        const text = again.toString('latin1');
        const start = text.indexOf('DKIM-Signature:');
        rows.push({ name: `${fixture}, ${below ? 'below a part' : 'at the top'}, ${name}`, edited, message,
          copy: Buffer.from(text.slice(start, start + message.length), 'latin1') });
      }
    }
  }
  const verdicts = dkimVerifies(rows.map((row) => row.copy));
  const wrong = rows.flatMap((row, i) => (row.edited
    ? (verdicts[i] ? [`${row.name}: verified`] : [])
    : (row.copy.equals(row.message) && verdicts[i] ? [] : [`${row.name}: not as it came`])));
  assert.deepEqual(wrong, []);
});

test('a message signed in its own header at every level of 64 keeps its body once: a load and a write take memory by its bytes, not by its depth', () => {
  const signature = 'DKIM-Signature: v=1; a=rsa-sha256; d=example.com; s=sel; h=from; bh=AAAA; b=BBBB\r\nFrom: a@example.com\r\n';
  const nested = (depth) => {
    let entity = `${signature}Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n`
      + `${Buffer.alloc(4 << 20, 'x').toString('base64').replace(/(.{76})/g, '$1\r\n')}\r\n`;
    for (let level = depth - 1; level >= 0; level--) {
      entity = `${level === 0 ? 'From: t@example.com\r\nMIME-Version: 1.0\r\n' : signature}`
        + `Content-Type: multipart/mixed; boundary="L${level}"\r\n\r\n--L${level}\r\n${entity}\r\n--L${level}--\r\n`;
    }
    const file = folder.path(`deep${depth}.eml`);
    fs.writeFileSync(file, entity, 'latin1');
    return file;
  };
  const peak = (file, loader) => {
    const run = JSON.parse(inFreshNode((quorvan, { file, loader }) => {
      const bytes = require('node:fs').readFileSync(file);
      const before = process.resourceUsage().maxRSS;
      const object = new quorvan[loader]();
      const loaded = loader === 'Mime' ? object.LoadMimeBytes(bytes) : object.SetFromMimeBytes(bytes);
      const written = loader === 'Mime' ? object.GetMimeBytes() : object.GetMimeBinary();
      console.log(JSON.stringify({ loaded, same: written.equals(bytes), peak: (process.resourceUsage().maxRSS - before) * 1024 }));
    }, { file, loader }));
    assert.ok(run.loaded && run.same, loader);
    return run.peak;
  };
  // The same bytes under one signed level are the measure, so that the build's own overhead cancels out.
  const [shallow, deep] = [nested(2), nested(64)];
  for (const loader of ['Mime', 'Email']) {
    const [one, many] = [peak(shallow, loader), peak(deep, loader)];
    assert.ok(many < 2 * one + (16 << 20), `${loader}: ${many} bytes at the peak 64 levels deep, ${one} at one`);
  }
});
