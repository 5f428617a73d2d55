'use strict';

// What LastResponse and LastResponseCode show after each member, whose connection may be lost before an
// answer comes; the capabilities that answers name; and the COPYUID code's two sets.

const assert = require('node:assert/strict');
const net = require('node:net');
const { test } = require('node:test');
const { quorvan, startNodePeer, succeeds } = require('../../support');
const { startDovecot, users } = require('../../support/dovecot');

const set = (hasUids, ...ids) => {
  const s = Object.assign(new quorvan.MessageSet(), { HasUids: hasUids });
  for (const id of ids) s.InsertId(id);
  return s;
};

// A server whose user "rowN" is served by rows[N]: LOGIN, SELECT, EXAMINE and IDLE are answered as a
// mailbox of 3 messages would answer them, NOOP with a code of its own ("[ALERT] before"). Once a command
// matches the row's `arm` (NOOP unless it says), the next line the client sends is met by the row's `cut`:
// "command" closes the connection as it comes, "answer" writes one untagged line of its answer first.
// `greeting` is the greeting of every connection, `answers` answers a command that matches its pattern
// ("TAG" for the tag).
function cuttingServer({ rows = [], greeting = '* OK ready', answers = [] }) {
  return startNodePeer(({ rows, greeting, answers }) => require('net').createServer((socket) => {
    let buffered = '';
    let row = null;
    let armed = false;
    socket.on('error', () => {});
    socket.write(`${greeting}\r\n`);
    socket.on('data', (data) => {
      buffered += data.toString('latin1');
      for (let end; (end = buffered.indexOf('\r\n')) >= 0; buffered = buffered.slice(end + 2)) {
        const line = buffered.slice(0, end);
        const [tag, command = ''] = line.split(' ');
        const login = /^\S+ LOGIN "?row(\d+)/.exec(line);
        if (login && !row) row = rows[Number(login[1])];
        if (armed) {
          if (row.cut === 'answer') socket.write('* OK working on it\r\n');
          socket.destroy();
          return;
        }
        if (row && new RegExp(row.arm ?? '^\\S+ NOOP').test(line)) armed = true;
        const answer = answers.find(([pattern]) => new RegExp(pattern).test(line));
        if (answer) socket.write(`${answer[1].replaceAll('TAG', tag)}\r\n`);
        else if (/^(SELECT|EXAMINE)$/i.test(command)) socket.write(`* 3 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n${tag} OK [READ-WRITE] done\r\n`);
        else if (/^IDLE$/i.test(command)) socket.write('+ idling\r\n');
        else if (/^NOOP$/i.test(command)) socket.write(`${tag} OK [ALERT] before\r\n`);
        else socket.write(`${tag} OK done\r\n`);
      }
    });
  }), { rows, greeting, answers });
}

// An e-mail as a fetch by UID leaves it: UID 2 of the selected mailbox, with one attachment in part 2.
function fetchedEmail() {
  const email = new quorvan.Email();
  succeeds(email, email.SetFromMimeText([
    'qvx-imap-uid: 2', 'qvx-imap-isUid: YES', 'qvx-imap-attach-pt-1: 2', 'qvx-imap-attach-nm-1: a.txt',
    'qvx-imap-attach-sz-1: 4', 'qvx-imap-attach-enc-1: 7bit', 'Subject: s', '', 'body', ''].join('\r\n')));
  return email;
}

// Each Imap member that sends a command, by how it is called once a mailbox is selected, and what it must
// do before (`setup`) where it needs more; the members that send none are named apart, so that a new member
// is placed in one list or the other.
const sends = {
  Login: (imap) => imap.Login('row0', 'p'),
  LoginSecure: (imap) => {
    const [user, password] = ['row0', 'p'].map((text) => {
      const secure = new quorvan.SecureString();
      secure.Append(text);
      return secure;
    });
    return imap.LoginSecure(user, password);
  },
  Logout: (imap) => imap.Logout(),
  Capability: (imap) => imap.Capability(),
  Noop: (imap) => imap.Noop(),
  SendRawCommand: (imap) => imap.SendRawCommand('NOOP'),
  SendRawCommandB: (imap) => imap.SendRawCommandB('NOOP'),
  SendRawCommandC: (imap) => imap.SendRawCommandC(Buffer.from('NOOP')),
  SelectMailbox: (imap) => imap.SelectMailbox('Other'),
  ExamineMailbox: (imap) => imap.ExamineMailbox('Other'),
  CloseMailbox: (imap) => imap.CloseMailbox('INBOX'),
  ListMailboxes: (imap) => imap.ListMailboxes('', '*'),
  ListSubscribed: (imap) => imap.ListSubscribed('', '*'),
  GetMailboxStatus: (imap) => imap.GetMailboxStatus('INBOX'),
  CreateMailbox: (imap) => imap.CreateMailbox('Other'),
  DeleteMailbox: (imap) => imap.DeleteMailbox('Other'),
  RenameMailbox: (imap) => imap.RenameMailbox('Other', 'New'),
  Subscribe: (imap) => imap.Subscribe('Other'),
  Unsubscribe: (imap) => imap.Unsubscribe('Other'),
  Expunge: (imap) => imap.Expunge(),
  ExpungeAndClose: (imap) => imap.ExpungeAndClose(),
  FetchSingle: (imap) => imap.FetchSingle(2, true),
  FetchSingleHeader: (imap) => imap.FetchSingleHeader(2, true),
  FetchBundle: (imap) => imap.FetchBundle(set(true, 1, 2)),
  FetchSequence: (imap) => imap.FetchSequence(1, 2),
  FetchChunk: (imap) => imap.FetchChunk(1, 2, new quorvan.MessageSet(), new quorvan.MessageSet()),
  FetchHeaders: (imap) => imap.FetchHeaders(set(true, 1, 2)),
  FetchSequenceHeaders: (imap) => imap.FetchSequenceHeaders(1, 2),
  RefetchMailFlags: (imap) => imap.RefetchMailFlags(fetchedEmail()),
  FetchSingleAsMime: (imap) => imap.FetchSingleAsMime(2, true),
  FetchSingleAsMimeSb: (imap) => imap.FetchSingleAsMimeSb(2, true, new quorvan.StringBuilder()),
  FetchSingleBd: (imap) => imap.FetchSingleBd(2, true, new quorvan.BinData()),
  FetchSingleHeaderAsMime: (imap) => imap.FetchSingleHeaderAsMime(2, true),
  FetchFlags: (imap) => imap.FetchFlags(2, true),
  FetchBundleAsMime: (imap) => imap.FetchBundleAsMime(set(true, 1, 2)),
  FetchSequenceAsMime: (imap) => imap.FetchSequenceAsMime(1, 2),
  SetMailFlag: (imap) => imap.SetMailFlag(fetchedEmail(), 'Seen', 1),
  FetchAttachment: (imap) => imap.FetchAttachment(fetchedEmail(), 0, require('os').tmpdir() + '/imap_last_response_none.txt'),
  FetchAttachmentBytes: (imap) => imap.FetchAttachmentBytes(fetchedEmail(), 0),
  FetchAttachmentBd: (imap) => imap.FetchAttachmentBd(fetchedEmail(), 0, new quorvan.BinData()),
  FetchAttachmentString: (imap) => imap.FetchAttachmentString(fetchedEmail(), 0, 'utf-8'),
  FetchAttachmentSb: (imap) => imap.FetchAttachmentSb(fetchedEmail(), 0, 'utf-8', new quorvan.StringBuilder()),
  Search: (imap) => imap.Search('ALL', true),
  GetAllUids: (imap) => imap.GetAllUids(),
  Sort: (imap) => imap.Sort('DATE', 'UTF-8', 'ALL', true),
  ThreadCmd: (imap) => imap.ThreadCmd('REFERENCES', 'UTF-8', 'ALL', true),
  SetFlag: (imap) => imap.SetFlag(2, true, 'Seen', 1),
  StoreFlags: (imap) => imap.StoreFlags(2, true, 'Seen', 1),
  SetFlags: (imap) => imap.SetFlags(set(true, 1, 2), 'Seen', 1),
  Copy: (imap) => imap.Copy(2, true, 'Other'),
  CopySequence: (imap) => imap.CopySequence(1, 2, 'Other'),
  CopyMultiple: (imap) => imap.CopyMultiple(set(true, 1, 2), 'Other'),
  MoveMessages: (imap) => imap.MoveMessages(set(true, 1, 2), 'Other'),
  AppendMime: (imap) => imap.AppendMime('INBOX', 'Subject: a\r\n\r\nb\r\n'),
  AppendMimeWithFlags: (imap) => imap.AppendMimeWithFlags('INBOX', 'Subject: a\r\n\r\nb\r\n', true, false, false, false),
  AppendMimeWithFlagsSb: (imap) => {
    const sb = new quorvan.StringBuilder();
    sb.Append('Subject: a\r\n\r\nb\r\n');
    return imap.AppendMimeWithFlagsSb('INBOX', sb, true, false, false, false);
  },
  AppendMimeWithDateStr: (imap) => imap.AppendMimeWithDateStr('INBOX', 'Subject: a\r\n\r\nb\r\n', 'Mon, 04 Jan 2027 10:00:00 +0000'),
  AppendMail: (imap) => {
    const email = new quorvan.Email();
    email.Subject = 'a';
    email.Body = 'b';
    return imap.AppendMail('INBOX', email);
  },
  IdleStart: (imap) => imap.IdleStart(),
  IdleDone: Object.assign((imap) => imap.IdleDone(), { setup: (imap) => succeeds(imap, imap.IdleStart()), arm: '^\\S+ IDLE' }),
  GetQuotaRoot: (imap) => imap.GetQuotaRoot('INBOX'),
  GetQuota: (imap) => imap.GetQuota(''),
  SetQuota: (imap) => imap.SetQuota('', 'STORAGE', 100),
  CheckForNewEmail: (imap) => imap.CheckForNewEmail(),
};
const sendsNone = [
  'LoadTaskCaller', 'Connect', 'Disconnect', 'IsConnected', 'CheckConnection', 'GetSslServerCert', 'SshOpenTunnel',
  'SshAuthenticatePw', 'SshAuthenticatePk', 'SshCloseTunnel', 'UseSsh', 'UseSshTunnel', 'SetSslClientCert',
  'SetSslClientCertPem', 'SetSslClientCertPfx', 'IsLoggedIn', 'ClearSessionLog', 'HasCapability', 'GetMailAttachFilename',
  'GetMailAttachSize', 'GetMailFlag', 'GetMailNumAttach', 'GetMailSize', 'AddPfxSourceData', 'AddPfxSourceFile',
  'SetDecryptCert', 'SetDecryptCert2', 'UseCertVault', 'IdleCheck',
];

test('every member that sends a command shows no earlier answer where its connection is lost at the command or at its answer', async () => {
  const members = Object.getOwnPropertyNames(quorvan.Imap.prototype)
    .filter((name) => name !== 'constructor' && !name.endsWith('Async') && typeof quorvan.Imap.prototype[name] === 'function');
  assert.deepEqual([...members].sort(), [...Object.keys(sends), ...sendsNone].sort());
  const rows = Object.entries(sends).flatMap(([member, call]) =>
    ['command', 'answer'].map((cut) => ({ member, call, cut, arm: call.arm })));
  const peer = await cuttingServer({ rows });
  const wrong = [];
  try {
    for (const [i, { member, call, cut }] of rows.entries()) {
      const imap = Object.assign(new quorvan.Imap(), { Port: peer.port, AutoFix: false, ReadTimeout: 20 });
      succeeds(imap, imap.Connect('127.0.0.1'));
      succeeds(imap, imap.Login(`row${i}`, 'p'));
      succeeds(imap, imap.SelectMailbox('INBOX'));
      // IdleDone follows its IdleStart, with nothing between them.
      if (call.setup) call.setup(imap);
      else succeeds(imap, imap.Noop());
      if (!call.setup && imap.LastResponseCode !== 'ALERT') wrong.push(`${member}: the answer before is ${JSON.stringify(imap.LastResponse)}`);
      const result = call(imap);
      const shown = { LastResponse: imap.LastResponse, LastResponseCode: imap.LastResponseCode };
      if (shown.LastResponse !== '' || shown.LastResponseCode !== '' || imap.IsConnected())
        wrong.push(`${member}, lost at the ${cut}: ${JSON.stringify({ result, ...shown, connected: imap.IsConnected() })}`);
      imap.Disconnect();
    }
  } finally {
    await peer.stop();
  }
  assert.deepEqual(wrong, []);
});

test('Connect shows the greeting, a refusal by "* BYE" too, and a refused STARTTLS shows its answer; a connection refused, by the peer or before it is made, shows nothing', async () => {
  const bye = await cuttingServer({ greeting: '* BYE [UNAVAILABLE] too busy' });
  const refused = await cuttingServer({ answers: [['STARTTLS', 'TAG NO [PRIVACYREQUIRED] not now']] });
  const open = await cuttingServer({ greeting: '* OK [CAPABILITY IMAP4rev1] fine' });
  // A port that nothing listens on: a listener's, once it is closed, taken after the servers above have
  // theirs, so that none of them can be given it.
  const closed = net.createServer();
  await new Promise((resolve) => closed.listen(0, '127.0.0.1', resolve));
  const closedPort = closed.address().port;
  await new Promise((resolve) => closed.close(resolve));
  const rows = [];
  try {
    const imap = Object.assign(new quorvan.Imap(), { AutoFix: false, ReadTimeout: 20 });
    const connect = (port, startTls, host = '127.0.0.1') => {
      // The session before shows an answer of its own.
      Object.assign(imap, { Port: open.port, StartTls: false });
      succeeds(imap, imap.Connect('127.0.0.1'));
      succeeds(imap, imap.Noop());
      Object.assign(imap, { Port: port, StartTls: startTls });
      const result = imap.Connect(host);
      rows.push([result, imap.LastResponse.replace(/^\w+ /m, 'TAG '), imap.LastResponseCode, imap.LastCommand.replace(/^\w+ /, '')]);
    };
    connect(bye.port, false);
    connect(refused.port, true);
    connect(open.port, false);
    connect(closedPort, false);
    // Refused by the client: a port of another service, no host, a host holding a line break.
    connect(587, false);
    connect(open.port, false, '');
    connect(open.port, false, '127.0.0.1\r\nx');
  } finally {
    await Promise.all([bye, refused, open].map((peer) => peer.stop()));
  }
  assert.deepEqual(rows, [
    [false, '* BYE [UNAVAILABLE] too busy\r\n', 'UNAVAILABLE', ''],
    [false, 'TAG NO [PRIVACYREQUIRED] not now\r\n', 'PRIVACYREQUIRED', 'STARTTLS'],
    [true, '* OK [CAPABILITY IMAP4rev1] fine\r\n', 'CAPABILITY IMAP4rev1', ''],
    [false, '', '', ''],
    [false, '', '', ''],
    [false, '', '', ''],
    [false, '', '', ''],
  ]);
});

test('capabilities named inside any answer count: a CAPABILITY code of an untagged OK, or a CAPABILITY response', async () => {
  // UIDPLUS is named, or taken back, only where each row says; a copy by UID answered with no COPYUID then
  // fails where the capabilities last named hold UIDPLUS.
  const uidPlus = 'IMAP4rev1 UIDPLUS';
  const rows = [
    ['an untagged CAPABILITY code in the login answer', [['LOGIN', `* OK [CAPABILITY ${uidPlus}] logged\r\nTAG OK done`]], false],
    ['a CAPABILITY response in the login answer', [['LOGIN', `* CAPABILITY ${uidPlus}\r\nTAG OK done`]], false],
    ['a CAPABILITY response in the answer to a selection', [['SELECT', `* CAPABILITY ${uidPlus}\r\n* 3 EXISTS\r\nTAG OK [READ-WRITE] done`]], false],
    ['a CAPABILITY code in the answer to a NOOP', [['NOOP', `TAG OK [CAPABILITY ${uidPlus}] done`]], false],
    ['UIDPLUS named at the login, taken back by a later CAPABILITY response', [['LOGIN', `TAG OK [CAPABILITY ${uidPlus}] done`], ['NOOP', '* CAPABILITY IMAP4rev1\r\nTAG OK done']], true],
    ['UIDPLUS named nowhere', [], true],
  ];
  const wrong = [];
  for (const [what, answers, success] of rows) {
    const peer = await cuttingServer({ answers: [...answers, ['UID COPY', 'TAG OK done']] });
    try {
      const imap = Object.assign(new quorvan.Imap(), { Port: peer.port, AutoFix: false, ReadTimeout: 20 });
      succeeds(imap, imap.Connect('127.0.0.1'));
      succeeds(imap, imap.Login('ann', 'p'));
      succeeds(imap, imap.SelectMailbox('INBOX'));
      succeeds(imap, imap.Noop());
      const result = imap.CopyMultiple(set(true, 1, 2), 'Dest');
      const logged = /uidsNotDone: (\S+)/.exec(imap.LastErrorText)?.[1] ?? null;
      if (result !== success || logged !== (success ? null : '1:2')) wrong.push(`${what}: ${JSON.stringify({ result, logged })}`);
      imap.Disconnect();
    } finally {
      await peer.stop();
    }
  }
  assert.deepEqual(wrong, []);
});

test('a COPYUID code whose two sets name different numbers of UIDs fails the copy', async () => {
  // UIDs 1 to 3 named; each row gives the code and whether the call succeeds.
  const rows = [
    ['a destination of one UID fewer', '[COPYUID 7 1:3 10:11]', false],
    ['a destination of one UID more', '[COPYUID 7 1:3 10:13]', false],
    ['a source of two ranges and a destination of one UID fewer', '[COPYUID 7 1,2:3 10,11]', false],
    ['as many UIDs, written otherwise', '[COPYUID 7 1,2:3 12:10]', true],
    ['as many UIDs', '[COPYUID 7 1:3 10:12]', true],
  ];
  const wrong = [];
  for (const [what, code, success] of rows) {
    const peer = await cuttingServer({ answers: [['UID (COPY|MOVE)', `TAG OK ${code} done`]] });
    try {
      for (const member of ['CopyMultiple', 'MoveMessages']) {
        const imap = Object.assign(new quorvan.Imap(), { Port: peer.port, AutoFix: false, ReadTimeout: 20 });
        succeeds(imap, imap.Connect('127.0.0.1'));
        succeeds(imap, imap.Login('ann', 'p'));
        succeeds(imap, imap.SelectMailbox('INBOX'));
        const result = imap[member](set(true, 1, 2, 3), 'Dest');
        const said = success || /COPYUID response holds no UIDVALIDITY and two sets of as many UIDs/.test(imap.LastErrorText);
        if (result !== success || !said) wrong.push(`${member}, ${what}: ${JSON.stringify({ result, said })}`);
        imap.Disconnect();
      }
    } finally {
      await peer.stop();
    }
  }
  assert.deepEqual(wrong, []);
});

test('Dovecot at its defaults: LastResponse after Connect, STARTTLS, the login, a search and a fetch; UIDPLUS from the login answer', async () => {
  const server = await startDovecot();
  try {
    server.store('anna', ['Subject: m1\r\n\r\nbody 1\r\n', 'Subject: m2\r\n\r\nbody 2\r\n']);
    const shown = [];
    for (const startTls of [false, true]) {
      const imap = Object.assign(new quorvan.Imap(), { Port: server.port, StartTls: startTls, RequireSslCertVerify: false });
      succeeds(imap, imap.Connect('127.0.0.1'));
      shown.push(/^\* OK \[CAPABILITY IMAP4rev1[^\]]*\] /.test(imap.LastResponse));
      succeeds(imap, imap.Login('anna', users.anna));
      shown.push(/^\w+ OK \[CAPABILITY [^\]]*UIDPLUS/m.test(imap.LastResponse));
      succeeds(imap, imap.SelectMailbox('INBOX'));
      const uids = imap.Search('ALL', true);
      shown.push(uids?.Count, /^\* SEARCH 1 2\r\n\w+ OK /.test(imap.LastResponse));
      succeeds(imap, imap.FetchFlags(1, true) !== null);
      shown.push(/^\* 1 FETCH \(UID 1 FLAGS/.test(imap.LastResponse));
      // Dovecot names UIDPLUS in the login answer: a copy of a UID that does not exist gives no COPYUID, and
      // fails.
      shown.push(imap.Copy(999999, true, 'INBOX'));
      imap.Disconnect();
    }
    assert.deepEqual(shown, [true, true, 2, true, true, false, true, true, 2, true, true, false]);
  } finally {
    await server.stop();
  }
});
