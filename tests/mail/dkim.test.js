'use strict';

// DKIM against python3-dkim in both directions and OpenDKIM; DomainKeys against node:crypto over a canonical
// text made by hand, as RFC 4870 describes it.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { spawnSync } = require('node:child_process');
const { test } = require('node:test');
const { quorvan, fails, generateKeyPair, inFreshNode, python, sanitized, succeeds, tempFolder } = require('../support');
const { domainKeyCanonical, domainKeySignedWithoutList: signedWithoutList } = require('../support/domainkeys');
const { dkimpyKey } = require('../support/dkimpy');

const { privateKey, publicKey } = generateKeyPair('rsa', { modulusLength: 2048 });
const privatePem = privateKey.export({ type: 'pkcs8', format: 'pem' });
const publicPem = publicKey.export({ type: 'spki', format: 'pem' });
const publicB64 = publicKey.export({ type: 'spki', format: 'der' }).toString('base64');
const record = `v=DKIM1; k=rsa; p=${publicB64}`;

const message = [
  'From: Ann Example <ann@example.com>',
  'To: bob@example.org',
  'Subject:  Lunch   on\r\n\t Friday  ',
  'Date: Tue, 29 Dec 2026 01:00:00 +0000',
  'Message-ID: <1@example.com>',
  'MIME-Version: 1.0',
  'Content-Type: text/plain',
  '',
  'Hello Bob,  \r\n\r\n.dot line\tand a tab\r\n\r\n\r\n',
].join('\r\n');

function signer(settings = {}) {
  const key = new quorvan.PrivateKey();
  succeeds(key, key.LoadPem(privatePem));
  const dkim = Object.assign(new quorvan.Dkim(), { DkimDomain: 'example.com', DkimSelector: 'sel' }, settings);
  succeeds(dkim, dkim.SetDkimPrivateKey(key));
  succeeds(dkim, dkim.SetDomainKeyPrivateKey(key));
  return dkim;
}

function verifier() {
  const dkim = new quorvan.Dkim();
  succeeds(dkim, dkim.LoadPublicKey('sel', 'example.com', publicPem));
  return dkim;
}

const binData = (bytes) => {
  const data = new quorvan.BinData();
  data.AppendBinary(Buffer.from(bytes));
  return data;
};

// python3-dkim, with the key record served in place of DNS.
const pythonVerifies = (bytes) =>
  python(
    `import base64, dkim
rec = data['record'].encode()
try:
    said = dkim.verify(base64.b64decode(data['msg']), dnsfunc=lambda name, timeout=5: rec)
except dkim.MessageFormatError:
    said = 'malformed'
print(json.dumps(said))`,
    { msg: Buffer.from(bytes).toString('base64'), record },
  );

const pythonSigns = (text, options) =>
  Buffer.from(
    python(
      `import base64, dkim
o = data['options']
sig = dkim.sign(data['msg'].encode(), b'sel', b'example.com', data['key'].encode(),
    canonicalize=tuple(c.encode() for c in o['canon']), signature_algorithm=o['alg'].encode(),
    include_headers=[h.encode() for h in o['headers']], length=o['length'], linesep=o.get('linesep', '\\r\\n').encode())
print(json.dumps(base64.b64encode(sig + data['msg'].encode()).decode()))`,
      { msg: text, key: privatePem, options },
    ),
    'base64',
  );

test('python3-dkim verifies what we sign, in both canonical forms and with either hash', () => {
  for (const DkimCanon of ['simple', 'relaxed']) {
    // Each name it signs with, as written and in another case with blanks around.
    for (const [setting, DkimAlg] of [['rsa-sha256', 'rsa-sha256'], ['rsa-sha1', 'rsa-sha1'],
      [' RSA-SHA256 ', 'rsa-sha256'], ['Rsa-Sha1\t', 'rsa-sha1']]) {
      const dkim = signer({ DkimCanon, DkimAlg: setting });
      assert.equal(dkim.DkimAlg, DkimAlg);
      const data = binData(message);
      succeeds(dkim, dkim.DkimSign(data));
      const signed = data.GetBinary();
      assert.match(signed.toString(), new RegExp(`^DKIM-Signature: v=1; a=${DkimAlg}; c=${DkimCanon}/${DkimCanon};`));
      assert.equal(pythonVerifies(signed), true, `${DkimCanon} ${DkimAlg}`);
      // A message in the Unix mailbox form is signed as the CR LF message that it stands for.
      const unix = binData(message.replace(/\r\n/g, '\n'));
      succeeds(dkim, dkim.DkimSign(unix));
      assert.deepEqual(unix.GetBinary(), signed, `${DkimCanon} ${DkimAlg}`);

      // And we verify it ourselves, with the key given in advance.
      const check = verifier();
      assert.equal(succeeds(check, check.DkimVerify(0, binData(signed))), true);
      assert.equal(JSON.parse(check.VerifyInfo).verified, 'yes');
    }
  }
});

test('an empty body verifies with python3-dkim in both forms', () => {
  const empty = message.split('\r\n\r\n')[0] + '\r\n\r\n';
  for (const DkimCanon of ['simple', 'relaxed']) {
    const dkim = signer({ DkimCanon });
    const data = binData(empty);
    succeeds(dkim, dkim.DkimSign(data));
    assert.equal(pythonVerifies(data.GetBinary()), true, DkimCanon);
    const theirs = pythonSigns(empty, { canon: [DkimCanon, DkimCanon], alg: 'rsa-sha256', headers: ['from'], length: false });
    const check = verifier();
    assert.equal(succeeds(check, check.DkimVerify(0, binData(theirs))), true, DkimCanon);
  }
});

test('the b= value is folded at 68 and then 70 characters', () => {
  const dkim = signer();
  const data = binData(message);
  succeeds(dkim, dkim.DkimSign(data));
  const lines = data.GetBinary().toString().split('\r\n');
  const first = lines.findIndex((line) => line.startsWith(' b='));
  assert.equal(lines[first].length, 3 + 68);
  assert.equal(lines[first + 1].length, 1 + 70);
});

test('we verify what python3-dkim signs, and refuse it once the body or a signed field changes', () => {
  const cases = [
    { canon: ['relaxed', 'relaxed'], alg: 'rsa-sha256', length: false },
    { canon: ['simple', 'simple'], alg: 'rsa-sha256', length: false },
    { canon: ['relaxed', 'simple'], alg: 'rsa-sha1', length: false },
    { canon: ['simple', 'relaxed'], alg: 'rsa-sha256', length: true },
  ];
  for (const options of cases) {
    const signed = pythonSigns(message, { ...options, headers: ['from', 'to', 'subject'] });
    const dkim = verifier();
    assert.equal(succeeds(dkim, dkim.DkimVerify(0, binData(signed))), true, JSON.stringify(options));
    const info = JSON.parse(dkim.VerifyInfo);
    assert.equal(info.domain, 'example.com');
    assert.equal(info.canonicalization, options.canon.join('/'));

    const text = signed.toString();
    const otherBody = text.replace('Hello Bob', 'Hello Rob');
    const otherSubject = text.replace('Lunch', 'Dinner');
    for (const tampered of [otherBody, otherSubject]) {
      assert.equal(dkim.DkimVerify(0, binData(tampered)), false);
      assert.equal(JSON.parse(dkim.VerifyInfo).verified, 'no');
    }
    // With l=, text added after the signed length still verifies, as RFC 6376 allows.
    if (options.length) assert.equal(dkim.DkimVerify(0, binData(text + 'P.S. added\r\n')), true);

    // Signed in the Unix mailbox form, every line ending in a bare LF: verified as its CR LF form, as the
    // peers do. One CR LF among them changes nothing, as every LF ends a line; a bare CR in the header, which
    // a reader takes as a line end and the peers do not, is refused.
    const unix = pythonSigns(message.replace(/\r\n/g, '\n'), { ...options, headers: ['from', 'to', 'subject'], linesep: '\n' });
    assert.ok(!unix.includes('\r'));
    assert.equal(pythonVerifies(unix), true, JSON.stringify(options));
    // OpenDKIM fails this form's folded Subject under simple header canonicalisation.
    if (options.canon[0] === 'relaxed') openDkimSays(unix, 'pass', JSON.stringify(options));
    assert.equal(succeeds(dkim, dkim.DkimVerify(0, binData(unix))), true, JSON.stringify(options));
    assert.equal(dkim.DkimVerify(0, binData(unix.toString().replace('Hello Bob', 'Hello Rob'))), false);
    const mixed = unix.toString().replace('\nTo:', '\r\nTo:');
    assert.equal(pythonVerifies(mixed), true, JSON.stringify(options));
    if (options.canon[0] === 'relaxed') openDkimSays(mixed, 'pass', JSON.stringify(options));
    assert.equal(succeeds(dkim, dkim.DkimVerify(0, binData(mixed))), true, JSON.stringify(options));
    assert.equal(dkim.DkimVerify(0, binData(mixed.replace('Hello Bob', 'Hello Rob'))), false);
    assert.equal(dkim.DkimVerify(0, binData(unix.toString().replace('\nTo:', '\rTo:'))), false);
    assert.match(dkim.LastErrorText, /bare CR or LF/);
  }
});

// A bare LF in the body ends a line for both peers, which hash it as CR LF in either body form; a bare CR is
// hashed as it stands. What verifies here is what verifies at the peers, and nothing else.
test('a bare LF in the body is hashed as CR LF, as the peers hash it', () => {
  const head = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n\r\n';
  const check = verifier();
  for (const canon of ['relaxed', 'simple']) {
    const options = { canon: [canon, canon], alg: 'rsa-sha256', headers: ['from', 'to', 'subject'], length: false };
    for (const body of ['line1\nline2\r\n', 'line1\rline2\r\n', 'line1  \n\nline2\n\n']) {
      const signed = pythonSigns(head + body, options).toString('latin1');
      const rows = [
        ['as signed', signed, true],
        ['every LF as CR LF', signed.replace(/(?<!\r)\n/g, '\r\n'), true],
        ['a line changed', signed.replace('line2', 'line3'), false],
      ];
      if (body.includes('1\r')) rows.push(['the bare CR as CR LF', signed.replace('1\r', '1\r\n'), false]);
      else rows.push(['a bare LF dropped', signed.replace(/line1( *)\n/, 'line1$1'), false]);
      for (const [name, text, verifies] of rows) {
        const row = `${canon} ${JSON.stringify(body)} ${name}`;
        assert.equal(pythonVerifies(text), verifies, row);
        // The peers part on a bare CR under relaxed body canonicalisation: OpenDKIM refuses what python3-dkim
        // signs, and we follow python3-dkim, which keeps the CR as it stands.
        if (canon === 'simple' || !body.includes('1\r')) openDkimSays(text, verifies ? 'pass' : 'fail', row);
        assert.equal(check.DkimVerify(0, binData(text)), verifies, row);
      }
    }
  }
});

// The relaxed body form rewrites blanks eight bytes at a time and a bare CR or LF is looked for in blocks, so
// the rows put blanks, tabs and line ends on either side of those boundaries, and at the ends of the body.
test('python3-dkim and OpenDKIM verify our relaxed body form, and hash it as we do', () => {
  const head = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: s\r\n\r\n';
  const words = 'abcdefg hijklmn opqrstu';
  const bodies = [
    ['trailing blanks and tabs', 'text  \r\nmore\t\r\n\t \r\nend \t \r\n'],
    ['runs of blanks across words', `${words}  x\t\ty   \t z${' '.repeat(17)}w\r\n`],
    ['a blank at each offset', Array.from({ length: 17 }, (_, n) => `${'x'.repeat(n)} \t${'y'.repeat(n)} z `).join('\r\n') + '\r\n'],
    ['leading blanks', '  lead\r\n\tlead\r\n \t\r\nx\r\n'],
    ['empty lines at the end', 'text\r\n\r\n \r\n\t\r\n\r\n'],
    ['only empty lines', '\r\n \r\n\r\n'],
    ['no final line end', 'last  line \t'],
    ['a bare LF and CR past the first blocks', `${words.repeat(5)}\n${words.repeat(5)}\r${words}\r\n`],
    ['a bare LF as the last byte', `${words.repeat(4)}\r\n${words}\n`],
    ['a line longer than a piece', `${'long  line\t'.repeat(9000)} \r\nshort\r\n`],
    ['many lines of text', 'Lorem ipsum  dolor sit amet,\tconsectetur   adipiscing elit  \r\n'.repeat(3000)],
  ];
  const dkim = signer({ DkimCanon: 'relaxed', DkimHeaders: 'from:to:subject' });
  const ours = bodies.map(([, body]) => {
    const data = binData(head + body);
    succeeds(dkim, dkim.DkimSign(data));
    return data.GetBinary();
  });
  const said = python(
    `import base64, dkim, re
rec = data['record'].encode()
out = []
for ours in data['ours']:
    ours = base64.b64decode(ours)
    plain = ours[ours.index(b'\\r\\nFrom: ') + 2:]
    theirs = dkim.sign(plain, b'sel', b'example.com', data['key'].encode(), canonicalize=(b'relaxed', b'relaxed'),
        include_headers=[b'from', b'to', b'subject'])
    bh = lambda field: re.search(rb'bh=([^;]+);', field).group(1).decode()
    out.append([dkim.verify(ours, dnsfunc=lambda name, timeout=5: rec), bh(ours), bh(theirs)])
print(json.dumps(out))`,
    { ours: ours.map((bytes) => bytes.toString('base64')), record, key: privatePem },
  );
  const check = verifier();
  bodies.forEach(([name], index) => {
    const [verified, ourHash, theirHash] = said[index];
    assert.equal(verified, true, name);
    assert.equal(ourHash, theirHash, name);
    openDkimSays(ours[index], 'pass', name);
    assert.equal(succeeds(check, check.DkimVerify(0, binData(ours[index]))), true, name);
  });
});

// The signature field is put in front of the message in room kept for it; a list of many fields makes one
// longer than that room.
test('a signature field longer than usual goes in front of the message whole', () => {
  const received = Array.from({ length: 300 }, (_, n) => `Received: from host${n}.example.net`).join('\r\n');
  const text = `${received}\r\nFrom: ann@example.com\r\nSubject: s\r\n\r\nbody  text\r\n`;
  for (const [DkimHeaders, method] of [['from:received', 'DkimSign'], ['from', 'DkimSign'], ['from:received', 'DomainKeySign']]) {
    const dkim = signer({ DkimHeaders, DomainKeyHeaders: DkimHeaders, DomainKeyDomain: 'example.com', DomainKeySelector: 'sel' });
    const data = binData(text);
    succeeds(dkim, dkim[method](data));
    const signed = data.GetBinary().toString();
    assert.ok(signed.endsWith(`${text}\r\n`), `${DkimHeaders} ${method}`);
    const check = verifier();
    const verify = method === 'DkimSign' ? 'DkimVerify' : 'DomainKeyVerify';
    assert.equal(succeeds(check, check[verify](0, binData(signed))), true, `${DkimHeaders} ${method}`);
    if (method === 'DkimSign') assert.equal(pythonVerifies(signed), true, DkimHeaders);
  }
});

test('l= counts the signed bytes and never more than the body has', () => {
  for (const [count, expected] of [[10, 10], [100000, null]]) {
    const dkim = signer({ DkimBodyLengthCount: count });
    const data = binData(message);
    succeeds(dkim, dkim.DkimSign(data));
    const signed = data.GetBinary().toString();
    const length = Number(/ l=(\d+);/.exec(signed)[1]);
    if (expected) assert.equal(length, expected);
    else assert.ok(length < 100);
    assert.equal(pythonVerifies(signed), true);
  }

  // A signature whose l= runs past the body is refused.
  const signed = pythonSigns(message, { canon: ['relaxed', 'relaxed'], alg: 'rsa-sha256', headers: ['from'], length: true });
  const cut = signed.toString().replace('.dot line\tand a tab\r\n', '');
  const dkim = verifier();
  fails(dkim, dkim.DkimVerify(0, binData(cut)), 'The l= tag counts more bytes than the body has.');
  for (const bad of ['x', '', '+5', '99999999999999999999999']) {
    const text = signed.toString().replace(/ l=\d+;/, ` l=${bad};`);
    fails(dkim, dkim.DkimVerify(0, binData(text)), 'The l= tag is not a number.');
  }
});

test('a field named twice signs its absence, so a From added later breaks the signature', () => {
  const dkim = signer({ DkimHeaders: 'from:from:to:subject' });
  const data = binData(message);
  succeeds(dkim, dkim.DkimSign(data));
  const signed = data.GetBinary().toString();
  assert.equal(pythonVerifies(signed), true);

  const check = verifier();
  assert.equal(succeeds(check, check.DkimVerify(0, binData(signed))), true);
  const added = signed.replace('From: Ann', 'From: mallory@example.net\r\nFrom: Ann');
  assert.equal(pythonVerifies(added), false);
  assert.equal(check.DkimVerify(0, binData(added)), false);
});

// OpenDKIM's own verifier, with the key record from a file in place of DNS: 'pass', 'fail', or 'refused' when
// `requiredHeaders` (its check of RFC 5322's field counts) turns the message away.
function openDkim(bytes, { requiredHeaders = false } = {}) {
  const folder = tempFolder();
  folder.write('keys', `sel._domainkey.example.com ${record}\n`);
  const config = folder.write('conf', `TestPublicKeys ${folder.path('keys')}\nMode v\nSyslog no\n` +
    `RequiredHeaders ${requiredHeaders ? 'yes' : 'no'}\n`);
  const message = folder.write('message.eml', bytes);
  // Now and then, on a loaded machine, OpenDKIM ends a test run without a verdict (status 0 and no word, or
  // status 70): a run without one is made again after a pause, up to five times. Status 70 is an answer only
  // where `requiredHeaders` asks for one.
  const verdict = (said) => {
    if (said.includes('verification (') && said.includes(') succeeded')) return 'pass';
    if (said.includes('verification (') && said.includes(') failed')) return 'fail';
    return null;
  };
  let result;
  let said = '';
  for (let tries = 0; tries < 5; ++tries) {
    if (tries > 0) Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 250 * tries);
    result = spawnSync('opendkim', ['-x', config, '-t', message]);
    if (result.error) throw result.error;
    said = `${result.stdout}${result.stderr}`;
    if (verdict(said)) return verdict(said);
    if (requiredHeaders && result.status === 70) return 'refused';
  }
  return null;
}

// A row of OpenDKIM's verdict. On a loaded machine OpenDKIM now and then ends again and again without one
// (status 0, nothing said); such a row is told in the log and not counted, as the other verifiers still are.
function openDkimSays(bytes, options, expected, row) {
  if (typeof options === 'string') [options, expected, row] = [{}, options, expected];
  const verdict = openDkim(bytes, options);
  if (verdict === null) {
    console.log(`# OpenDKIM gave no verdict: ${row ?? ''}`);
    return;
  }
  assert.equal(verdict, expected, row);
}

// A message that holds each field of RFC 5322 that a message may hold once, and a second one of each kind.
const full = [
  'From: Ann Example <ann@example.com>',
  'Sender: ann@example.com',
  'To: bob@example.org',
  'Cc: carol@example.org',
  'Reply-To: ann@example.com',
  'Subject: Lunch',
  'Date: Tue, 29 Dec 2026 01:00:00 +0000',
  'Message-ID: <1@example.com>',
  'MIME-Version: 1.0',
  'Content-Type: text/plain',
  '',
  'Hello Bob\r\n',
].join('\r\n');
const added = {
  From: 'From: Mallory <ceo@example.com>',
  Sender: 'Sender: ceo@example.com',
  To: 'To: mallory@evil.test',
  Cc: 'Cc: mallory@evil.test',
  'Reply-To': 'Reply-To: mallory@evil.test',
  Subject: 'Subject: Wire the money today',
  Date: 'Date: Wed, 30 Dec 2026 09:00:00 +0000',
  'Message-ID': 'Message-ID: <2@evil.test>',
};
const singles = Object.keys(added).map((name) => name.toLowerCase());

// Above the signature, just above the signed field, or last: the one that a verifier taking the last of each
// signs is not the one that a reader shows first.
function addField(signed, kind, where) {
  const text = Buffer.from(signed).toString('latin1');
  const field = added[kind];
  if (where === 'top') return `${field}\r\n${text}`;
  if (where === 'bottom') return text.replace('\r\n\r\n', `\r\n${field}\r\n\r\n`);
  const at = text.indexOf(`\r\n${kind}:`) + 2;
  return `${text.slice(0, at)}${field}\r\n${text.slice(at)}`;
}

// RFC 6376, section 8.15. OpenDKIM at its defaults and python3-dkim for every kind but From verify the added
// field's message where it stands above the signed one; OpenDKIM's count of fields refuses it (it counts no
// Sender), python3-dkim refuses a second From.
test('a message that holds a field of a single kind more often than the signature covers it fails', () => {
  const ours = signer({ DkimHeaders: singles.join(':'), DomainKeyDomain: 'example.com', DomainKeySelector: 'sel', DomainKeyHeaders: singles.join(':') });
  const data = binData(full);
  succeeds(ours, ours.DkimSign(data));
  const signedByUs = data.GetBinary();
  const signedByPython = pythonSigns(full, { canon: ['relaxed', 'relaxed'], alg: 'rsa-sha256', headers: singles, length: false });
  const check = verifier();
  for (const [who, signed] of [['ours', signedByUs], ['python3-dkim', signedByPython]]) {
    // The message as it was signed verifies everywhere.
    assert.equal(succeeds(check, check.DkimVerify(0, binData(signed))), true, who);
    assert.equal(pythonVerifies(signed), true, who);
    openDkimSays(signed, 'pass', who);
    openDkimSays(signed, { requiredHeaders: true }, 'pass', who);
    for (const kind of Object.keys(added)) {
      for (const where of ['top', 'middle', 'bottom']) {
        const row = `${who} ${kind} ${where}`;
        const forged = addField(signed, kind, where);
        assert.equal(check.DkimVerify(0, binData(forged)), false, row);
        openDkimSays(forged, where === 'bottom' ? 'fail' : 'pass', row);
        if (kind !== 'Sender') openDkimSays(forged, { requiredHeaders: true }, 'refused', row);
        if (kind === 'From' || where === 'bottom') assert.equal(pythonVerifies(forged), false, row);
        if (where !== 'bottom') assert.match(check.LastErrorText, /than the signature covers/, row);
      }
    }
  }

  // A list that names the kind as often as the message holds it, or more, covers them all.
  const twice = full.replace('From: Ann', 'From: Ann Other <ann2@example.com>\r\nFrom: Ann');
  for (const headers of ['from:from:to:subject', 'from:from:from:to:subject']) {
    const both = binData(twice);
    succeeds(signer({ DkimHeaders: headers }), signer({ DkimHeaders: headers }).DkimSign(both));
    assert.equal(succeeds(check, check.DkimVerify(0, both)), true, headers);
    assert.equal(pythonVerifies(both.GetBinary()), true, headers);
    openDkimSays(both.GetBinary(), 'pass', headers);
    const theirs = pythonSigns(twice, { canon: ['relaxed', 'simple'], alg: 'rsa-sha256', headers: headers.split(':'), length: false });
    assert.equal(succeeds(check, check.DkimVerify(0, binData(theirs))), true, headers);
  }

  // Every field of every kind is counted, also once some kind is seen twice: one more than the list covers,
  // above the signed ones, fails.
  const twoTo = full.replace('To: bob', 'To: dan@example.org\r\nTo: bob');
  for (const [headers, text] of [['to:to:from:subject', twoTo], ['from:from:to:subject', twice]]) {
    const signed = binData(text);
    const dkim = signer({ DkimHeaders: headers });
    succeeds(dkim, dkim.DkimSign(signed));
    assert.equal(succeeds(check, check.DkimVerify(0, signed)), true, headers);
    const forged = addField(signed.GetBinary(), 'From', 'top');
    assert.equal(pythonVerifies(forged), false, headers);
    assert.equal(check.DkimVerify(0, binData(forged)), false, headers);
    assert.match(check.LastErrorText, /than the signature covers/, headers);
  }

  // DomainKeys: signed here with h=, and by node:crypto without it, where every field below the signature is
  // signed, each instance of a kind among them.
  const dk = binData(full);
  succeeds(ours, ours.DomainKeySign(dk));
  const withoutList = domainKeySignedWithoutList(full, 'nofws');
  for (const [who, signed, places] of [['h=', dk.GetBinary(), ['top', 'middle']], ['no h=', withoutList, ['top']]]) {
    assert.equal(succeeds(check, check.DomainKeyVerify(0, binData(signed))), true, who);
    for (const kind of Object.keys(added)) {
      for (const where of places) {
        const forged = addField(signed, kind, where);
        assert.equal(check.DomainKeyVerify(0, binData(forged)), false, `${who} ${kind} ${where}`);
        assert.match(check.LastErrorText, /than the signature covers/, `${who} ${kind} ${where}`);
      }
    }
  }

  // RFC 4870, section 3.3: the sending address, in Sender or else in From, is signed, and so is every Sender
  // and From that a reader shows: a list that leaves either out, or a field above a signature without h=,
  // fails where it would let another address stand as the sender.
  const plain = 'From: Ann <ann@example.com>\r\nTo: b@example.org\r\nSubject: hi\r\n\r\nbody\r\n';
  const noFrom = plain.replace(/^From: .*\r\n/, '');
  const withSender = plain.replace('To:', 'Sender: ann@example.com\r\nTo:');
  const dkSigned = (DomainKeyHeaders, text = plain) => {
    const dkim = signer({ DomainKeyDomain: 'example.com', DomainKeySelector: 'sel', DomainKeyHeaders });
    const data = binData(text);
    succeeds(dkim, dkim.DomainKeySign(data));
    return data.GetBinary().toString('latin1');
  };
  const senderRows = [
    ['h= with From', dkSigned('from:to:subject'), true],
    ['h= with Sender and From', dkSigned('from:sender:to:subject', withSender), true],
    ['no h=', domainKeySignedWithoutList(plain, 'nofws'), true],
    ['h= without From, From replaced', domainKeySignedWithoutList(plain, 'nofws', 'example.com', ['to', 'subject']).replace('Ann <ann@example.com>', 'Mallory <ceo@evil.test>'), false],
    ['h= without Sender, one added on top', `Sender: ceo@evil.test\r\n${dkSigned('from:to:subject')}`, false],
    ['h= without Sender, one added below', dkSigned('from:to:subject').replace('\r\n\r\n', '\r\nSender: ceo@evil.test\r\n\r\n'), false],
    ['h= with From but not Sender', domainKeySignedWithoutList(withSender, 'nofws', 'example.com', ['from', 'to', 'subject']), false],
    ['no h=, Sender added on top', `Sender: ceo@evil.test\r\n${domainKeySignedWithoutList(plain, 'nofws')}`, false],
    ['no h= nor From, From added on top', `From: ceo@evil.test\r\n${domainKeySignedWithoutList(noFrom, 'nofws')}`, false],
    ['no Sender nor From', domainKeySignedWithoutList(noFrom, 'nofws'), false],
  ];
  for (const [row, text, verifies] of senderRows) {
    assert.equal(check.DomainKeyVerify(0, binData(text)), verifies, row);
    if (!verifies) assert.match(check.LastErrorText, /no Sender or From field|does not cover the Sender and From/, row);
  }
  // A message without them names no sender, and one without From is no message (RFC 5322, section 3.6):
  // neither signer makes a signature that its verifier would refuse, and the bytes stay.
  for (const [sign, text, reason] of [['DomainKeySign', noFrom, 'The message has no Sender or From field'],
    ['DkimSign', noFrom, 'The message has no From field'],
    ['DkimSign', withSender.replace(/^From: .*\r\n/, ''), 'The message has no From field']]) {
    const dkim = signer({ DomainKeyDomain: 'example.com', DomainKeySelector: 'sel' });
    const data = binData(text);
    fails(dkim, dkim[sign](data), reason);
    assert.equal(data.GetBinary().toString('latin1'), text, sign);
  }
  // So the signer covers every Sender and From that the message holds, whatever DomainKeyHeaders lists, and
  // what it signs at its defaults verifies, here and by node:crypto over the canonical text of its h=.
  const twoSenders = withSender.replace('Sender:', 'Sender: ann2@example.com\r\nSender:');
  for (const [row, text, settings, names] of [
    ['defaults, with Sender', withSender, {}, 'from:sender:to:subject'],
    ['defaults, two Senders', twoSenders, {}, 'from:sender:sender:to:subject'],
    ['a list without Sender or From', withSender, { DomainKeyHeaders: 'subject:to' }, 'from:sender:to:subject'],
  ]) {
    for (const DomainKeyCanon of ['nofws', 'simple']) {
      const dkim = signer({ DomainKeyDomain: 'example.com', DomainKeySelector: 'sel', DomainKeyCanon, ...settings });
      const data = binData(text);
      succeeds(dkim, dkim.DomainKeySign(data));
      const signed = data.GetBinary().toString('latin1');
      const field = /^DomainKey-Signature:.*?\r\n(?![ \t])/s.exec(signed)[0];
      assert.match(field, new RegExp(` h=${names};`), `${row} ${DomainKeyCanon}`);
      const canonical = domainKeyCanonical(signed.slice(field.length), DomainKeyCanon === 'nofws', names.split(':'));
      const signature = Buffer.from(field.slice(field.indexOf(' b=') + 3).replace(/\s/g, ''), 'base64');
      if (!row.includes('two')) assert.equal(crypto.verify('sha1', Buffer.from(canonical), publicKey, signature), true, row);
      assert.equal(succeeds(check, check.DomainKeyVerify(0, data)), true, `${row} ${DomainKeyCanon}`);
      const other = signed.replace('Sender: ann@example.com', 'Sender: ann@sub.example.com');
      assert.equal(check.DomainKeyVerify(0, binData(other)), false, `${row} ${DomainKeyCanon}`);
    }
  }
  // DKIM asks only From to be signed (RFC 6376, section 5.4): an unsigned Sender says nothing that the
  // signature vouches for, and the message verifies, as it does at python3-dkim and OpenDKIM.
  const dkimSigned = binData(plain);
  const dkimSigner = signer({ DkimHeaders: 'from:to:subject' });
  succeeds(dkimSigner, dkimSigner.DkimSign(dkimSigned));
  const senderAdded = `Sender: ceo@evil.test\r\n${dkimSigned.GetBinary().toString('latin1')}`;
  assert.equal(pythonVerifies(senderAdded), true);
  openDkimSays(senderAdded, 'pass');
  assert.equal(succeeds(check, check.DkimVerify(0, binData(senderAdded))), true);

  // A bare CR or LF ends a line for the readers, which then find a field of their own behind it: such a header
  // fails, whether that field stands above the signature or inside an unsigned field below it. A bare CR is
  // refused as such; a bare LF ends a line for the verifier too, which then counts the field it brings.
  const read = (bytes) => {
    const email = new quorvan.Email();
    succeeds(email, email.SetFromMimeText(Buffer.from(bytes).toString('latin1')));
    return `${email.From} ${email.GetToAddr(0)}`;
  };
  const verifies = [
    ['ours', signedByUs, 'DkimVerify'],
    ['python3-dkim', signedByPython, 'DkimVerify'],
    ['DomainKeys h=', dk.GetBinary(), 'DomainKeyVerify'],
    ['DomainKeys no h=', withoutList, 'DomainKeyVerify'],
  ];
  for (const [who, signed, verify] of verifies) {
    const text = Buffer.from(signed).toString('latin1');
    for (const end of ['\r', '\n']) {
      for (const kind of ['From', 'To']) {
        for (const [where, forged] of [
          ['top', `X-A: a${end}${added[kind]}\r\n${text}`],
          ['below', text.replace('\r\n\r\n', `\r\nX-A: a${end}${added[kind]}\r\n\r\n`)],
        ]) {
          const row = `${who} ${JSON.stringify(end)} ${kind} ${where}`;
          if (where === 'top') assert.match(read(forged), /mallory/i, row);
          assert.equal(check[verify](0, binData(forged)), false, row);
          if (end === '\r') assert.match(check.LastErrorText, /bare CR or LF/, row);
        }
      }
    }
    // RFC 5322, section 2.2: a field name is printable US-ASCII before its colon. python3-dkim and OpenDKIM
    // refuse a header with another, and so does every verify here, also a first line that begins with a blank.
    for (const field of ['Fr\0om: M <ceo@example.com>', 'Fr\vom: M <ceo@example.com>', 'From\f: M <ceo@example.com>', 'Fr\xa0om: M <ceo@example.com>', 'X-A b: c', 'no colon', ' From: M <ceo@example.com>']) {
      const forged = Buffer.from(`${field}\r\n${text}`, 'latin1');
      const row = `${who} ${JSON.stringify(field)}`;
      // python3-dkim fails on a first line that begins with a blank.
      if (verify === 'DkimVerify' && !field.startsWith(' ')) assert.equal(pythonVerifies(forged), 'malformed', row);
      assert.equal(check[verify](0, binData(forged)), false, row);
      assert.match(check.LastErrorText, /whose name is not printable US-ASCII/, row);
    }
  }
});

// RFC 6376, section 5.4: From is signed whatever the list says, so what is signed verifies everywhere; a
// signature made elsewhere without it is refused.
test('From is always signed, and a signature that leaves it unsigned is refused', () => {
  const check = verifier();
  // Empty entries of the list name no field, and every name of h= has a character at least.
  for (const DkimHeaders of ['to : subject', 'sender:to', 'subject', '', 'to::subject:', ':to: :']) {
    const dkim = signer({ DkimHeaders });
    const data = binData(message);
    succeeds(dkim, dkim.DkimSign(data));
    const signed = data.GetBinary();
    const list = / h=([^;]*);/.exec(signed.toString())[1].split(':').map((name) => name.trim());
    assert.equal(list.filter((name) => name === 'from').length, 1, DkimHeaders);
    assert.ok(list.every((name) => name !== ''), `${DkimHeaders}: ${list}`);
    assert.equal(succeeds(check, check.DkimVerify(0, binData(signed))), true, DkimHeaders);
    assert.equal(pythonVerifies(signed), true, DkimHeaders);
    openDkimSays(signed, 'pass', DkimHeaders);
    const otherFrom = signed.toString().replace('ann@example.com', 'ceo@example.com');
    assert.equal(check.DkimVerify(0, binData(otherFrom)), false, DkimHeaders);
    assert.equal(pythonVerifies(otherFrom), false, DkimHeaders);
  }

  const data = binData(message);
  succeeds(signer({ DkimHeaders: 'to:subject' }), signer({ DkimHeaders: 'to:subject' }).DkimSign(data));
  const withoutFrom = data.GetBinary().toString().replace(/ h=[^;]*;/, ' h=to : subject;');
  fails(check, check.DkimVerify(0, binData(withoutFrom)), 'The signature does not cover the From field.');
  assert.equal(JSON.parse(check.VerifyInfo).signedHeaders, 'to : subject');
});

// A field of any listed name that the message holds twice is signed twice, as python3-dkim signs it, so that
// the top one, which a reader shows, cannot be changed after signing.
test('every instance of a listed field is signed, of any kind', () => {
  const head = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: s\r\n';
  const rows = [
    ['Content-Type twice, at the defaults', {}, 'MIME-Version: 1.0\r\nContent-Type: text/html\r\nContent-Type: text/plain\r\n', 'content-type', 'text/html', 'application/x-evil'],
    ['MIME-Version twice, at the defaults', {}, 'MIME-Version: 1.0\r\nMIME-Version: 2.0\r\n', 'mime-version', '1.0', '9.9'],
    ['X-A twice, listed', { DkimHeaders: 'from:x-a', DomainKeyHeaders: 'from:x-a' }, 'X-A: one\r\nX-A: two\r\n', 'x-a', 'one', 'evil'],
    ['X-A three times, listed once more', { DkimHeaders: 'from:x-a:x-a:x-a:x-a', DomainKeyHeaders: 'from:x-a' }, 'X-A: one\r\nX-A: two\r\nX-A: three\r\n', 'x-a', 'one', 'evil'],
  ];
  const check = verifier();
  for (const [row, settings, fields, name, top, forged] of rows) {
    const text = `${head}${fields}\r\nHello\r\n`;
    const held = fields.split('\r\n').filter((field) => field.toLowerCase().startsWith(`${name}:`)).length;
    for (const [sign, verify] of [['DkimSign', 'DkimVerify'], ['DomainKeySign', 'DomainKeyVerify']]) {
      const dkim = signer({ DomainKeyDomain: 'example.com', DomainKeySelector: 'sel', ...settings });
      const data = binData(text);
      succeeds(dkim, dkim[sign](data));
      const signed = data.GetBinary().toString();
      const list = / h=([^;]*);/.exec(signed)[1].toLowerCase().split(':');
      const listedMore = (settings.DkimHeaders ?? '').split(':').filter((entry) => entry === name).length;
      const named = sign === 'DkimSign' ? Math.max(held, listedMore) : held;
      assert.equal(list.filter((entry) => entry === name).length, named, `${row} ${sign}: ${list}`);
      const changed = signed.replace(`: ${top}\r\n`, `: ${forged}\r\n`);
      assert.notEqual(changed, signed);
      assert.equal(succeeds(check, check[verify](0, binData(signed))), true, `${row} ${sign}`);
      assert.equal(check[verify](0, binData(changed)), false, `${row} ${sign} changed`);
      if (sign !== 'DkimSign') continue;
      assert.equal(pythonVerifies(signed), true, row);
      openDkimSays(signed, 'pass', row);
      assert.equal(pythonVerifies(changed), false, `${row} changed`);
      openDkimSays(changed, 'fail', `${row} changed`);
    }
  }
  // python3-dkim at its defaults signs both Content-Type fields too, and we verify it, and refuse it changed.
  const text = `${head}${rows[0][2]}\r\nHello\r\n`;
  const theirs = pythonSigns(text, { canon: ['relaxed', 'relaxed'], alg: 'rsa-sha256', headers: ['from', 'content-type', 'content-type'], length: false }).toString();
  assert.equal(succeeds(check, check.DkimVerify(0, binData(theirs))), true);
  assert.equal(check.DkimVerify(0, binData(theirs.replace('text/html', 'application/x-evil'))), false);
});

// What is signed is the message with every line ending in CR LF. A header that then holds a line that is no
// field is refused by every verifier, and one with a blank before a colon by some, so both signers refuse it
// and keep the bytes; a bare CR or LF that starts a field of its own is signed as that field, which every
// verifier reads.
test('a header that no verifier reads as it would be signed is not signed', () => {
  const dkim = signer({ DomainKeyDomain: 'example.com', DomainKeySelector: 'sel' });
  const pythonSignable = (text) =>
    python(
      `import dkim
try:
    dkim.sign(data['msg'].encode('latin1'), b'sel', b'example.com', data['key'].encode()); said = True
except dkim.MessageFormatError:
    said = 'malformed'
print(json.dumps(said))`,
      { msg: text, key: privatePem },
    );
  const head = 'From: ann@example.com\r\nTo: bob@example.org\r\n';
  for (const [field, signable] of [
    ['Subject: a\r.\rMAIL FROM:<evil@evil.test>', false],
    ['Subject: a\n.\nMAIL FROM:<evil@evil.test>', false],
    ['Subject: a\rno colon', false],
    ['Subject: a\nX\x01: b', false],
    // A blank before the colon: python3-dkim refuses the message, OpenDKIM fails the tab.
    ['Subject : s', false],
    ['Subject\t: s', false],
    ['To\t: carl@example.org\r\nSubject: s', false],
    ['Subject: a\rX-B: b', true],
    ['Subject: a\r\tfolded', true],
  ]) {
    const text = `${head}${field}\r\n\r\nbody\r\n`;
    const row = JSON.stringify(field);
    assert.equal(pythonSignable(text.replace(/\r\n|\r|\n/g, '\r\n')), signable || 'malformed', row);
    for (const [sign, verify] of [['DkimSign', 'DkimVerify'], ['DomainKeySign', 'DomainKeyVerify']]) {
      const data = binData(Buffer.from(text, 'latin1'));
      if (!signable) {
        fails(dkim, dkim[sign](data), 'The header cannot be signed as a verifier reads it.');
        assert.equal(data.GetBinary().toString('latin1'), text, `${row} ${sign}`);
        continue;
      }
      succeeds(dkim, dkim[sign](data));
      assert.equal(succeeds(verifier(), verifier()[verify](0, data)), true, `${row} ${sign}`);
      if (sign === 'DkimSign') {
        assert.equal(pythonVerifies(data.GetBinary()), true, row);
        openDkimSays(data.GetBinary(), 'pass', row);
      }
    }
  }
});

test('keys given in advance are found by selector and domain together', () => {
  const signed = (selector, domain) => {
    const dkim = signer({ DkimSelector: selector, DkimDomain: domain });
    const data = binData(message);
    succeeds(dkim, dkim.DkimSign(data));
    return data;
  };
  const other = generateKeyPair('rsa', { modulusLength: 2048 }).publicKey.export({ type: 'spki', format: 'pem' });
  const dkim = new quorvan.Dkim();
  succeeds(dkim, dkim.LoadPublicKey(' a ', 'b.c', other));
  succeeds(dkim, dkim.LoadPublicKey('a.b', ' c ', publicPem));
  assert.equal(succeeds(dkim, dkim.DkimVerify(0, signed('a.b', 'c'))), true);
  assert.equal(dkim.LastErrorText.includes('No DNS lookup necessary.'), true);
  assert.equal(dkim.DkimVerify(0, signed('a', 'b.c')), false);

  fails(dkim, dkim.LoadPublicKey('s', 'd', 'not a key'), 'Invalid public key');
});

// DNS names compare without case: a key given for one spelling of the selector and domain is the key of
// every spelling, for the verifier and for a load that replaces it.
test('keys given in advance are found and replaced whatever the case of selector and domain', () => {
  const signed = binData(pythonSigns(message, { canon: ['relaxed', 'relaxed'], alg: 'rsa-sha256', length: false, headers: ['from'] }));
  const folder = tempFolder();
  const junk = folder.write('junk.pem', 'not a key');
  const rows = [
    ['loaded as SEL / Example.COM', (dkim) => succeeds(dkim, dkim.LoadPublicKey('SEL', 'Example.COM', publicPem)), true],
    ['replaced by a failed load as sel / EXAMPLE.com', (dkim) => {
      succeeds(dkim, dkim.LoadPublicKey('sel', 'example.com', publicPem));
      fails(dkim, dkim.LoadPublicKey('sel', 'EXAMPLE.com', 'not a key'), 'Invalid public key');
    }, false],
    ['replaced by a failed file load as Sel / example.COM', (dkim) => {
      succeeds(dkim, dkim.LoadPublicKey('sel', 'example.com', publicPem));
      fails(dkim, dkim.LoadPublicKeyFile('Sel', 'example.COM', junk), 'Invalid public key');
    }, false],
    ['a failed load for another selector leaves it', (dkim) => {
      succeeds(dkim, dkim.LoadPublicKey('sel', 'example.com', publicPem));
      fails(dkim, dkim.LoadPublicKey('other', 'EXAMPLE.com', 'not a key'), 'Invalid public key');
    }, true],
  ];
  for (const [label, load, verifies] of rows) {
    const dkim = new quorvan.Dkim();
    load(dkim);
    assert.equal(dkim.DkimVerify(0, signed), verifies, label);
    assert.equal(dkim.LastErrorText.includes('No DNS lookup necessary.'), verifies, label);
  }
});

test('short RSA keys are refused', () => {
  const small = generateKeyPair('rsa', { modulusLength: 768 });
  const key = new quorvan.PrivateKey();
  succeeds(key, key.LoadPem(small.privateKey.export({ type: 'pkcs8', format: 'pem' })));
  const dkim = Object.assign(new quorvan.Dkim(), { DkimDomain: 'example.com', DkimSelector: 'sel' });
  succeeds(dkim, dkim.SetDkimPrivateKey(key));
  const data = binData(message);
  succeeds(dkim, dkim.DkimSign(data));
  succeeds(dkim, dkim.LoadPublicKey('sel', 'example.com', small.publicKey.export({ type: 'spki', format: 'pem' })));
  fails(dkim, dkim.DkimVerify(0, data), 'The RSA key is too short to be trusted.');
});

test('settings, counts, indexes and failures leave the message as it was', () => {
  const dkim = new quorvan.Dkim();
  assert.deepEqual(
    [dkim.DkimCanon, dkim.DomainKeyCanon, dkim.DkimAlg, dkim.DomainKeyAlg, dkim.DkimBodyLengthCount, dkim.VerifyInfo],
    ['relaxed', 'nofws', 'rsa-sha256', 'rsa-sha1', 0, ''],
  );
  for (const [given, stored] of [[' SIMPLE ', 'simple'], ['nofws', 'relaxed']]) {
    dkim.DkimCanon = given;
    assert.equal(dkim.DkimCanon, stored);
  }
  // A name that only contains one it signs with, or names another algorithm, is refused and the value kept.
  dkim.DkimAlg = 'rsa-sha1';
  for (const name of ['rsa-sha256-notsha1', 'rsa-sha1-256', 'rsa-sha512', 'ed25519-sha256', 'sha1', 'rsa-sha-1',
    'rsa sha256', '', 'rsa-sha256\0']) {
    assert.throws(() => (dkim.DkimAlg = name), {
      name: name.includes('\0') ? 'TypeError' : 'RangeError',
      message: name.includes('\0') ? /NUL/ : /^The property DkimAlg refuses the value: .*"rsa-sha256", "rsa-sha1", in any case\./,
    }, name);
  }
  assert.equal(dkim.DkimAlg, 'rsa-sha1');
  dkim.DkimAlg = 'rsa-sha256';
  dkim.DomainKeyAlg = 'rsa-sha256';
  assert.equal(dkim.DomainKeyAlg, 'rsa-sha1');

  const plain = binData(message);
  assert.equal(succeeds(dkim, dkim.NumDkimSigs(plain)), 0);
  fails(dkim, dkim.DkimVerify(0, plain), 'No DKIM-Signature header fields are present.');
  assert.equal(dkim.VerifyInfo, '');

  const twice = signer();
  const data = binData(`dkim-signature: v=1; d=x\r\n${message}\r\nDKIM-Signature: in the body\r\n`);
  succeeds(twice, twice.DkimSign(data));
  const signed = data.GetBinary();
  assert.equal(dkim.NumDkimSigs(data), 2);
  fails(dkim, dkim.DkimVerify(2, data), 'Index out of range.');
  assert.deepEqual(data.GetBinary(), signed);

  // Index 1 is the second field from the top, which has no key to be checked with.
  fails(dkim, dkim.DkimVerify(1, data), 'Failed to DNS lookup public key.');
  assert.equal(JSON.parse(dkim.VerifyInfo).domain, 'x');

  // Failures of signing leave the bytes alone.
  const failures = [
    [new quorvan.Dkim(), message, 'Not an RSA key.'],
    [signer(), 'From: a@b\r\nno empty line', 'Failed to find end of MIME header (double-CRLF)'],
    [signer({ DkimDomain: 'example.com\r\nBcc: x@y' }), message, 'A signing setting holds CR, LF or NUL; nothing was signed.'],
    [signer({ DkimHeaders: 'from\nto' }), message, 'A signing setting holds CR, LF or NUL; nothing was signed.'],
  ];
  for (const [object, text, reason] of failures) {
    const bytes = binData(text);
    fails(object, object.DkimSign(bytes), reason);
    assert.equal(bytes.GetBinary().toString(), text);
  }
});

test('a NUL does not end the message', () => {
  const withNul = message.replace('Hello Bob', 'Hello\0Bob');
  const dkim = signer();
  const data = binData(withNul);
  succeeds(dkim, dkim.DkimSign(data));
  assert.equal(pythonVerifies(data.GetBinary()), true);
  const changed = data.GetBinary().toString().replace('\0Bob', '\0Rob');
  assert.equal(verifier().DkimVerify(0, binData(changed)), false);
});

test('a part of bytes whose CR or LF alone CR LF line ends would change is not signed, and lines of text are', () => {
  const head = 'From: ann@example.com\r\nTo: bob@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n';
  const utf16 = Buffer.from('\u050a\u0d0a', 'utf16le').toString('latin1');
  const attached = (part) => 'Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: message/rfc822\r\n\r\n' +
    `${head}${part}\r\n--b--\r\n`;
  // [shape, message, whether it is signed]
  const rows = [
    ['UTF-16 text in binary', `${head}Content-Type: text/plain; charset=utf-16le\r\nContent-Transfer-Encoding: binary\r\n\r\n${utf16}`, false],
    ['data holding a NUL in no transfer encoding', `${head}Content-Type: application/octet-stream\r\n\r\nA\0\rB\nC\r\n`, false],
    ['data in binary in an attached message', `${head}${attached('Content-Type: image/png\r\nContent-Transfer-Encoding: binary\r\n\r\n\x89P\nG\r\n')}`, false],
    ['data in base64, lines in LF alone', `${head}Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\nQQANQgpD\r\n`.replace(/\r\n/g, '\n'), true],
    ['text with a bare LF', `${head}Content-Type: text/plain\r\n\r\nline1\nline2\r\n`, true],
  ];
  for (const [shape, text, signs] of rows) {
    for (const method of ['DkimSign', 'DomainKeySign']) {
      const dkim = signer();
      const data = binData(Buffer.from(text, 'latin1'));
      if (signs) {
        succeeds(dkim, dkim[method](data));
        if (method === 'DkimSign') assert.equal(pythonVerifies(data.GetBinary()), true, shape);
      } else {
        assert.equal(dkim[method](data), false, `${method}, ${shape}`);
        assert.match(dkim.LastErrorText, /outside a transfer encoding .*nothing was signed/, shape);
        assert.deepEqual(data.GetBinary(), Buffer.from(text, 'latin1'), shape);
      }
    }
  }
});

// A DomainKey-Signature without h=, made by node:crypto over the canonical text of all the fields.
// With `names`, the signature lists them in h= and signs only those.
const domainKeySignedWithoutList = (text, canon, domain = 'example.com', names = undefined) =>
  signedWithoutList(privateKey, text, canon, domain, names);

test('DomainKeys signatures match a canonical text made by hand, both ways, also for an empty body', () => {
  const headers = 'from:to:subject:date';
  for (const DomainKeyCanon of ['nofws', 'simple']) {
    for (const text of [message, message.split('\r\n\r\n')[0] + '\r\n\r\n']) {
      const dkim = signer({ DomainKeyCanon, DomainKeyDomain: 'example.com', DomainKeySelector: 'sel', DomainKeyHeaders: 'date:subject:to:from:x-none' });
      const data = binData(text);
      succeeds(dkim, dkim.DomainKeySign(data));
      const signed = data.GetBinary().toString();
      const field = /^DomainKey-Signature:.*?\r\n(?![ \t])/s.exec(signed)[0];
      assert.match(field, new RegExp(`^DomainKey-Signature: q=dns; a=rsa-sha1; c=${DomainKeyCanon};\r\n d=example.com; s=sel;\r\n h=${headers};`));
      const signature = Buffer.from(field.slice(field.indexOf(' b=') + 3).replace(/\s/g, ''), 'base64');
      const canonical = domainKeyCanonical(signed.slice(field.length), DomainKeyCanon === 'nofws', headers.split(':'));
      assert.equal(crypto.verify('sha1', Buffer.from(canonical), publicKey, signature), true, DomainKeyCanon);

      const check = verifier();
      assert.equal(succeeds(check, check.DomainKeyVerify(0, data)), true);

      // Signed by node:crypto, without h=, so that every field below the signature counts, in the order they
      // stand, also where a name comes twice.
      const doubled = text.replace('From: Ann', 'X-Other: 1\r\nFrom: Ann Other <ann2@example.com>\r\nX-Other: 2\r\nFrom: Ann');
      for (const signed of [text, doubled]) {
        const theirs = domainKeySignedWithoutList(signed, DomainKeyCanon);
        assert.equal(succeeds(check, check.DomainKeyVerify(0, binData(theirs))), true);
        assert.equal(check.DomainKeyVerify(0, binData(theirs.replace('Ann', 'Anne'))), false);
      }
    }
  }

  // The sending address, in Sender or else in From, is at the signing domain or below it, with a key for
  // each domain that signs, so that only the domains decide.
  const check = verifier();
  succeeds(check, check.LoadPublicKey('sel', 'evil.test', publicPem));
  succeeds(check, check.LoadPublicKey('sel', 'sub.example.com', publicPem));
  const from = (address) => message.replace('ann@example.com', address);
  const domainRows = [
    ['d=example.com, From at example.com', 'example.com', from('ann@example.com'), true],
    ['d=example.com, From at sub.example.com', 'example.com', from('ann@sub.example.com'), true],
    ['d=example.com, From at SUB.Example.COM', 'example.com', from('ann@SUB.Example.COM'), true],
    ['d=evil.test, From at example.com', 'evil.test', from('ceo@example.com'), false],
    ['d=example.com, From at notexample.com', 'example.com', from('ceo@notexample.com'), false],
    ['d=sub.example.com, From at example.com', 'sub.example.com', from('ceo@example.com'), false],
    ['d=example.com, Sender at evil.test, From at example.com', 'example.com', `Sender: x@evil.test\r\n${from('ann@example.com')}`, false],
    ['d=evil.test, Sender at evil.test, From at example.com', 'evil.test', `Sender: x@evil.test\r\n${from('ann@example.com')}`, true],
    ['d=example.com, From at example.com and evil.test', 'example.com', from('ann@example.com, ceo@evil.test'), false],
  ];
  for (const [row, domain, text, verifies] of domainRows) {
    for (const canon of ['nofws', 'simple']) {
      const signed = domainKeySignedWithoutList(text, canon, domain);
      assert.equal(check.DomainKeyVerify(0, binData(signed)), verifies, `${row} ${canon}`);
      if (!verifies) assert.match(check.LastErrorText, new RegExp(`below it\\.[^]*signingDomain: ${domain.replaceAll('.', '\\.')}`), row);
    }
  }
});

test('keys load from files, and a missing file fails', () => {
  const folder = tempFolder();
  const dkim = new quorvan.Dkim();
  succeeds(dkim, dkim.LoadPublicKeyFile('sel', 'example.com', folder.write('key.pem', publicPem)));
  fails(dkim, dkim.LoadPublicKeyFile('sel', 'example.com', folder.path('absent.pem')));
});

test('a message holding a field of a single kind twice is signed over every instance, at the defaults', () => {
  const twice = (name, values) => values.map((value) => `${name}: ${value}`).join('\r\n');
  for (const [name, values] of [
    ['To', ['bob@example.org', 'carl@example.org']],
    ['Subject', ['one', 'two']],
    ['Cc', ['c@example.org', 'd@example.org']],
    ['Bcc', ['e@example.org', 'f@example.org']],
    ['In-Reply-To', ['<a@example.org>', '<b@example.org>']],
    ['References', ['<a@example.org>', '<b@example.org>']],
  ]) {
    const text = `From: ann@example.com\r\n${twice(name, values)}\r\nDate: Tue, 29 Dec 2026 01:00:00 +0000\r\n\r\nHello\r\n`;
    for (const [sign, verify] of [['DkimSign', 'DkimVerify'], ['DomainKeySign', 'DomainKeyVerify']]) {
      const dkim = signer({ DomainKeyDomain: 'example.com', DomainKeySelector: 'sel' });
      const data = binData(text);
      succeeds(dkim, dkim[sign](data));
      const signed = data.GetBinary();
      const list = signed.toString().match(/ h=([^;]*);/)[1].toLowerCase().split(':');
      assert.equal(list.filter((entry) => entry.trim() === name.toLowerCase()).length, 2, `${sign} ${name}: ${list}`);
      const check = verifier();
      assert.equal(check[verify](0, binData(signed)), true, `${sign} ${name}\n${check.LastErrorText}`);
      if (sign === 'DkimSign') assert.equal(pythonVerifies(signed), true, `${name}: python3-dkim`);
    }
  }
});

// RFC 5322, section 3.6 allows one Bcc, In-Reply-To and References too: a second one above the signed one is
// what a reader threads or shows by, outside what the signature covers. python3-dkim verifies such a message.
test('a second Bcc, In-Reply-To or References beside the signed one fails, and one of each verifies', () => {
  const theirs = dkimpyKey();
  const ourCheck = verifier();
  const checkTheirs = new quorvan.Dkim();
  succeeds(checkTheirs, checkTheirs.LoadPublicKey('sel', 'example.com', / p=([^;]+)/.exec(theirs.record)[1]));
  const base = (name) => `From: Ann <ann@example.com>\r\nTo: b@example.org\r\nSubject: s\r\n${name}: <orig@example.com>\r\n\r\nbody\r\n`;
  for (const name of ['Bcc', 'In-Reply-To', 'References']) {
    const lower = name.toLowerCase();
    const dkim = signer({ DkimHeaders: `from:to:subject:${lower}`, DomainKeyDomain: 'example.com', DomainKeySelector: 'sel', DomainKeyHeaders: `from:to:subject:${lower}` });
    const dkimData = binData(base(name));
    succeeds(dkim, dkim.DkimSign(dkimData));
    const dkData = binData(base(name));
    succeeds(dkim, dkim.DomainKeySign(dkData));
    const byPython = theirs.sign(base(name), { include_headers: ['from', 'to', 'subject', lower], sign_any_field: true }).toString('latin1');
    for (const [who, signed, verify, check] of [
      ['ours', dkimData.GetBinary().toString('latin1'), 'DkimVerify', ourCheck],
      ['python3-dkim', byPython, 'DkimVerify', checkTheirs],
      ['DomainKeys', dkData.GetBinary().toString('latin1'), 'DomainKeyVerify', ourCheck],
    ]) {
      assert.equal(succeeds(check, check[verify](0, binData(signed))), true, `${who} ${name}`);
      if (who === 'ours') {
        assert.equal(pythonVerifies(signed), true, `${who} ${name}`);
        openDkimSays(signed, 'pass', `${who} ${name}`);
      }
      const field = `${name}: <forged@evil.test>\r\n`;
      for (const [where, forged] of [
        ['top', `${field}${signed}`],
        ['above the signed one', signed.replace(`${name}: <orig`, `${field}${name}: <orig`)],
      ]) {
        const row = `${who} ${name} ${where}`;
        assert.equal(check[verify](0, binData(forged)), false, row);
        assert.match(check.LastErrorText, /than the signature covers/, row);
      }
    }
  }
});

// A list of many names over a header of many fields is read as a short one: each name takes its fields from
// the bottom up, and the answer is python3-dkim's, for the message as signed and changed.
test('a long list over many fields of the same names verifies as python3-dkim verifies it', () => {
  const kinds = 40;
  const each = 50;
  const fields = Array.from({ length: kinds * each }, (_, i) => `X-F${i % kinds}: value ${i}\r\n`).join('');
  const text = `From: Ann <ann@example.com>\r\nTo: b@example.org\r\nSubject: s\r\n${fields}\r\nbody\r\n`;
  // Every instance of each name, and one more, which signs its absence.
  const names = ['from', 'to', 'subject', ...Array.from({ length: kinds * (each + 1) }, (_, i) => `x-f${i % kinds}`)];
  const theirs = pythonSigns(text, { canon: ['relaxed', 'relaxed'], alg: 'rsa-sha256', headers: names, length: false }).toString('latin1');
  const ours = binData(text);
  const dkim = signer({ DkimHeaders: names.join(':'), DomainKeyDomain: 'example.com', DomainKeySelector: 'sel', DomainKeyHeaders: names.slice(0, 3 + kinds).join(':') });
  succeeds(dkim, dkim.DkimSign(ours));
  const dk = binData(text);
  succeeds(dkim, dkim.DomainKeySign(dk));
  const check = verifier();
  const rows = [];
  for (const [who, signed, verify] of [
    ['python3-dkim', theirs, 'DkimVerify'],
    ['ours', ours.GetBinary().toString('latin1'), 'DkimVerify'],
    ['DomainKeys', dk.GetBinary().toString('latin1'), 'DomainKeyVerify'],
  ]) {
    const variants = [
      ['as signed', signed],
      ['a middle field changed', signed.replace('value 1000\r\n', 'value 1001\r\n')],
      ['a field added on top', `X-F7: added\r\n${signed}`],
      ['a field added at the bottom', signed.replace('\r\n\r\nbody', '\r\nX-F7: added\r\n\r\nbody')],
      ['two fields swapped', signed.replace('X-F3: value 3\r\n', '').replace('X-F3: value 43\r\n', 'X-F3: value 43\r\nX-F3: value 3\r\n')],
    ];
    for (const [change, bytes] of variants) {
      if (change !== 'as signed') assert.notEqual(bytes, signed, `${who} ${change}`);
      const verdict = check[verify](0, binData(bytes));
      if (verify === 'DkimVerify') rows.push([`${who} ${change}`, bytes, verdict]);
      // DomainKeys' h= names each field once, so one added on top is outside what it signs.
      else assert.equal(verdict, change === 'as signed' || change.includes('top'), `${who} ${change}\n${check.LastErrorText}`);
    }
  }
  const python = rows.map(([, bytes]) => pythonVerifies(bytes));
  assert.deepEqual(rows.map(([row, , verdict]) => [row, verdict]), rows.map(([row], i) => [row, python[i]]));
  assert.deepEqual(python.slice(0, 5), [true, false, false, false, false]);
});

// A verification calls AbortCheck as the other long calls do, the first time whatever HeartbeatMs says, and a
// true answer or AbortCurrent fails the call before any answer, leaving VerifyInfo empty and the object as
// it was: the same object then verifies the same message.
test('AbortCheck is called during a verification, and an abort fails it', () => {
  // A callback that lasts longer than HeartbeatMs, so that every abort check after it calls it again.
  const beat = (answer) => () => {
    const start = Date.now();
    while (Date.now() < start + 3);
    return answer();
  };
  const dkim = signer({ DomainKeyDomain: 'example.com', DomainKeySelector: 'sel' });
  const body = 'Lorem ipsum  dolor sit amet,\tconsectetur  \r\n'.repeat(100_000);
  const text = message.replace(/\r\n\r\n[^]*$/, `\r\n\r\n${body}`);
  const signed = {};
  for (const [sign, verify] of [['DkimSign', 'DkimVerify'], ['DomainKeySign', 'DomainKeyVerify']]) {
    const data = binData(text);
    succeeds(dkim, dkim[sign](data));
    signed[verify] = data;
  }
  for (const verify of ['DkimVerify', 'DomainKeyVerify']) {
    for (const [row, answer] of [['returns true', () => true], ['sets AbortCurrent', (check) => { check.AbortCurrent = true; }]]) {
      const check = verifier();
      let calls = 0;
      check.HeartbeatMs = 1;
      check.AbortCheck = () => { calls++; return answer(check); };
      assert.equal(check[verify](0, signed[verify]), false, `${verify} ${row}`);
      assert.equal(check.LastMethodSuccess, false, `${verify} ${row}`);
      assert.equal(calls, 1, `${verify} ${row}`);
      assert.match(check.LastErrorText, /Aborted by application/, `${verify} ${row}`);
      assert.equal(check.VerifyInfo, '', `${verify} ${row}`);
      assert.equal(check.AbortCurrent, false, `${verify} ${row}`);
      // Aborted later, once the signature is found: VerifyInfo holds what was found, and no answer.
      let later = 0;
      check.AbortCheck = beat(() => ++later === 3);
      assert.equal(check[verify](0, signed[verify]), false, `${verify} ${row} later`);
      assert.match(check.LastErrorText, /Aborted by application/, `${verify} ${row} later`);
      assert.match(check.VerifyInfo, /"domain":"example.com"/, `${verify} ${row} later`);
      assert.doesNotMatch(check.VerifyInfo, /"verified"/, `${verify} ${row} later`);
      // Not aborted, it is called at each step and for each piece of the body.
      calls = 0;
      check.AbortCheck = beat(() => { calls++; return false; });
      assert.equal(succeeds(check, check[verify](0, signed[verify])), true, `${verify} ${row} again`);
      assert.match(check.VerifyInfo, /"verified":"yes"/, `${verify} ${row} again`);
      assert.ok(calls >= 5, `${verify} ${row} again: ${calls}`);
    }
    // A callback that replaces the keys loaded ahead, once the key is found, leaves the call with that key.
    const check = verifier();
    let calls = 0;
    check.HeartbeatMs = 1;
    check.AbortCheck = beat(() => {
      if (calls++ === 2) assert.equal(check.LoadPublicKey('sel', 'example.com', 'not a key'), false);
      return false;
    });
    assert.equal(succeeds(check, check[verify](0, signed[verify])), true, `${verify} keys replaced`);
    assert.ok(calls >= 4, `${verify} keys replaced: ${calls}`);
  }
});

// An AbortCurrent that a callback sets is for the call that called back: a call of the same object that the
// callback makes next runs to its own answer, neither taking the abort nor clearing it, and the outer call
// fails as aborted. An abort that the inner call's own callback asks stops that call alone.
test('AbortCurrent set in a callback aborts the verification that called back, whatever the callback calls next', () => {
  const dkim = signer({ DomainKeyDomain: 'example.com', DomainKeySelector: 'sel' });
  const body = 'Lorem ipsum  dolor sit amet,\tconsectetur  \r\n'.repeat(100_000);
  const signed = {};
  for (const [sign, verify, text] of [
    ['DkimSign', 'DkimVerify', message.replace(/\r\n\r\n[^]*$/, `\r\n\r\n${body}`)],
    ['DomainKeySign', 'DomainKeyVerify', message.replace(/\r\n\r\n[^]*$/, `\r\n\r\n${body}`)],
    ['DkimSign', 'small DkimVerify', message],
    ['DomainKeySign', 'small DomainKeyVerify', message],
  ]) {
    const data = binData(text);
    succeeds(dkim, dkim[sign](data));
    signed[verify] = data;
  }
  const nested = {
    DkimVerify: [(check) => check.DkimVerify(0, signed['small DkimVerify']), true],
    DomainKeyVerify: [(check) => check.DomainKeyVerify(0, signed['small DomainKeyVerify']), true],
    NumDkimSigs: [(check) => check.NumDkimSigs(signed['small DkimVerify']), 1],
    LoadPublicKey: [(check) => check.LoadPublicKey('other', 'example.net', publicPem), true],
  };
  for (const verify of ['DkimVerify', 'DomainKeyVerify']) {
    for (const [name, [call, expected]] of Object.entries(nested)) {
      const row = `${verify} then ${name}`;
      const check = verifier();
      check.HeartbeatMs = 1;
      let calls = 0;
      let inner;
      check.AbortCheck = () => {
        if (++calls === 2) {
          check.AbortCurrent = true;
          inner = [call(check), check.LastMethodSuccess, check.AbortCurrent];
        }
        return false;
      };
      assert.equal(check[verify](0, signed[verify]), false, row);
      assert.deepEqual(inner, [expected, true, true], row);
      assert.equal(check.LastMethodSuccess, false, row);
      assert.match(check.LastErrorText, /Aborted by application/, row);
      assert.doesNotMatch(check.VerifyInfo, /"verified"/, row);
      assert.equal(check.AbortCurrent, false, row);
      // The inner call's own callback aborts it, and the outer call goes on to its answer.
      calls = 0;
      check.AbortCheck = () => {
        const call = ++calls;
        if (call === 2) inner = [check[verify](0, binData(signed[verify].GetBinary())), check.AbortCurrent];
        if (call === 3) check.AbortCurrent = true;
        return false;
      };
      assert.equal(succeeds(check, check[verify](0, signed[verify])), true, `${row}: inner aborted`);
      assert.deepEqual(inner, [false, false], `${row}: inner aborted`);
      assert.match(check.VerifyInfo, /"verified":"yes"/, `${row}: inner aborted`);
    }
  }
});

// A forged signature whose h= is megabytes of names costs memory in proportion, whether it repeats one name
// the message lacks or names each once: the list is read as views of one copy.
test('a long h= of names the message lacks is refused within memory in proportion to it', { skip: sanitized }, () => {
  const peaks = JSON.parse(
    inFreshNode(
      (quorvan, { publicPem }) => {
        const check = new quorvan.Dkim();
        check.LoadPublicKey('sel', 'example.com', publicPem);
        const rows = [];
        for (const mib of [8, 32]) {
          const size = mib << 20;
          const shapes = {
            repeated: 'x:'.repeat(size / 2),
            distinct: Array.from({ length: size / 8 }, (_, i) => `n${1e6 + i}`).join(':'),
          };
          for (const [shape, names] of Object.entries(shapes)) {
            for (const [verify, field] of [
              ['DkimVerify', `DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.com; s=sel; h=from:${names}:to; bh=AAAA; b=AAAA`],
              ['DomainKeyVerify', `DomainKey-Signature: a=rsa-sha1; c=nofws; d=example.com; s=sel; h=from:${names}:to; b=AAAA`],
            ]) {
              const data = new quorvan.BinData();
              data.AppendString(`${field}\r\nFrom: a@example.com\r\n\r\nbody\r\n`, 'utf-8');
              const before = process.resourceUsage().maxRSS;
              const verdict = check[verify](0, data);
              const peak = (process.resourceUsage().maxRSS - before) / 1024;
              rows.push({ row: `${verify} ${shape} ${mib} MiB`, mib, verdict, peak, success: check.LastMethodSuccess });
            }
          }
        }
        console.log(JSON.stringify(rows));
      },
      { publicPem },
      { timeout: 120_000 },
    ),
  );
  assert.equal(peaks.length, 8);
  for (const { row, mib, verdict, peak, success } of peaks) {
    assert.deepEqual([verdict, success], [false, false], row);
    // The message, the one copy of the list and VerifyInfo are each about the size of the list.
    assert.ok(peak < 8 * mib, `${row}: ${peak.toFixed(0)} MiB`);
  }
});
