'use strict';

// OpenSSH's server on loopback, with a configuration and keys of its own.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const { quorvan, run, runText, startPeer, succeeds, tempFolder } = require('.');

const user = os.userInfo().username;
const folder = tempFolder();
const authorizedKeys = folder.write('authorized_keys', '');

/** The path of a private key, made at the first call. `type` is ssh-keygen's, with a size as in "ecdsa-384". */
function keyPath(role, type) {
  const path = folder.path(`${role}-${type}`);
  if (!fs.existsSync(path)) {
    const [kind, bits] = type.split('-');
    run('ssh-keygen', ['-q', '-N', '', '-f', path, '-t', kind, ...(bits ? ['-b', bits] : [])]);
    if (role === 'user') fs.appendFileSync(authorizedKeys, fs.readFileSync(`${path}.pub`));
  }
  return path;
}

/** An SshKey. The servers accept it if the role is "user". */
function sshKey(type = 'ed25519', role = 'user') {
  const key = new quorvan.SshKey();
  succeeds(key, key.FromOpenSshPrivateKey(fs.readFileSync(keyPath(role, type), 'utf8')));
  return key;
}

/** What `HostKeyFingerprint` should be, by ssh-keygen's account. */
function hostFingerprint(type) {
  const path = `${keyPath('host', type)}.pub`;
  const [bits, digest] = runText('ssh-keygen', ['-l', '-E', 'md5', '-f', path]).split(' ');
  return `${fs.readFileSync(path, 'utf8').split(' ')[0]} ${bits} ${digest.replace('MD5:', '')}`;
}

/** Connects an Ssh or SshTunnel, with these properties set first, and logs in. */
function logIn(client, port, properties = {}) {
  Object.assign(client, properties);
  succeeds(client, client.Connect('127.0.0.1', port));
  succeeds(client, client.AuthenticatePk(user, sshKey()));
  return client;
}

/**
 * Whether a server can be lent files of the test's own: it runs as root in a mount namespace where they are
 * mounted over the system's.
 */
const canMount = process.getuid() === 0 && spawnSync('unshare', ['-m', 'true']).status === 0;

/** The command and arguments that run `command` with each `[file, target]` of `mounts` mounted over its target. */
function withMounts(mounts, command) {
  const script = `${mounts.map((_, index) => `mount --bind "$${2 * index + 1}" "$${2 * index + 2}" && `).join('')}shift ${2 * mounts.length} && exec "$@"`;
  return ['unshare', ['-m', '--propagation', 'private', 'sh', '-c', script, 'sh', ...mounts.flat(), command]];
}

// sshd reads the user's password from /etc/shadow.
function shadowWith(password) {
  const hash = runText('openssl', ['passwd', '-6', password]).trim();
  return folder.write(`shadow-${password}`, `${user}:${hash}:19000:0:99999:7:::\n`);
}

/**
 * Starts sshd with these options on top of its defaults. `connect(properties)` gives a logged-in Ssh. With a
 * `password`, which needs `canMount`, sshd also takes that password for `user`.
 */
async function startSshd(options = {}, hostKeys = ['ed25519'], { password } = {}) {
  if (process.getuid() === 0) fs.mkdirSync('/run/sshd', { recursive: true });
  const settings = { ListenAddress: '127.0.0.1', AuthorizedKeysFile: authorizedKeys, StrictModes: 'no', PidFile: 'none' };
  const args = [
    ...['-D', '-e', '-f', '/dev/null'],
    ...hostKeys.flatMap((type) => ['-h', keyPath('host', type)]),
    ...Object.entries({ ...settings, SetEnv: `HOME=${folder.path()}`, ...options }).map(([name, value]) => `-o${name}=${value}`),
  ];

  const [command, prefix] = password === undefined ? ['/usr/sbin/sshd', []] : withMounts([[shadowWith(password), '/etc/shadow']], '/usr/sbin/sshd');
  const server = await startPeer(command, (port) => [...prefix, ...args, '-p', String(port)]);
  server.connect = (properties) => logIn(new quorvan.Ssh(), server.port, { ReadTimeoutMs: 60_000, MaxPacketSize: 32768, ...properties });
  return server;
}

/** Sends `bytes` through cat on the server, and returns what comes back. */
function echoThrough(ssh, bytes) {
  const channel = ssh.QuickCmdSend('cat');
  succeeds(ssh, ssh.ChannelSendData(channel, bytes));
  succeeds(ssh, ssh.ChannelSendEof(channel));
  succeeds(ssh, ssh.ChannelReceiveToClose(channel));
  return ssh.GetReceivedData(channel);
}

module.exports = { canMount, echoThrough, hostFingerprint, keyPath, logIn, sshKey, startSshd, user, withMounts };
