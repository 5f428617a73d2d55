'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { quorvan, fails, startPeer, succeeds, tempFolder } = require('../../support');
const { keyPath, sshKey, startSshd, user } = require('../../support/sshd');

const rejected = 5;
const script = path.join(__dirname, 'login_server.py');
const paramiko = startPeer('/usr/bin/python3', (port) => [script, String(port), keyPath('host', 'ed25519'), keyPath('other-host', 'ed25519')]);

function connected({ port }, properties) {
  const ssh = Object.assign(new quorvan.Ssh(), properties);
  succeeds(ssh, ssh.Connect('127.0.0.1', port));
  return ssh;
}

test('every kind of key', async () => {
  const stock = await startSshd();
  const old = await startSshd({ PubkeyAcceptedAlgorithms: 'ssh-rsa,ssh-dss' });
  const cases = [
    ...['rsa-2048', 'ecdsa-256', 'ecdsa-384', 'ecdsa-521', 'ed25519'].map((type) => [stock, type]),
    [old, 'rsa-2048'],
    [old, 'dsa'],
  ];

  for (const [server, type] of cases) {
    const ssh = connected(server);
    fails(ssh, ssh.AuthenticatePk(user, sshKey('ed25519', 'stranger')), 'NOT using the correct private key');
    assert.equal(ssh.AuthFailReason, rejected);
    succeeds(ssh, ssh.AuthenticatePk(user, sshKey(type)));
    fails(ssh, ssh.AuthenticatePw(user, 'x'), 'Already authenticated.');
  }
});

// Each class that logs in with a key, with an RSA key, on a server that takes only SHA-512 for it and on one
// at OpenSSH's defaults. The server names what it takes in its EXT_INFO.
const rsaLogins = {
  Ssh: (port, key) => {
    const ssh = connected({ port });
    return [ssh, ssh.AuthenticatePk(user, key)];
  },
  SFtp: (port, key) => {
    const sftp = new quorvan.SFtp();
    return [sftp, sftp.Connect('127.0.0.1', port) && sftp.AuthenticatePk(user, key)];
  },
  Scp: (port, key) => {
    const ssh = connected({ port });
    const scp = new quorvan.Scp();
    const remote = tempFolder().path('sent.txt');
    const ok = ssh.AuthenticatePk(user, key) && scp.UseSsh(ssh) && scp.UploadString(remote, 'sent', 'utf-8');
    return [ssh, ok && fs.readFileSync(remote, 'utf8') === 'sent'];
  },
  SshTunnel: (port, key) => {
    const tunnel = new quorvan.SshTunnel();
    return [tunnel, tunnel.Connect('127.0.0.1', port) && tunnel.AuthenticatePk(user, key)];
  },
  MailMan: (port, key) => {
    const mailman = new quorvan.MailMan();
    return [mailman, mailman.SshOpenTunnel('127.0.0.1', port) && mailman.SshAuthenticatePk(user, key)];
  },
  Imap: (port, key) => {
    const imap = new quorvan.Imap();
    return [imap, imap.SshOpenTunnel('127.0.0.1', port) && imap.SshAuthenticatePk(user, key)];
  },
};

test('RSA keys sign with what the server takes', async () => {
  const servers = { 'SHA-512 alone': await startSshd({ PubkeyAcceptedAlgorithms: 'rsa-sha2-512' }), default: await startSshd() };
  for (const [name, server] of Object.entries(servers)) {
    for (const [kind, logIn] of Object.entries(rsaLogins)) {
      const [client, ok] = logIn(server.port, sshKey('rsa-2048'));
      assert.equal(ok, true, `${kind} on ${name}\n${client.LastErrorText}`);
      assert.match(client.LastErrorText, /publicKeyAlgorithm: rsa-sha2-512/, `${kind} on ${name}`);
    }
    await server.stop();
  }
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
