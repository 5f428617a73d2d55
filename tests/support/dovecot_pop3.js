'use strict';

// Dovecot's POP3 server on loopback, as a process of its own with its configuration, users and mail in a
// temporary folder: plain with STLS on one port, implicit TLS on another. A user's token for XOAUTH2 is
// the password.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { run, startPeer, tempFolder } = require('.');

const users = { anna: 'secret-1', bert: 'pass word' };

function config(folder, owner, { plaintext = true } = {}) {
  const dir = `${folder.path('')}/`.replace(/\/+$/, '/');
  folder.write('passwd', `${Object.entries(users).map(([name, password]) => `${name}:{PLAIN}${password}::::::`).join('\n')}\n`);
  const key = folder.path('key.pem');
  const cert = folder.path('cert.pem');
  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '2',
    '-subj', '/CN=localhost', '-keyout', key, '-out', cert]);
  const asRoot = owner.uid === 0;
  return (port, pop3sPort) => `
base_dir = ${dir}run
state_dir = ${dir}state
log_path = ${dir}dovecot.log
protocols = pop3
listen = 127.0.0.1
ssl = yes
ssl_cert = <${cert}
ssl_key = <${key}
disable_plaintext_auth = ${plaintext ? 'no' : 'yes'}
auth_mechanisms = plain apop xoauth2
auth_failure_delay = 0
mail_max_userip_connections = 200
login_greeting = Dovecot ready.
${asRoot ? '' : `default_login_user = ${owner.username}\ndefault_internal_user = ${owner.username}\ndefault_internal_group = ${owner.group}`}
passdb {
  driver = passwd-file
  args = ${dir}passwd
}
userdb {
  driver = static
  args = uid=${asRoot ? 'nobody' : owner.uid} gid=${asRoot ? 'nogroup' : owner.gid} home=${dir}home/%n
}
mail_location = maildir:~/Maildir:INDEX=MEMORY
service pop3-login {
  chroot =
  inet_listener pop3 {
    port = ${port}
  }
  inet_listener pop3s {
    port = ${pop3sPort}
    ssl = yes
  }
}
service anvil {
  chroot =
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
`;
}

/**
 * Starts a server; `port` is plain with STLS, `pop3sPort` implicit TLS. `deliver(user, messages)` replaces the
 * user's mailbox with these messages, in this order; `add(user, message)` puts one more after them;
 * `mailbox(user)` lists the files left in it.
 */
async function startDovecotPop3(options = {}) {
  const folder = tempFolder();
  fs.chmodSync(folder.path(''), 0o755);
  const info = os.userInfo();
  const owner = { uid: info.uid, gid: info.gid, username: info.username, group: run('id', ['-gn']).toString().trim() };
  const maildir = (user) => path.join(folder.path(''), 'home', user, 'Maildir');
  let replaced = 0;
  const deliver = (user, messages) => {
    // A session of an earlier test may still be closing the old mailbox, so the folder is moved aside whole
    // rather than emptied under it; the indexes are kept in memory, so none is written into the new one.
    const home = path.join(folder.path(''), 'home', user);
    if (fs.existsSync(home)) fs.renameSync(home, path.join(folder.path(''), `replaced-${++replaced}`));
    for (const sub of ['cur', 'new', 'tmp']) fs.mkdirSync(path.join(maildir(user), sub), { recursive: true });
    messages.forEach((message, index) => {
      fs.writeFileSync(path.join(maildir(user), 'cur', `${1_700_000_000 + index}.M${index}P1.test:2,`), message);
    });
    // As root, the mail belongs to nobody.
    if (info.uid === 0) run('chown', ['-R', 'nobody:nogroup', path.join(folder.path(''), 'home')]);
  };
  // One more message after those in the mailbox, for the sessions that begin after it.
  let added = 0;
  const add = (user, message) => {
    const file = path.join(maildir(user), 'cur', `${1_800_000_000 + ++added}.M${added}P2.test:2,`);
    fs.writeFileSync(file, message);
    if (info.uid === 0) run('chown', ['nobody:nogroup', file]);
  };
  const mailbox = (user) => ['cur', 'new'].flatMap((sub) => fs.readdirSync(path.join(maildir(user), sub)));
  const makeConfig = config(folder, owner, options);
  const args = (port, pop3sPort) => ['-F', '-c', folder.write('dovecot.conf', makeConfig(port, pop3sPort))];
  const peer = await startPeer('dovecot', args, { ports: 2 });
  return Object.assign(peer, { pop3sPort: peer.ports[1], folder, users, deliver, add, mailbox, cert: folder.path('cert.pem') });
}

module.exports = { startDovecotPop3, users };
