'use strict';

// Dovecot's IMAP server on loopback, as a process of its own with its configuration, users and mail in a
// temporary folder: plain with STARTTLS on one port, implicit TLS on another.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { run, startPeer, tempFolder } = require('.');

const users = { anna: 'secret-1', 'bj\u00f6rn': 'p\u00e4ss' };

function config(folder, owner) {
  const dir = `${folder.path("")}/`.replace(/\/+$/, "/");
  const passwd = Object.entries(users)
    .map(([name, password]) => `${name}:{PLAIN}${password}::::::`)
    .join('\n');
  folder.write('passwd', `${passwd}\n`);
  const key = folder.path('key.pem');
  const cert = folder.path('cert.pem');
  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '2',
    '-subj', '/CN=localhost', '-keyout', key, '-out', cert]);
  const asRoot = owner.uid === 0;
  return (port, imapsPort) => `
base_dir = ${dir}run
state_dir = ${dir}state
log_path = ${dir}dovecot.log
protocols = imap
listen = 127.0.0.1
ssl = yes
ssl_cert = <${cert}
ssl_key = <${key}
disable_plaintext_auth = no
auth_mechanisms = plain login cram-md5 digest-md5 xoauth2
auth_failure_delay = 0
auth_username_chars =
mail_max_userip_connections = 200
${asRoot ? '' : `default_login_user = ${owner.username}\ndefault_internal_user = ${owner.username}\ndefault_internal_group = ${owner.group}`}
passdb {
  driver = passwd-file
  args = ${dir}passwd
}
userdb {
  driver = static
  args = uid=${asRoot ? 'nobody' : owner.uid} gid=${asRoot ? 'nogroup' : owner.gid} home=${dir}home/%n
}
mail_location = maildir:~/Maildir
mail_plugins = quota
protocol imap {
  mail_plugins = $mail_plugins imap_quota
}
plugin {
  quota = maildir:User quota
  quota_rule = *:storage=2G
}
service imap-login {
  chroot =
  inet_listener imap {
    port = ${port}
  }
  inet_listener imaps {
    port = ${imapsPort}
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

/** Starts a server; `port` is plain with STARTTLS, `imapsPort` implicit TLS. */
async function startDovecot() {
  const folder = tempFolder();
  fs.chmodSync(folder.path(''), 0o755);
  const info = os.userInfo();
  const owner = { uid: info.uid, gid: info.gid, username: info.username, group: run('id', ['-gn']).toString().trim() };
  for (const user of Object.keys(users)) {
    const home = path.join(folder.path(''), 'home', user);
    fs.mkdirSync(home, { recursive: true });
    // As root, the mail belongs to nobody.
    if (info.uid === 0) run('chown', ['-R', 'nobody:nogroup', path.join(folder.path(''), 'home')]);
  }
  const makeConfig = config(folder, owner);
  const args = (port, imapsPort) => ['-F', '-c', folder.write('dovecot.conf', makeConfig(port, imapsPort))];
  const peer = await startPeer('dovecot', args, { ports: 2 });
  const maildir = (user) => path.join(folder.path(''), 'home', user, 'Maildir');
  // Puts each message of `messages` into the user's inbox as its bytes stand, seen, in that order.
  // Each message stored goes in a file of a name of its own: Dovecot knows a file by its name.
  let stored = 0;
  const store = (user, messages) => {
    const box = maildir(user);
    for (const sub of ['cur', 'new', 'tmp']) fs.mkdirSync(path.join(box, sub), { recursive: true });
    for (const bytes of messages) {
      const k = stored++;
      fs.writeFileSync(path.join(box, 'cur', `${1_700_000_000 + k}.M${k}P1.test:2,S`), bytes);
    }
    if (info.uid === 0) run('chown', ['-R', 'nobody:nogroup', path.dirname(box)]);
  };
  return Object.assign(peer, { imapsPort: peer.ports[1], folder, users, maildir, store });
}

module.exports = { startDovecot, users };
