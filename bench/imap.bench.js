'use strict';

// Our Imap against Python's imaplib over the same Dovecot. Both sides are logged in before any round, and each
// times only its own work: imaplib's process stays up across rounds and measures with time.perf_counter.

const fs = require('node:fs');
const path = require('node:path');
const { quorvan, run, succeeds } = require('../tests/support');
const { startDovecot, users } = require('../tests/support/dovecot');
const { compare, pythonPeer } = require('./harness');

const headerCount = 10000;

function session(server) {
  const imap = Object.assign(new quorvan.Imap(), { Port: server.port });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));
  return imap;
}

// imaplib, connected and logged in by `setup`, which also runs `more` (imports and reading the work's input).
const imaplib = (server, work, more = '') =>
  pythonPeer(
    'import imaplib\nfrom email.parser import BytesHeaderParser\n' +
      `m = imaplib.IMAP4('127.0.0.1', ${server.port})\nm.login('anna', '${users.anna}')\n${more}`,
    work,
  );

function fillMaildir(server, count) {
  const cur = path.join(server.maildir('anna'), '.Headers', 'cur');
  fs.mkdirSync(cur, { recursive: true });
  for (let i = 0; i < count; i++) {
    const name = `${String(1e9 + i)}.M${i}P1.bench:2,S`;
    const header = `From: sender${i}@example.com\r\nTo: anna@example.com\r\nSubject: message ${i}\r\n` +
      `Date: Mon, 1 Jan 2024 00:00:00 +0000\r\nMessage-ID: <${i}@example.com>\r\n\r\n`;
    fs.writeFileSync(path.join(cur, name), `${header}body ${i}\r\n`);
  }
  if (process.getuid() === 0) run('chown', ['-R', 'nobody:nogroup', server.maildir('anna')]);
}

module.exports = async () => {
  const server = await startDovecot();
  const imap = session(server);

  // A 25 MB message: appended, then fetched back by UID, each as a row of its own.
  succeeds(imap, imap.CreateMailbox('Big'));
  const line = `${'x'.repeat(98)}\r\n`;
  const mime = `Subject: big\r\n\r\n${line.repeat(Math.ceil(25e6 / line.length))}`;
  const bigFile = path.join(server.folder.path(''), 'big.eml');
  fs.writeFileSync(bigFile, mime);

  const appender = await imaplib(
    server,
    "t, r = m.append('Big', None, None, message)\nresult = t",
    `message = open('${bigFile}', 'rb').read()\n`,
  );
  await compare('25 MB append', {
    ours: () => succeeds(imap, imap.AppendMime('Big', mime)) && 'OK',
    peer: () => appender.run(),
    peerName: 'imaplib',
    floor: 2.1,
    rounds: 3,
    bytes: mime.length,
  });
  await appender.close();

  succeeds(imap, imap.SelectMailbox('Big'));
  const uid = imap.AppendUid || succeeds(imap, imap.Search('ALL', true)).GetId(0);
  const bd = new quorvan.BinData();
  const fetcher = await imaplib(
    server,
    "t, d = m.uid('FETCH', data, '(BODY.PEEK[])')\nresult = len(d[0][1])",
    "m.select('Big')\n",
  );
  await compare('25 MB fetch', {
    ours: () => {
      bd.Clear();
      succeeds(imap, imap.FetchSingleBd(uid, true, bd));
      return bd.NumBytes;
    },
    peer: () => fetcher.run(String(uid)),
    peerName: 'imaplib',
    floor: 0.9,
    rounds: 5,
    bytes: mime.length,
  });
  await fetcher.close();

  // The headers of many small messages with their flags, sizes and structures, as a bundle of header e-mails.
  // imaplib asks for the same items, 1,000 messages at a time as FetchHeaders does, and parses each header.
  fillMaildir(server, headerCount);
  succeeds(imap, imap.SelectMailbox('Headers'));
  const all = succeeds(imap, imap.GetAllUids());
  const items = '(UID FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])';
  // Each header of the answer, parsed as an e-mail header; `result` lists their subjects.
  const parse = "for item in d:\n  if isinstance(item, tuple):\n    result.append(parser.parsebytes(item[1])['Subject'])\n";
  // Our side does the same: each message's e-mail taken from the bundle, and its Subject read.
  const subjects = (bundle) => Array.from({ length: bundle.MessageCount }, (_, i) => bundle.GetEmail(i).Subject);
  const indent = (text) => text.replace(/^(?=.)/gm, '  ');
  const headers = await imaplib(
    server,
    `result = []\nfor first in range(1, data + 1, 1000):\n  t, d = m.uid('FETCH', '%d:%d' % (first, min(first + 999, data)), '${items}')\n${indent(parse)}`,
    "m.select('Headers')\nparser = BytesHeaderParser()\n",
  );
  await compare(`FetchHeaders of ${headerCount} messages`, {
    ours: () => subjects(succeeds(imap, imap.FetchHeaders(all))),
    peer: () => headers.run(headerCount),
    peerName: 'imaplib + BytesHeaderParser',
    floor: 0.8,
    rounds: 3,
  });
  await headers.close();

  const sequence = await imaplib(
    server,
    `result = []\nt, d = m.fetch('1:%d' % data, '${items}')\n${parse}`,
    "m.select('Headers')\nparser = BytesHeaderParser()\n",
  );
  await compare(`FetchSequenceHeaders of ${headerCount} messages`, {
    ours: () => subjects(succeeds(imap, imap.FetchSequenceHeaders(1, headerCount))),
    peer: () => sequence.run(headerCount),
    peerName: 'imaplib + BytesHeaderParser',
    floor: 0.9,
    rounds: 3,
  });
  await sequence.close();

  // The threads of the same messages, each looked into: how many there are, and each one's size and first
  // number, summed. imaplib's answer is read into lists as the JSON of the same shape.
  const threader = await imaplib(
    server,
    "t, d = m.uid('THREAD', 'REFERENCES', 'UTF-8', 'ALL')\n" +
      "text = d[0].decode().replace(')(', '],[').replace('(', '[').replace(')', ']').replace(' ', ',')\n" +
      "threads = json.loads('[' + text + ']')\n" +
      'result = [len(threads), sum(len(x) + (x[0] if isinstance(x[0], int) else 0) for x in threads)]',
    "import json\nm.select('Headers')\n",
  );
  await compare(`ThreadCmd of ${headerCount} messages, every thread read`, {
    ours: () => {
      const all = succeeds(imap, imap.ThreadCmd('REFERENCES', 'UTF-8', 'ALL', true)).ArrayOf('threads');
      let sum = 0;
      for (let i = 0; i < all.Size; i++) {
        const thread = all.ArrayAt(i);
        sum += thread.Size + (thread.TypeAt(0) === 2 ? thread.IntAt(0) : 0);
      }
      return [all.Size, sum];
    },
    peer: () => threader.run(),
    peerName: 'imaplib + json',
    floor: 0.37,
    rounds: 5,
  });
  await threader.close();
  await server.stop();
};
