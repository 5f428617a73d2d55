'use strict';

// Every reader takes away the one byte-order mark that begins the bytes, and nothing more: a U+FEFF after it
// is a character of the text, as Python's utf-16, utf-32 and utf-8-sig codecs read it. Every writer of a
// mark puts it before the text, so that the file reads back as the text it was given.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');

const { BinData, Charset, Crypt2, Csv, Email, FileAccess, Http, Imap, Mime, SecureString, Stream, StringArray, StringBuilder, Zip } = require('../..');
const { python, startPeer, succeeds, tempFolder, utf32 } = require('../support');
const { clientFor, startPyftpd } = require('../transfer/ftp/peers');

// [charset, Python's codec for marked bytes, its codec for the same form without a mark, the bytes of a text]
const forms = [
  ['utf-8', 'utf-8-sig', 'utf-8', (text) => Buffer.from(text, 'utf8')],
  ['utf-16', 'utf-16', 'utf-16-le', (text) => Buffer.from(text, 'utf16le')],
  ['utf-16be', 'utf-16', 'utf-16-be', (text) => Buffer.from(text, 'utf16le').swap16()],
  ['utf-32', 'utf-32', 'utf-32-le', (text) => utf32(text)],
  ['utf-32be', 'utf-32', 'utf-32-be', (text) => utf32(text, true)],
];

const readers = {
  'FileAccess.ReadEntireTextFile': (path) => new FileAccess().ReadEntireTextFile(path, 'utf-8'),
  'StringBuilder.LoadFile': (path) => {
    const sb = new StringBuilder();
    return sb.LoadFile(path, 'utf-8') ? sb.GetAsString() : null;
  },
  'StringArray.LoadFromFile': (path) => {
    const array = new StringArray();
    return array.LoadFromFile(path) ? array.GetString(0) : null;
  },
  'Charset.ConvertHtml': (path) => {
    const charset = Object.assign(new Charset(), { ToCharset: 'utf-8' });
    const page = Buffer.from(charset.ConvertHtml(fs.readFileSync(path))).toString('utf8');
    return charset.LastMethodSuccess ? page.replace(/^.*<body>/s, '').replace(/<\/body>.*$/s, '') : null;
  },
  // Read in the charset that the mark names, whose mark it follows; a name that says the byte order has none.
  'ZipEntry.UnzipToString': (path, charset) => {
    charset = charset.replace(/(le|be)$/, '');
    const zip = new Zip();
    zip.NewZip('text.zip');
    zip.AppendData('text', fs.readFileSync(path));
    const read = new Zip();
    return read.OpenFromMemory(zip.WriteToMemory()) ? read.FirstEntry().UnzipToString(0, charset) : null;
  },
};

test('a reader takes away the one mark that begins the bytes, never a U+FEFF of the text', () => {
  const rows = [];
  for (const [charset, codec, , encode] of forms) {
    const mark = encode('\ufeff');
    for (const text of ['\ufeffA', 'A\ufeffB', '\ufeff', 'A\u00e9']) {
      rows.push([codec, Buffer.concat([mark, encode(text)]), charset]);
    }
  }
  // Without a mark, UTF-8 is read as it stands.
  for (const text of ['A\ufeffB', 'A\u00e9']) rows.push(['utf-8-sig', Buffer.from(text, 'utf8'), 'utf-8']);

  const expected = python('print(json.dumps([bytes.fromhex(h).decode(c) for c, h in data]))',
    rows.map(([codec, bytes]) => [codec, bytes.toString('hex')]));
  const folder = tempFolder();
  rows.forEach(([, bytes, charset], i) => {
    const path = folder.write(`marked${i}.txt`, bytes);
    for (const [name, read] of Object.entries(readers)) {
      assert.equal(read(path, charset), expected[i], `${name} ${bytes.toString('hex')}`);
    }
  });
});

test('a file written with a mark reads back as the text, a U+FEFF that begins it included', () => {
  // A string arrives whole: this text begins with U+FEFF.
  const given = '\ufeffA';
  const text = '\ufeffA';
  const writers = {
    'FileAccess.WriteEntireTextFile': (path, charset, mark) =>
      new FileAccess().WriteEntireTextFile(path, given, charset, mark),
    'StringBuilder.WriteFile': (path, charset, mark) => {
      const sb = new StringBuilder();
      sb.Append(given);
      return sb.WriteFile(path, charset, mark);
    },
  };
  const folder = tempFolder();
  const written = [];
  for (const [charset, markedCodec, plainCodec] of forms) {
    for (const [name, write] of Object.entries(writers)) {
      for (const mark of [true, false]) {
        const path = folder.write(`${written.length}.txt`, '');
        assert.equal(write(path, charset, mark), true, `${name} ${charset}`);
        // Without a mark, "utf-16" and "utf-32" are read as Python's codecs of those names read them.
        const codec = mark || ['utf-16', 'utf-32'].includes(charset) ? markedCodec : plainCodec;
        written.push([`${name} ${charset} mark=${mark}`, path, codec, mark, charset]);
      }
    }
  }
  const read = python('print(json.dumps([open(p, "rb").read().decode(c) for p, c in data]))',
    written.map(([, path, codec]) => [path, codec]));
  written.forEach(([what, path, , mark, charset], i) => {
    assert.equal(read[i], text, what);
    // The readers find the charset in the mark, which only a marked file has.
    if (!mark) return;
    for (const [name, reader] of Object.entries(readers)) assert.equal(reader(path, charset), text, `${what}, ${name}`);
  });
});

// A string arrives whole: the member receives it, a leading U+FEFF included, which is text.
const givenTexts = ['A', '\ufeffA', '\ufeff\ufeffA'];
const received = (given) => given;
const shown = (text) => text.replace(/\ufeff/g, '<FEFF>');

test("text that begins with U+FEFF keeps it in Charset's conversions, both ways", () => {
  const targets = ['utf-8', 'utf-16', 'utf-16le', 'utf-16be', 'utf-32', 'utf-32be'];
  // Under "utf-16" and "utf-32" the bytes begin with the text, unless it begins with U+FEFF, which a reader
  // of those names would take for a mark: then a mark goes first, as Python's utf-16 and utf-32 write.
  const pythonCodec = (charset, text) => ({ 'utf-16': 'utf-16-le', 'utf-32': 'utf-32-le' })[charset] &&
    !text.startsWith('\ufeff') ? `${charset}-le` : charset;
  const rows = targets.flatMap((charset) => givenTexts.map((given) => [charset, given]));
  const want = python('print(json.dumps([t.encode(c).hex() for c, t in data]))',
    rows.map(([charset, given]) => [pythonCodec(charset, received(given)), received(given)]));
  const charset = new Charset();
  const wrong = rows.filter(([target, given], i) => {
    charset.ToCharset = target;
    return Buffer.from(charset.ConvertFromUnicode(given)).toString('hex') !== want[i];
  });
  assert.deepEqual(wrong.map(([target, given]) => `${target} ${shown(given)}`), []);

  // The one mark of the bytes goes; a U+FEFF after it is a character. Under a name that says the byte order
  // there is no mark: a U+FEFF first is a character too.
  const marked = forms.flatMap(([name, codec, unmarked, encode]) =>
    ['A', '\ufeffA', 'A\ufeffB'].map((text) =>
      [name, /(le|be)$/.test(name) ? unmarked : codec, Buffer.concat([encode('\ufeff'), encode(text)])]));
  const read = python('print(json.dumps([bytes.fromhex(h).decode(c) for c, h in data]))',
    marked.map(([, codec, bytes]) => [codec, bytes.toString('hex')]));
  const misread = marked.filter(([from, , bytes], i) => {
    charset.FromCharset = from;
    return charset.ConvertToUnicode(bytes) !== read[i];
  });
  assert.deepEqual(misread.map(([from, , bytes]) => `${from} ${bytes.toString('hex')}`), []);
});

// Every Unicode label with the name of Python's codec for it. "utf-16" and "utf-32" write a mark where the text
// begins with U+FEFF, and read one away; the others say the byte order and have no mark.
const unicodeLabels = {
  'utf-16': 'utf-16', 'utf-16le': 'utf-16-le', 'UTF-16BE': 'utf-16-be',
  'utf-32': 'utf-32', 'utf-32le': 'utf-32-le', 'utf-32be': 'utf-32-be', unicodeFFFE: 'utf-16-be',
};

test('every writer of text under a Unicode label writes what Python reads back as the text, a U+FEFF first included', () => {
  const folder = tempFolder();
  const inFile = (write) => {
    const file = folder.path(`${folder.count = (folder.count ?? 0) + 1}.txt`);
    return write(file) ? fs.readFileSync(file) : null;
  };
  const converter = (to, from = 'utf-8') => Object.assign(new Charset(), { FromCharset: from, ToCharset: to });
  // Each takes the text as a JavaScript string, which arrives whole, or as bytes.
  const writers = {
    'Charset.ConvertFromUtf16': (label, text) => converter(label).ConvertFromUtf16(Buffer.from(text, 'utf16le')),
    'Charset.ConvertFileNoPreamble': (label, text) => inFile((file) =>
      converter(label).ConvertFileNoPreamble(folder.write(`${path.basename(file)}.in`, `﻿${text}`), file)),
    'Charset.WriteStringToFile': (label, text) => inFile((file) => new Charset().WriteStringToFile(`${text}`, file, label)),
    'BinData.AppendString': (label, text) => {
      const bd = new BinData();
      return bd.AppendString(`${text}`, label) ? bd.GetBinary() : null;
    },
    'BinData.AppendSb': (label, text) => {
      const [bd, sb] = [new BinData(), new StringBuilder()];
      sb.Append(`${text}`);
      return bd.AppendSb(sb, label) ? bd.GetBinary() : null;
    },
    'StringBuilder.WriteFile': (label, text) => inFile((file) => {
      const sb = new StringBuilder();
      sb.Append(`${text}`);
      return sb.WriteFile(file, label, false);
    }),
    'FileAccess.WriteEntireTextFile': (label, text) =>
      inFile((file) => new FileAccess().WriteEntireTextFile(file, `${text}`, label, false)),
  };
  // From UTF-8 the mark goes and the U+FEFF after it is text, to UTF-16 and UTF-32 alike.
  const dataWriters = {
    'Charset.ConvertData': (label, text) => converter(label).ConvertData(Buffer.from(`﻿${text}`)),
  };
  const rows = [];
  for (const [label, codec] of Object.entries(unicodeLabels)) {
    for (const text of ['﻿x', '﻿﻿x', 'x﻿y', 'x', '\ufffex']) {
      const members = { ...writers, ...dataWriters };
      for (const [member, write] of Object.entries(members)) {
        const bytes = write(label, text);
        rows.push([`${member} ${label} ${shown(text)}`, codec, bytes ? Buffer.from(bytes).toString('hex') : '', text]);
      }
    }
  }
  const read = python('print(json.dumps([bytes.fromhex(h).decode(c) for c, h in data]))',
    rows.map(([, codec, hex]) => [codec, hex]));
  assert.deepEqual(rows.filter(([, , , text], i) => read[i] !== text).map(([what]) => what), []);
});

test("every reader of bytes under a Unicode label reads them as Python's codec of that label does", () => {
  const folder = tempFolder();
  const file = (bytes) => folder.write(`${folder.count = (folder.count ?? 0) + 1}.txt`, bytes);
  const readers = {
    'Charset.ConvertToUnicode': (bytes, label) => Object.assign(new Charset(), { FromCharset: label }).ConvertToUnicode(bytes),
    'BinData.GetString': (bytes, label) => {
      const bd = new BinData();
      bd.AppendBinary(bytes);
      return bd.GetString(label);
    },
    'BinData.GetTextChunk': (bytes, label) => {
      const bd = new BinData();
      bd.AppendBinary(Buffer.concat([Buffer.from('ab'), bytes]));
      return bd.GetTextChunk(2, bytes.length, label);
    },
    'StringBuilder.AppendBd': (bytes, label) => {
      const [bd, sb] = [new BinData(), new StringBuilder()];
      bd.AppendBinary(bytes);
      return sb.AppendBd(bd, label, 0, 0) ? sb.GetAsString() : null;
    },
    'StringBuilder.LoadFile': (bytes, label) => {
      const sb = new StringBuilder();
      return sb.LoadFile(file(bytes), label) ? sb.GetAsString() : null;
    },
    'Charset.ReadFileToString': (bytes, label) => new Charset().ReadFileToString(file(bytes), label),
    'FileAccess.ReadEntireTextFile': (bytes, label) => new FileAccess().ReadEntireTextFile(file(bytes), label),
    'SecureString.LoadFile': (bytes, label) => {
      const secret = new SecureString();
      return secret.LoadFile(file(bytes), label) ? secret.Access() : null;
    },
  };
  const rows = [];
  for (const [label, codec] of Object.entries(unicodeLabels)) {
    for (const text of ['﻿ab', 'a﻿b', 'ab']) rows.push([label, codec, text]);
  }
  // Python's bytes of each text: "utf-16" and "utf-32" with a mark before it, the others without.
  const encoded = python('print(json.dumps([t.encode(c).hex() for c, t in data]))', rows.map(([, codec, text]) => [codec, text]));
  const wrong = rows.flatMap(([label, , text], i) => Object.entries(readers).flatMap(([member, read]) => {
    const got = read(Buffer.from(encoded[i], 'hex'), label);
    return got === text ? [] : [`${member} ${label} ${encoded[i]}: ${got === null ? 'null' : shown(got)}`];
  }));
  assert.deepEqual(wrong, []);
});

test("text that begins with U+FEFF keeps it in a mail part, under a label that Python's email reads it by", () => {
  const parts = {
    'Email.AddRelatedString': (charset, given) => {
      const email = new Email();
      email.SetHtmlBody('<p>x</p>');
      return email.AddRelatedString('r.txt', given, charset) !== null && email.GetMime();
    },
    'Email.AddStringAttachment2': (charset, given) => {
      const email = new Email();
      email.SetTextBody('x', 'text/plain');
      return email.AddStringAttachment2('a.txt', given, charset) && email.GetMime();
    },
    // Written anew from the text that the bytes of the first charset hold.
    'Email.SetAttachmentCharset': (charset, given) => {
      const email = new Email();
      email.SetTextBody('x', 'text/plain');
      email.AddStringAttachment2('a.txt', given, 'no-bom:utf-16');
      return email.SetAttachmentCharset(0, charset) && email.GetMime();
    },
  };
  const bodies = {
    'Email.SetTextBody': (charset, given) => {
      const email = Object.assign(new Email(), { Charset: charset });
      email.SetTextBody(given, 'text/plain');
      return email.GetMime();
    },
    'Mime.SetBodyFromPlainText': (charset, given) => {
      const mime = Object.assign(new Mime(), { Charset: charset });
      return mime.SetBodyFromPlainText(given) && Buffer.from(mime.GetMimeBytes()).toString('latin1');
    },
  };
  const names = ['utf-8', 'utf-16', 'utf-16le', 'utf-16be', 'utf-32', 'utf-32be'];
  const rows = [];
  for (const given of givenTexts) {
    for (const [member, write] of Object.entries(parts)) {
      for (const charset of [...names, 'no-bom:utf-16', 'no-bom:utf-16be', 'no-bom:utf-32', 'no-bom:utf-32be']) {
        // The parts of UTF-8 begin with its mark, which Python's email keeps as a character.
        const mark = charset === 'utf-8' ? '\ufeff' : '';
        rows.push([`${member} ${charset} ${shown(given)}`, write(charset, given), mark + received(given)]);
      }
    }
    for (const [member, write] of Object.entries(bodies)) {
      for (const charset of names) rows.push([`${member} ${charset} ${shown(given)}`, write(charset, given), received(given)]);
    }
  }
  for (const [what, mime] of rows) assert.equal(typeof mime, 'string', what);
  // The text of the last part that is no multipart, as its own label decodes it.
  const read = python(`
import email, email.policy
def text(raw):
    leaves = [p for p in email.message_from_bytes(raw.encode('latin1'), policy=email.policy.default).walk()
              if not p.is_multipart()]
    return leaves[-1].get_content()
print(json.dumps([text(m) for m in data]))`, rows.map(([, mime]) => mime));
  assert.deepEqual(rows.filter(([, , want], i) => read[i] !== want).map(([what]) => what), []);

  // A subject goes in an encoded word of a charset that carries it whole, the U+FEFF included.
  const subjects = ['iso-8859-1', 'windows-1252', 'shift_jis', 'utf-8'].map((charset) => {
    const email = Object.assign(new Email(), { Charset: charset, Subject: '\ufeffAé' });
    email.SetTextBody('x', 'text/plain');
    return [charset, email.GetMime()];
  });
  const decoded = python(`
import email, email.policy
print(json.dumps([str(email.message_from_string(m, policy=email.policy.default)['Subject']) for m in data]))`,
    subjects.map(([, mime]) => mime));
  assert.deepEqual(subjects.filter((row, i) => decoded[i] !== '\ufeffAé').map(([charset]) => charset), []);
});

test("a text part reads back as Python's email reads it, under its own label, also after a reload", () => {
  const writers = {
    related: (email, charset, given) => (email.SetHtmlBody('<p>x</p>'), email.AddRelatedString('r.txt', given, charset) !== null),
    attachment: (email, charset, given) => (email.SetTextBody('x', 'text/plain'), email.AddStringAttachment2('a.txt', given, charset)),
  };
  // Imap reads a held attachment as Email.GetAttachmentString reads it.
  const readers = {
    related: { 'Email.GetRelatedString': (email, label) => email.GetRelatedString(0, label) },
    attachment: {
      'Email.GetAttachmentString': (email, label) => email.GetAttachmentString(0, label),
      'Imap.FetchAttachmentString': (email, label) => new Imap().FetchAttachmentString(email, 0, label),
      'Imap.FetchAttachmentSb': (email, label) => {
        const sb = new StringBuilder();
        return new Imap().FetchAttachmentSb(email, 0, label, sb) ? sb.GetAsString() : null;
      },
    },
  };
  const charsets = ['utf-8', 'utf-16', 'utf-16be', 'utf-32', 'no-bom:utf-16', 'no-bom:utf-16be', 'no-bom:utf-32', 'no-bom:utf-32be'];
  const rows = [];
  for (const [kind, write] of Object.entries(writers)) {
    for (const charset of charsets) {
      for (const given of givenTexts) {
        const email = new Email();
        assert.ok(write(email, charset, given), `${kind} ${charset}`);
        const reloaded = new Email();
        succeeds(reloaded, reloaded.SetFromMimeText(email.GetMime()));
        rows.push({ what: `${kind} ${charset} ${shown(given)}`, kind, email, reloaded, mime: email.GetMime() });
      }
    }
  }
  const read = python(`
import email, email.policy
leaves = [[p for p in email.message_from_string(m, policy=email.policy.default).walk() if not p.is_multipart()][-1]
          for m in data]
print(json.dumps([[p.get_content(), p.get_content_charset()] for p in leaves]))`, rows.map(({ mime }) => mime));
  const wrong = rows.flatMap(({ what, kind, email, reloaded }, i) => {
    const [content, label] = read[i];
    // A part of UTF-8 begins with the mark its writer put there, which Python's email keeps as a character.
    const text = label === 'utf-8' ? content.replace(/^\ufeff/, '') : content;
    return [['', email], [', reloaded', reloaded]].flatMap(([how, object]) =>
      Object.entries(readers[kind]).flatMap(([member, read]) => {
        const got = read(object, label);
        return got === text ? [] : [`${what}${how}, ${member} under ${label}: ${got === null ? 'null' : shown(got)}, Python ${shown(text)}`];
      }));
  });
  assert.deepEqual(wrong, []);
});

test('Ftp2.PutFileSb writes a U+FEFF that begins the text, with and without a mark, as pyftpdlib stores it', async () => {
  const server = await startPyftpd();
  const ftp = clientFor(server, { Username: 'tester', Password: 'secret' });
  succeeds(ftp, ftp.Connect());
  const rows = [];
  for (const [charset, , plainCodec] of forms) {
    for (const given of givenTexts) {
      for (const mark of [false, true]) {
        const name = `${rows.length}.txt`;
        const sb = new StringBuilder();
        sb.Append(given);
        succeeds(ftp, ftp.PutFileSb(sb, charset, mark, name));
        rows.push([`${charset} mark=${mark} ${shown(given)}`, name, mark ? `\ufeff${received(given)}` : received(given), plainCodec]);
      }
    }
  }
  succeeds(ftp, ftp.Disconnect());
  const read = python('print(json.dumps([open(p, "rb").read().decode(c) for p, c in data]))',
    rows.map(([, name, , codec]) => [path.join(server.root, name), codec]));
  assert.deepEqual(rows.filter(([, , want], i) => read[i] !== want).map(([what]) => what), []);
});

test('a header value folded into several encoded words keeps a U+FEFF at its start and at every word boundary', () => {
  const writers = {
    'Email.Subject': (email, text) => { email.Subject = text; },
    'Email.AddHeaderField': (email, text) => email.AddHeaderField('X-Note', text),
    'Email.FromName': (email, text) => { email.FromName = text; },
  };
  const bases = ['h\u00e9llo w\u00f6rld '.repeat(8).trimEnd(), '\u65e5\u672c\u8a9e\u306e\u6587\u7ae0\u3067\u3059\u3002'.repeat(4)];
  const rows = [];
  for (const [member, write] of Object.entries(writers)) {
    for (const charset of ['utf-8', 'iso-8859-1', 'utf-16', 'shift_jis']) {
      for (const base of bases) {
        // A value that begins with U+FEFF, one with U+FEFF at each place after it (so at each cut), and one
        // with none.
        const givens = ['\ufeff' + base, base];
        for (let at = 1; at <= base.length; at += 1) givens.push(base.slice(0, at) + '\ufeff' + base.slice(at));
        for (const given of givens) {
          const email = Object.assign(new Email(), { Charset: charset, From: 'a@example.test' });
          write(email, given);
          email.SetTextBody('x', 'text/plain');
          rows.push([`${member} ${charset} ${shown(given)}`, member, Buffer.from(email.GetMimeBinary()).toString('latin1'), received(given)]);
        }
      }
    }
  }
  const read = python(`
import email, email.header, email.policy
def value(member, raw):
    m = email.message_from_bytes(raw.encode('latin1'), policy=email.policy.default)
    if member != 'Email.FromName': return str(m['X-Note' if member == 'Email.AddHeaderField' else 'Subject'])
    # The address parser puts a space between the encoded words of a phrase: the name is decoded alone.
    name = email.message_from_bytes(raw.encode('latin1'))['From'].rsplit('<', 1)[0]
    return str(email.header.make_header(email.header.decode_header(name))).rstrip(' ')
print(json.dumps([value(member, raw) for member, raw in data]))`, rows.map(([, member, mime]) => [member, mime]));
  assert.deepEqual(rows.filter(([, , , want], i) => read[i] !== want).map(([what]) => what), []);
});

test('StringBuilder.EntityDecode keeps a U+FEFF that begins the text or that a reference makes', () => {
  const rows = [['\ufeffA&amp;', '\ufeffA&'], ['&#xFEFF;A', '\ufeffA'], ['&#65279;&#xFEFF;A', '\ufeff\ufeffA'], ['A&#xFEFF;&lt;', 'A\ufeff<'], ['A&eacute;', 'A\u00e9']];
  const wrong = rows.filter(([given, want]) => {
    const sb = new StringBuilder();
    sb.Append(given);
    return !sb.EntityDecode() || sb.GetAsString() !== want;
  });
  assert.deepEqual(wrong.map(([given]) => shown(given)), []);
});

test('an SMTP password that begins with U+FEFF goes with it, so aiosmtpd refuses it for the one without', async () => {
  const { client, startSmtpEmailSink, stopSmtpEmailSink } = require('../support/smtp_email');
  await startSmtpEmailSink();
  try {
    // aiosmtpd takes only "secret pw".
    const rows = [['PLAIN', 'secret pw', true], ['LOGIN', 'secret pw', true], ['PLAIN', '\ufeffsecret pw', false],
      ['LOGIN', '\ufeffsecret pw', false], ['CRAM-MD5', '\ufeffsecret pw', false]];
    const wrong = rows.filter(([method, password, takes]) => {
      const mailman = client({ SmtpAuthMethod: method, SmtpPassword: password });
      return mailman.VerifySmtpLogin() !== takes || (!takes && mailman.SmtpFailReason !== 'AuthFailure');
    });
    assert.deepEqual(wrong.map(([method, password]) => `${method} ${shown(password)}`), []);
  } finally {
    await stopSmtpEmailSink();
  }
});

test('a U+FEFF that begins a decoded password, a URL password or a body given as bytes stays a character', () => {
  const { MailMan, Url } = require('../..');
  const wrong = [];
  const given = new MailMan();
  given.PopPassword = '\ufeffpw1';
  const decoded = new MailMan();
  decoded.PopPasswordBase64 = given.PopPasswordBase64;
  if (decoded.PopPassword !== given.PopPassword) wrong.push(`PopPasswordBase64: ${JSON.stringify(decoded.PopPassword)}`);
  const url = new Url();
  succeeds(url, url.ParseUrl('http://ann:\ufeffpw@h.test/x'));
  if (url.Password !== '\ufeffpw') wrong.push(`Url.Password: ${JSON.stringify(url.Password)}`);
  for (const [bytes, body] of [['efbbbfefbbbf41', '\ufeffA'], ['efbbbf41', 'A'], ['41efbbbf42', 'A\ufeffB']]) {
    const email = new Email();
    succeeds(email, email.SetMbPlainTextBody('utf-8', Buffer.from(bytes, 'hex')));
    if (email.Body !== body) wrong.push(`SetMbPlainTextBody ${bytes}: ${JSON.stringify(email.Body)}`);
  }
  assert.deepEqual(wrong, []);
});

// The members that read bytes as text whole, or fail: each gives the text or null.
const textFolder = tempFolder();
const textFile = (bytes) => textFolder.write(`${textFolder.count = (textFolder.count ?? 0) + 1}.txt`, bytes);
const wholeTextReaders = {
  'BinData.GetString': (label, bytes) => {
    const bd = new BinData();
    bd.AppendBinary(bytes);
    return bd.GetString(label);
  },
  'FileAccess.ReadEntireTextFile': (label, bytes) => new FileAccess().ReadEntireTextFile(textFile(bytes), label),
  'StringBuilder.LoadFile': (label, bytes) => {
    const sb = new StringBuilder();
    return sb.LoadFile(textFile(bytes), label) ? sb.GetAsString() : null;
  },
  'Charset.ReadFileToString': (label, bytes) => new Charset().ReadFileToString(textFile(bytes), label),
  'Crypt2.BytesToString': (label, bytes) => new Crypt2().BytesToString(bytes, label),
  'Crypt2.DecodeString of hex': (label, bytes) => new Crypt2().DecodeString(bytes.toString('hex'), label, 'hex'),
  'StringBuilder.Decode of hex': (label, bytes) => {
    const sb = new StringBuilder();
    sb.Append(bytes.toString('hex'));
    return sb.Decode('hex', label) ? sb.GetAsString() : null;
  },
  'Csv.LoadFile2': (label, bytes) => {
    const csv = new Csv();
    return csv.LoadFile2(textFile(bytes), label) ? csv.GetCell(0, 0) : null;
  },
  'Stream.ReadString': (label, bytes) => {
    const stream = Object.assign(new Stream(), { SourceFile: textFile(bytes), StringCharset: label });
    const text = stream.ReadString();
    return stream.LastMethodSuccess ? text : null;
  },
};
// Python's text of each [codec, hex], or null where the codec refuses the bytes.
const pythonTexts = (rows) => python(`
def text(c, h):
    try: return bytes.fromhex(h).decode(c)
    except UnicodeDecodeError: return None
print(json.dumps([text(c, h) for c, h in data]))`, rows);

test('bytes under a name that says the byte order are text from their first byte, in every member that reads them', () => {
  const folder = tempFolder();
  let files = 0;
  const converted = (label, to, convert) => Buffer.from(convert(Object.assign(new Charset(), { FromCharset: label, ToCharset: to })));
  const inFiles = (label, to, bytes, member) => converted(label, to, (charset) => {
    const [from, out] = [folder.write(`in${++files}`, bytes), folder.path(`out${files}`)];
    assert.ok(charset[member](from, out), `${member} ${label}\n${charset.LastErrorText}`);
    return fs.readFileSync(out);
  });
  const part = (type, bytes) => 'MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n' +
    `Content-Type: text/plain\r\n\r\nhi\r\n--B\r\nContent-Type: ${type}; name="a.txt"\r\nContent-Disposition: attachment\r\n` +
    `Content-Transfer-Encoding: base64\r\n\r\n${bytes.toString('base64')}\r\n--B--\r\n`;
  const loaded = (mime) => {
    const email = new Email();
    return succeeds(email, email.SetFromMimeText(mime)) && email;
  };
  // Each member gives bytes with the name of Python's codec that reads them, or text.
  const members = {
    'Charset.ConvertData to utf-8': (label, bytes) => [converted(label, 'utf-8', (c) => c.ConvertData(bytes)), 'utf-8'],
    'Charset.ConvertData to utf-16': (label, bytes) => [converted(label, 'utf-16', (c) => c.ConvertData(bytes)), 'utf-16'],
    'Charset.ConvertData to utf-16be': (label, bytes) => [converted(label, 'utf-16be', (c) => c.ConvertData(bytes)), 'utf-16-be'],
    'Charset.ConvertData to utf-32le': (label, bytes) => [converted(label, 'utf-32le', (c) => c.ConvertData(bytes)), 'utf-32-le'],
    'Charset.ConvertData to itself': (label, bytes) => [converted(label, label, (c) => c.ConvertData(bytes)), unicodeLabels[label]],
    'Charset.ConvertFile to utf-16': (label, bytes) => [inFiles(label, 'utf-16', bytes, 'ConvertFile'), 'utf-16'],
    'Charset.ConvertFileNoPreamble to utf-32be': (label, bytes) => [inFiles(label, 'utf-32be', bytes, 'ConvertFileNoPreamble'), 'utf-32-be'],
    'Charset.ConvertToUtf16': (label, bytes) => [converted(label, 'utf-8', (c) => c.ConvertToUtf16(bytes)), 'utf-16-le'],
    // A part whose label says nothing of the byte order is read in the order that the caller names.
    'Email.GetAttachmentString of octet-stream': (label, bytes) => loaded(part('application/octet-stream', bytes)).GetAttachmentString(0, label),
    'Email.GetAttachmentString of us-ascii': (label, bytes) => loaded(part('text/plain; charset=us-ascii', bytes)).GetAttachmentString(0, label),
    ...wholeTextReaders,
  };
  // What begins with the bytes of U+FEFF or U+FFFE in either order, with a mark of the other order after a
  // character, and plain text.
  const rows = [
    ['utf-16le', 'fffe7800'], ['utf-16le', 'feff7800'], ['UTF-16BE', 'feff0078'], ['UTF-16BE', 'fffe0078'],
    ['unicodeFFFE', 'feff0078'], ['unicodeFFFE', 'fffe7800'], ['utf-32le', 'fffe000078000000'],
    ['utf-32le', 'feff000078000000'], ['utf-32be', '0000feff00000078'], ['utf-16le', '0000feff7800'],
    ['utf-16le', 'feffd8000041'], ['utf-16le', '78007900'], ['utf-32be', '00000078000000e9'],
  ];
  const text = python('print(json.dumps([bytes.fromhex(h).decode(c) for c, h in data]))',
    rows.map(([label, hex]) => [unicodeLabels[label], hex]));
  const outputs = rows.flatMap(([label, hex]) => Object.entries(members).map(([member, read]) =>
    [`${member} from ${label} ${hex}`, read(label, Buffer.from(hex, 'hex'))]));
  const bytesRead = python('print(json.dumps([bytes.fromhex(h).decode(c) for h, c in data]))',
    outputs.filter(([, got]) => Array.isArray(got)).map(([, [bytes, codec]]) => [bytes.toString('hex'), codec]));
  const wrong = outputs.flatMap(([what, got], i) => {
    const read = Array.isArray(got) ? bytesRead.shift() : got;
    const want = text[Math.floor(i / Object.keys(members).length)];
    return read === want ? [] : [`${what}: ${read === null ? 'null' : JSON.stringify(read)}, Python ${JSON.stringify(want)}`];
  });
  assert.deepEqual(wrong, []);
});

test('a check under a name that says the byte order takes the bytes as its reader does, a mark of the other order as text', () => {
  // Valid after the bytes of a mark of the other order, and not: a lone surrogate, a unit beyond U+10FFFF.
  const rows = [
    ['utf-16le', 'feffd8000041'], ['utf-16le', 'feff00d84100'], ['UTF-16BE', 'fffed8000041'],
    ['UTF-16BE', 'fffe00d84100'], ['utf-32le', '0000feff00000078'], ['utf-32be', 'fffe000000000078'],
    ['utf-32le', '0000feff78000000'], ['utf-16le', 'fffe00d8'],
  ];
  const text = pythonTexts(rows.map(([label, hex]) => [unicodeLabels[label], hex]));
  const checks = {
    'Charset.VerifyData': (label, bytes) => new Charset().VerifyData(label, bytes),
    'Charset.VerifyFile': (label, bytes) => new Charset().VerifyFile(label, textFile(bytes)),
  };
  const wrong = rows.flatMap(([label, hex], i) => {
    const bytes = Buffer.from(hex, 'hex');
    return [
      ...Object.entries(wholeTextReaders).map(([member, read]) => [member, read(label, bytes), text[i]]),
      ...Object.entries(checks).map(([member, check]) => [member, check(label, bytes), text[i] !== null]),
    ].filter(([, got, want]) => got !== want).map(([member, got, want]) =>
      `${member} ${label} ${hex}: ${JSON.stringify(got)}, Python ${JSON.stringify(want)}`);
  });
  assert.deepEqual(wrong, []);
});

test('ConvertData from "utf-16" or "utf-32" into a name that says the byte order heeds the mark and leaves it out', () => {
  const rows = [];
  for (const [from, hexes] of [['utf-16', ['feff00780041', 'fffe78004100', 'fffefeff7800', '78004100']],
    ['utf-32', ['0000feff00000078', 'fffe000078000000', '78000000']]]) {
    const targets = from === 'utf-16' ? ['utf-16le', 'UTF-16BE', 'unicodeFFFE', 'utf-16'] : ['utf-32le', 'utf-32be', 'utf-32'];
    for (const hex of hexes) for (const to of targets) rows.push([from, to, hex]);
  }
  const want = python('print(json.dumps([bytes.fromhex(h).decode(f).encode(t).hex() for f, t, h in data]))',
    rows.map(([from, to, hex]) => [from, to === 'utf-16' || to === 'utf-32' ? `${to}-le` : unicodeLabels[to], hex]));
  const wrong = rows.filter(([from, to, hex], i) => {
    const got = Buffer.from(Object.assign(new Charset(), { FromCharset: from, ToCharset: to }).ConvertData(Buffer.from(hex, 'hex'))).toString('hex');
    // Into "utf-16" or "utf-32" from the same a copy keeps the bytes as they came, the mark with them.
    const copy = from === to && got === hex;
    return got !== want[i] && !copy;
  });
  assert.deepEqual(wrong.map(([from, to, hex]) => `${from} ${hex} to ${to}`), []);
});

test("Http.DownloadSb reads Python's http.server's bytes under the caller's charset, a mark only under one that has none in its name", async () => {
  const folder = tempFolder();
  const site = folder.path('site');
  fs.mkdirSync(site);
  const rows = [
    ['utf-16le', 'feff7800'], ['UTF-16BE', 'fffe0078'], ['utf-32le', 'feff000078000000'],
    ['utf-32be', '0000feff00000078'], ['utf-16le', '0000feff7800'], ['utf-16le', 'feffd8000041'],
    ['utf-16', 'fffe7800'], ['utf-16', 'feff0078'], ['utf-16le', '78007900'],
  ];
  rows.forEach(([, hex], i) => fs.writeFileSync(path.join(site, `${i}.txt`), Buffer.from(hex, 'hex')));
  const text = pythonTexts(rows.map(([label, hex]) => [unicodeLabels[label], hex]));
  const server = await startPeer('/usr/bin/python3', (port) => ['-m', 'http.server', String(port), '--bind', '127.0.0.1', '--directory', site]);
  try {
    const http = new Http();
    const wrong = rows.flatMap(([label, hex], i) => {
      const sb = new StringBuilder();
      const got = http.DownloadSb(`http://127.0.0.1:${server.port}/${i}.txt`, label, sb) ? sb.GetAsString() : null;
      return got === text[i] ? [] : [`${label} ${hex}: ${JSON.stringify(got)}, Python ${JSON.stringify(text[i])}`];
    });
    assert.deepEqual(wrong, []);
  } finally {
    await server.stop();
  }
});

test('a message that is its own attachment is read from Dovecot without its body as when it is held', async () => {
  const { startDovecot, users } = require('../support/dovecot');
  const server = await startDovecot();
  // Single parts that are attachments, and one that is none, with the name of Python's codec for each.
  const singles = [
    ['text/plain; charset=utf-16le; name="a.txt"', 'attachment; filename="a.txt"', 'fffe7800', 'utf-16-le'],
    ['application/octet-stream; name="b.bin"', 'attachment; filename="b.bin"', 'feff0078', 'utf-16-be'],
    ['application/pdf; name="c.pdf"', null, '25504446', 'utf-16-be'],
    ['text/plain; charset=us-ascii', null, '78797a', 'us-ascii'],
  ];
  const charsets = { 'utf-16-le': 'utf-16le', 'utf-16-be': 'utf-16be', 'us-ascii': 'us-ascii' };
  server.store('anna', singles.map(([type, disposition, hex]) => Buffer.from(
    `From: a@example.test\r\nSubject: single\r\nMIME-Version: 1.0\r\nContent-Type: ${type}\r\n` +
    (disposition ? `Content-Disposition: ${disposition}\r\n` : '') +
    `Content-Transfer-Encoding: base64\r\n\r\n${Buffer.from(hex, 'hex').toString('base64')}\r\n`)));
  const text = python('print(json.dumps([bytes.fromhex(h).decode(c) for h, c in data]))',
    singles.map(([, , hex, codec]) => [hex, codec]));
  try {
    const imap = Object.assign(new Imap(), { Port: server.port, AutoDownloadAttachments: false });
    succeeds(imap, imap.Connect('127.0.0.1'));
    succeeds(imap, imap.Login('anna', users.anna));
    succeeds(imap, imap.SelectMailbox('INBOX'));
    const wrong = [];
    singles.forEach(([type, , hex, codec], i) => {
      const held = succeeds(imap, imap.FetchSingle(i + 1, false));
      const head = succeeds(imap, imap.FetchSingleHeader(i + 1, false));
      const count = held.NumAttachments;
      for (const [how, email] of [['held', held], ['header only', head]]) {
        if (imap.GetMailNumAttach(email) !== count) wrong.push(`${type} ${how}: GetMailNumAttach ${imap.GetMailNumAttach(email)} of ${count}`);
        if (count === 0) continue;
        const bytes = imap.FetchAttachmentBytes(email, 0);
        const got = imap.LastMethodSuccess ? Buffer.from(bytes).toString('hex') : 'a failure';
        if (got !== hex) wrong.push(`${type} ${how}: FetchAttachmentBytes ${got}`);
        const read = imap.FetchAttachmentString(email, 0, charsets[codec]);
        if (read !== text[i]) wrong.push(`${type} ${how}: FetchAttachmentString ${JSON.stringify(read)}, Python ${JSON.stringify(text[i])}`);
      }
    });
    assert.deepEqual(wrong, []);
    succeeds(imap, imap.Noop());
    imap.Disconnect();
  } finally {
    await server.stop();
  }
});
