'use strict';

// CopyMail of 1,000 messages from Dovecot, against poplib's LIST, UIDL and RETR of each. Each side logs in once,
// before the rounds, and times the retrieval alone; Python stays up and times itself.

const { quorvan, succeeds } = require('../tests/support');
const { startDovecotPop3, users } = require('../tests/support/dovecot_pop3');
const { compare, pythonPeer } = require('./harness');

const count = 1000;

module.exports = async () => {
  const server = await startDovecotPop3();
  const line = 'Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt\r\n';
  const messages = Array.from({ length: count }, (_, i) =>
    `From: sender${i}@example.com\r\nTo: anna@example.com\r\nSubject: message ${i}\r\n` +
    `Date: Mon, 1 Jan 2024 00:00:00 +0000\r\nMessage-ID: <${i}@example.com>\r\n\r\n` +
    `${line.repeat(40)}.a stuffed line\r\n${line.repeat(40)}`);
  server.deliver('anna', messages);
  const bytes = messages.reduce((sum, message) => sum + message.length, 0);

  const mailman = Object.assign(new quorvan.MailMan(), {
    MailHost: '127.0.0.1', MailPort: server.port, PopUsername: 'anna', PopPassword: users.anna });
  succeeds(mailman, mailman.Pop3BeginSession());
  const ours = () => succeeds(mailman, mailman.CopyMail()).MessageCount;
  const python = await pythonPeer(
    `import poplib\nm = poplib.POP3('127.0.0.1', ${server.port})\nm.user('anna')\nm.pass_(${JSON.stringify(users.anna)})`,
    'n = len(m.list()[1])\nm.uidl()\nfor i in range(1, n + 1):\n  m.retr(i)\nresult = n',
  );
  await compare(`CopyMail of ${count} messages`, { ours, peer: () => python.run(), peerName: 'poplib', floor: 1.3, rounds: 3, bytes });
  succeeds(mailman, mailman.Pop3EndSession());
  await python.close();
  await server.stop();
};
