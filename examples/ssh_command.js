'use strict';

// Runs a command on a server whose host key is known.

const { Ssh, SshKey } = require('quorvan');

function runCommand(host, port, fingerprint, user, keyPath, command) {
  const key = new SshKey();
  if (!key.FromOpenSshPrivateKey(key.LoadText(keyPath))) throw new Error(key.LastErrorText);

  const ssh = new Ssh();
  ssh.ReadTimeoutMs = 60_000;
  ssh.ReqExecCharset = 'utf-8';
  if (!ssh.Connect(host, Number(port))) throw new Error(ssh.LastErrorText);

  // Any server can answer a connect. Only the one with the known key may see the login.
  if (ssh.HostKeyFingerprint !== fingerprint) throw new Error(`Unknown host key: ${ssh.HostKeyFingerprint}`);
  if (!ssh.AuthenticatePk(user, key)) throw new Error(ssh.LastErrorText);

  const channel = ssh.QuickCmdSend(command);
  if (channel < 0 || !ssh.ChannelReceiveToClose(channel)) throw new Error(ssh.LastErrorText);

  // Taking the last of the output releases the channel, so the status comes first.
  process.exitCode = ssh.GetChannelExitStatus(channel);
  process.stdout.write(ssh.GetReceivedData(channel));
  ssh.Disconnect();
}

const args = process.argv.slice(2);
if (args.length === runCommand.length) runCommand(...args);
else console.log('Usage: node ssh_command.js HOST PORT FINGERPRINT USER KEY_FILE COMMAND');
