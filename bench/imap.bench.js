'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { python, quorvan, run, succeeds } = require('../tests/support');
const { startDovecot, users } = require('../tests/support/dovecot');
const { compare } = require('./harness');

const headerCount = 10000;

function session(server) {
  const imap = Object.assign(new quorvan.Imap(), { Port: server.port });
  succeeds(imap, imap.Connect('127.0.0.1'));
  succeeds(imap, imap.Login('anna', users.anna));
  return imap;
}

// imaplib over the same server, timed with its start-up, which is small beside the work.
const imaplib = (server, program, data = {}) =>
  python(
    `import imaplib\nm = imaplib.IMAP4('127.0.0.1', ${server.port})\nm.login('anna', '${users.anna}')\n${program}`,
    data,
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

  // A 25 MB message, appended and fetched back.
  succeeds(imap, imap.CreateMailbox('Big'));
  const line = `${'x'.repeat(98)}\r\n`;
  const mime = `Subject: big\r\n\r\n${line.repeat(Math.ceil(25e6 / line.length))}`;
  const bigFile = path.join(server.folder.path(''), 'big.eml');
  fs.writeFileSync(bigFile, mime);
  const ours = () => {
    succeeds(imap, imap.AppendMime('Big', mime));
    succeeds(imap, imap.SelectMailbox('Big'));
    const bd = new quorvan.BinData();
    succeeds(imap, imap.FetchSingleBd(imap.AppendUid, true, bd));
    return bd.NumBytes;
  };
  const peer = () =>
    imaplib(
      server,
      "data = open(data['file'], 'rb').read()\nt, r = m.append('Big', '(\\\\Seen)', None, data)\n" +
        "uid = r[0].split(b'APPENDUID ')[1].split(b' ')[1].rstrip(b']')\nm.select('Big')\n" +
        "t, d = m.uid('FETCH', uid.decode(), '(BODY.PEEK[])')\nprint(len(d[0][1]))",
      { file: bigFile },
    );
  await compare('25 MB append and fetch', { ours, peer, peerName: 'imaplib', floor: 1.5, rounds: 3, bytes: 2 * mime.length });

  // The headers of many small messages, with their flags, sizes and structures, as one bundle.
  fillMaildir(server, headerCount);
  succeeds(imap, imap.SelectMailbox('Headers'));
  const all = succeeds(imap, imap.GetAllUids());
  const headersOurs = () => succeeds(imap, imap.FetchHeaders(all)).MessageCount;
  // The same items, asked for 1,000 messages at a time, as FetchHeaders does.
  const headersPeer = () =>
    imaplib(
      server,
      "m.select('Headers')\ncount = 0\nfor first in range(1, data['count'] + 1, 1000):\n" +
        "  last = min(first + 999, data['count'])\n" +
        "  t, d = m.uid('FETCH', '%d:%d' % (first, last), '(UID FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])')\n" +
        "  count += sum(1 for item in d if isinstance(item, tuple))\nprint(count)",
      { count: headerCount },
    );
  await compare(`FetchHeaders of ${headerCount} messages`, { ours: headersOurs, peer: headersPeer, peerName: 'imaplib', floor: 2, rounds: 3 });
  await server.stop();
};
