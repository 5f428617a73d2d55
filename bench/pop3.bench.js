'use strict';

// CopyMail of 1,000 messages from Dovecot, against poplib's RETR of each; both log in anew each round.

const { python, quorvan, succeeds } = require('../tests/support');
const { startDovecotPop3, users } = require('../tests/support/dovecot_pop3');
const { compare } = require('./harness');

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

  const ours = () => {
    const mailman = Object.assign(new quorvan.MailMan(), {
      MailHost: '127.0.0.1', MailPort: server.port, PopUsername: 'anna', PopPassword: users.anna });
    const bundle = succeeds(mailman, mailman.CopyMail());
    succeeds(mailman, mailman.Pop3EndSession());
    return bundle.MessageCount;
  };
  const peer = () =>
    python(
      `import poplib\nm = poplib.POP3('127.0.0.1', ${server.port})\nm.user('anna')\nm.pass_('${users.anna}')\n` +
        'n = len(m.list()[1])\nm.uidl()\nfor i in range(1, n + 1):\n  m.retr(i)\nm.quit()\nprint(n)',
    );
  await compare(`CopyMail of ${count} messages`, { ours, peer, peerName: 'poplib', floor: 1.5, rounds: 3, bytes });
  await server.stop();
};
