'use strict';

// A 25 MB message sent to a sink on loopback that only reads: ours against smtplib's sendmail. Each side
// connects once, before the rounds, and times the sending alone (MAIL, RCPT, DATA and the message, with its
// dots stuffed); Python stays up and times itself.

const { quorvan, startNodePeer, succeeds, tempFolder } = require('../tests/support');
const { compare, pythonPeer } = require('./harness');

// Answers every command with success and swallows the message, counting it.
function sink() {
  return require('net').createServer((socket) => {
    let inData = false;
    let pending = '';
    let tail = '';
    socket.write('220 sink ready\r\n');
    socket.on('data', (chunk) => {
      if (inData) {
        const text = tail + chunk.toString('latin1');
        const end = text.indexOf('\r\n.\r\n');
        if (end < 0) {
          tail = text.slice(-4);
          return;
        }
        inData = false;
        pending = text.slice(end + 5);
        socket.write('250 2.0.0 Accepted\r\n');
      } else {
        pending += chunk.toString('latin1');
      }
      for (let cut; !inData && (cut = pending.indexOf('\r\n')) >= 0;) {
        const line = pending.slice(0, cut);
        pending = pending.slice(cut + 2);
        if (/^DATA/i.test(line)) {
          inData = true;
          tail = '\r\n';
          socket.write('354 go on\r\n');
        } else if (/^QUIT/i.test(line)) {
          socket.end('221 bye\r\n');
        } else {
          socket.write('250 OK\r\n');
        }
      }
    });
    socket.on('error', () => {});
  });
}

module.exports = async () => {
  const server = await startNodePeer(sink);
  const line = `${'Lorem ipsum dolor sit amet, consectetur adipiscing elit'.padEnd(76, '.')}\r\n`;
  const body = `${line}.stuffed\r\n`.repeat(Math.ceil(25e6 / (line.length + 10)));
  const mime = Buffer.from(`From: ann@example.com\r\nTo: bob@example.org\r\nSubject: large\r\n\r\n${body}`, 'latin1');
  const file = tempFolder().write('message.eml', mime);

  const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: server.port });
  succeeds(mailman, mailman.OpenSmtpConnection());
  const ours = () => succeeds(mailman, mailman.SendMimeBytes('ann@example.com', 'bob@example.org', mime));
  const python = await pythonPeer(
    `import smtplib\nm = open(${JSON.stringify(file)}, 'rb').read()\ns = smtplib.SMTP('127.0.0.1', ${server.port})\ns.ehlo()`,
    "s.sendmail('ann@example.com', ['bob@example.org'], m)\nresult = True",
  );
  await compare('25 MB send', { ours, peer: () => python.run(), peerName: 'smtplib', floor: 2.8, rounds: 3, bytes: mime.length });
  mailman.CloseSmtpConnection();
  await python.close();
  await server.stop();
};
