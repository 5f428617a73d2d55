'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const test = require('node:test');
const { quorvan, fails, run, startPeer, succeeds, tempFolder } = require('../../support');
const { canMount, keyPath, sshKey, startSshd, user, withMounts } = require('../../support/sshd');

const rejected = 5;
const script = path.join(__dirname, 'login_server.py');
const startParamiko = (...options) => startPeer('/usr/bin/python3', (port) => [script, String(port), keyPath('host', 'ed25519'), keyPath('other-host', 'ed25519'), ...options]);
const paramiko = startParamiko();

function connected({ port }, properties) {
  const ssh = Object.assign(new quorvan.Ssh(), properties);
  succeeds(ssh, ssh.Connect('127.0.0.1', port));
  return ssh;
}

test('every kind of key', async () => {
  const stock = await startSshd();
  const old = await startSshd({ PubkeyAcceptedAlgorithms: 'ssh-rsa,ssh-dss' });
  const cases = [...['rsa-2048', 'ecdsa-256', 'ecdsa-384', 'ecdsa-521', 'ed25519'].map((type) => [stock, type]), [old, 'dsa']];

  for (const [server, type] of cases) {
    const ssh = connected(server);
    fails(ssh, ssh.AuthenticatePk(user, sshKey('ed25519', 'stranger')), 'NOT using the correct private key');
    assert.equal(ssh.AuthFailReason, rejected);
    succeeds(ssh, ssh.AuthenticatePk(user, sshKey(type)));
    fails(ssh, ssh.AuthenticatePw(user, 'x'), 'Already authenticated.');
  }
});

// Each class that logs in with a key, with an RSA key, on servers that take one signature name for it, or all.
// OpenSSH lists every name in its EXT_INFO, whatever it takes; Dropbear what it takes.
const rsaLogins = {
  Ssh: (port, login, key) => {
    const ssh = connected({ port });
    return [ssh, ssh.AuthenticatePk(login, key)];
  },
  SFtp: (port, login, key) => {
    const sftp = new quorvan.SFtp();
    return [sftp, sftp.Connect('127.0.0.1', port) && sftp.AuthenticatePk(login, key)];
  },
  Scp: (port, login, key) => {
    const ssh = connected({ port });
    const scp = new quorvan.Scp();
    const remote = tempFolder().path('sent.txt');
    const ok = ssh.AuthenticatePk(login, key) && scp.UseSsh(ssh) && scp.UploadString(remote, 'sent', 'utf-8');
    return [ssh, ok && fs.readFileSync(remote, 'utf8') === 'sent'];
  },
  SshTunnel: (port, login, key) => {
    const tunnel = new quorvan.SshTunnel();
    return [tunnel, tunnel.Connect('127.0.0.1', port) && tunnel.AuthenticatePk(login, key)];
  },
  MailMan: (port, login, key) => {
    const mailman = new quorvan.MailMan();
    return [mailman, mailman.SshOpenTunnel('127.0.0.1', port) && mailman.SshAuthenticatePk(login, key)];
  },
  Imap: (port, login, key) => {
    const imap = new quorvan.Imap();
    return [imap, imap.SshOpenTunnel('127.0.0.1', port) && imap.SshAuthenticatePk(login, key)];
  },
};

// Dropbear lists what it takes, SHA-256 at best. It reads the user's keys in the user's home, which it is lent.
async function startDropbear() {
  const home = tempFolder();
  home.write('.ssh/authorized_keys', fs.readFileSync(`${keyPath('user', 'rsa-2048')}.pub`));
  run('dropbearkey', ['-t', 'rsa', '-s', '2048', '-f', home.path('host')]);
  const [command, prefix] = withMounts([[home.path(), os.userInfo().homedir]], '/usr/sbin/dropbear');
  return startPeer(command, (port) => [...prefix, '-F', '-E', '-P', home.path('pid'), '-r', home.path('host'), '-p', `127.0.0.1:${port}`]);
}

test('RSA keys sign with the best name that the server lists, once', async () => {
  const servers = [
    ...(canMount ? [['Dropbear', await startDropbear(), user, 'rsa-sha2-256']] : []),
    ['OpenSSH with SHA-512 alone', await startSshd({ PubkeyAcceptedAlgorithms: 'rsa-sha2-512' }), user, 'rsa-sha2-512'],
    ['OpenSSH', await startSshd(), user, 'rsa-sha2-512'],
    ['a server that lists nothing', await startParamiko('unlisted'), 'key', 'rsa-sha2-256'],
  ];
  for (const [name, server, login, algorithm] of servers) {
    // The Python server runs no commands, which Scp needs.
    const classes = Object.entries(rsaLogins).filter(([kind]) => login === user || kind !== 'Scp');
    for (const [kind, logIn] of classes) {
      const [client, ok] = logIn(server.port, login, sshKey('rsa-2048'));
      assert.equal(ok, true, `${kind} on ${name}\n${client.LastErrorText}`);
      assert.deepEqual(client.LastErrorText.match(/publicKeyAlgorithm: \S+/g), [`publicKeyAlgorithm: ${algorithm}`], `${kind} on ${name}`);
    }
    await server.stop();
  }
});

// Those that log in once and then work on their connection.
const sshClients = { Ssh: quorvan.Ssh, SFtp: quorvan.SFtp, SshTunnel: quorvan.SshTunnel };

function connectedClient(Class, port) {
  const client = new Class();
  succeeds(client, client.Connect('127.0.0.1', port));
  return client;
}

// As `ssh -i wrong1 -i wrong2 -i right` offers them: each wrong key costs one of sshd's six tries.
test('several RSA keys, one try each', async () => {
  const server = await startSshd();
  for (const [kind, Class] of Object.entries(sshClients)) {
    const client = connectedClient(Class, server.port);
    for (const role of ['wrong1', 'wrong2']) {
      fails(client, client.AuthenticatePk(user, sshKey('rsa-2048', role)), 'NOT using the correct private key');
      assert.equal(client.LastErrorText.match(/Sent public-key request/g).length, 1, kind);
    }
    succeeds(client, client.AuthenticatePk(user, sshKey('rsa-2048')));
  }
  await server.stop();
});

test('a wrong key leaves the password its try', { skip: !canMount && 'sshd cannot be given a password here' }, async () => {
  const server = await startSshd({ MaxAuthTries: 2, PermitRootLogin: 'yes' }, undefined, { password: 'hunter2' });
  for (const [kind, Class] of Object.entries(sshClients)) {
    const client = connectedClient(Class, server.port);
    fails(client, client.AuthenticatePk(user, sshKey('rsa-2048', 'wrong1')), 'NOT using the correct private key');
    assert.equal(client.AuthenticatePw(user, 'hunter2'), true, `${kind}\n${client.LastErrorText}`);
  }
  await server.stop();
});

test('a disconnect for too many tries says so, and so do the calls after it', async () => {
  const server = await startSshd({ MaxAuthTries: 2 });
  for (const [kind, Class] of Object.entries(sshClients)) {
    const client = connectedClient(Class, server.port);
    fails(client, client.AuthenticatePk(user, sshKey('rsa-2048', 'wrong1')), 'NOT using the correct private key');
    fails(client, client.AuthenticatePk(user, sshKey('rsa-2048', 'wrong2')), 'The server ended the connection: Too many authentication failures');
    assert.equal(client instanceof quorvan.SshTunnel ? client.IsSshConnected() : client.IsConnected, false, kind);
    fails(client, client.AuthenticatePw(user, 'x'), 'ended the connection at an earlier login: Too many authentication failures');
    succeeds(client, client.Connect('127.0.0.1', server.port));
    succeeds(client, client.AuthenticatePk(user, sshKey('rsa-2048')));
  }
  await server.stop();
});

test('passwords, also in ANSI', async () => {
  const ssh = connected(await paramiko, { EnableCompression: true });
  assert.equal(ssh.LastJsonData().StringOf('incomingCompression'), 'zlib');
  fails(ssh, ssh.AuthenticatePw('plain', 'wrong'), 'invalid login');
  assert.doesNotMatch(ssh.LastErrorText, /Retrying|wrong/);
  assert.equal(ssh.UserAuthBanner, 'Welcome');
  succeeds(ssh, ssh.AuthenticatePw('plain', 'grün'));
});

function secured(text) {
  const string = new quorvan.SecureString();
  assert.ok(string.Append(text));
  return string;
}

test('logins from secure strings', async () => {
  const both = connected(await paramiko);
  succeeds(both, both.AuthenticateSecPwPk(secured('both'), secured('secret'), sshKey()));
  const plain = connected(await paramiko);
  fails(plain, plain.AuthenticateSecPw(secured('plain'), secured('wrong')), 'correct login');
  succeeds(plain, plain.AuthenticateSecPw(secured('plain'), secured('grün')));
});

test('a partial success is no login', async () => {
  const both = connected(await paramiko);
  succeeds(both, both.AuthenticatePwPk('both', 'secret', sshKey()));

  const never = connected(await paramiko, { UncommonOptions: 'KeyboardInteractiveFollowup' });
  fails(never, never.AuthenticatePw('never', 'secret'), 'partial success');
  fails(never, never.AuthenticatePwPk('never', 'secret', sshKey()), 'partial success');
  fails(never, never.OpenSessionChannel(), 'Must first authenticate');
});

test('prompts', async () => {
  const changing = connected(await paramiko);
  succeeds(changing, changing.AuthenticatePw('prompts', '|old|new|'));
  assert.equal(changing.PasswordChangeRequested, true);

  const ssh = connected(await paramiko);
  assert.match(ssh.StartKeyboardAuth('prompts'), /numPrompts="2".*a &lt; b.*<prompt2 echo="1">New password:/s);
  fails(ssh, ssh.ContinueKeyboardAuth('<r><response2>hunter2</response2></r>'), 'invalidResponseXml');
  assert.doesNotMatch(ssh.LastErrorText, /hunter2/);
  assert.match(ssh.ContinueKeyboardAuth('<r><response1>old</response1><response2>new</response2></r>'), /<success>/);
});

// Runs a command of the server's own, which waits for the EOF and so for the reply to the request.
function ask(ssh, command) {
  const channel = ssh.QuickCmdSend(command);
  succeeds(ssh, ssh.ChannelSendEof(channel) && ssh.ChannelReceiveToClose(channel));
  return ssh.GetReceivedText(channel, 'utf-8');
}

test('"|old|new|" asks the password method for a change', async () => {
  const ssh = connected(await paramiko);
  fails(ssh, ssh.AuthenticatePw('plain', '|secret|new|'), 'correct login');
  assert.doesNotMatch(ssh.LastErrorText, /Retrying/);
  succeeds(ssh, ssh.AuthenticatePw('plain', 'secret'));
  assert.equal(ask(ssh, 'changes'), '1');
});

test('the server may neither open channels nor change its key', async () => {
  const ssh = connected(await paramiko);
  succeeds(ssh, ssh.AuthenticatePw('plain', 'secret'));
  assert.equal(ask(ssh, 'open'), 'refused 1');
  succeeds(ssh, ssh.ReKey());

  assert.equal(ask(ssh, 'swap'), 'swapped');
  fails(ssh, ssh.ReKey(), 'host key changed');
  assert.equal(ssh.IsConnected, false);
});
