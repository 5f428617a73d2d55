'use strict';

// The SMTP sink of the mail tests (tests/mail/smtp_server.py, on aiosmtpd) on loopback, with a throwaway
// certificate, storing each message it takes in a temporary folder of its own.

const fs = require('node:fs');
const path = require('node:path');
const { startPeer, tempFolder } = require('.');
const { makeSelfSigned } = require('./certificates');

/**
 * Starts a sink in `mode` ('plain', 'starttls' or 'implicit'), with the server's `flags` ('no8bitmime',
 * 'smtputf8'). Resolves with the peer, whose `mail` is the folder it stores into and `lastReceived()` the bytes
 * of the last message it took, after its envelope line.
 */
async function startSmtpSink(mode = 'plain', ...flags) {
  const identity = makeSelfSigned('/CN=localhost', { key: 'rsa' });
  const mail = tempFolder();
  const sink = await startPeer('/usr/bin/python3', (port) => [path.join(__dirname, '../mail/smtp_server.py'), mode,
    String(port), mail.path(''), identity.path, identity.keyPath, ...flags]);
  const files = () => fs.readdirSync(mail.path('')).filter((name) => name.endsWith('.eml'))
    .sort((a, b) => parseInt(a) - parseInt(b));
  const read = (name) => {
    const bytes = fs.readFileSync(mail.path(name));
    return bytes.subarray(bytes.indexOf(0x0a) + 1);
  };
  return Object.assign(sink, { mail, files, read, lastReceived: () => read(files().at(-1)) });
}

/**
 * What a server took since the last look: `names()` lists what it holds, `read(name)` gives one message. The
 * function returned gives the messages added since it was last called, with CR LF line ends (Postfix and
 * Dovecot keep LF alone).
 */
function arrivals(names, read) {
  let seen = new Set(names());
  return () => {
    const added = names().filter((name) => !seen.has(name));
    seen = new Set([...seen, ...added]);
    return added.map((name) => Buffer.from(read(name).toString('latin1').replace(/\r?\n/g, '\r\n'), 'latin1'));
  };
}

module.exports = { arrivals, startSmtpSink };
