'use strict';

const { test } = require('node:test');
const { quorvan, succeeds } = require('../support');
const { connect, startEchoServer } = require('../net/connection/support');
const { startSshd, sshKey, user } = require('../support/sshd');
const { repeat, scaled, staysFlat } = require('./support');

const rounds = 8;
const perRound = Math.ceil(scaled(1000) / (rounds + 1));

test('a thousand sockets connect, talk and close, and leave nothing open', async (t) => {
  const echo = await startEchoServer();
  const round = () =>
    repeat(perRound, (i) => {
      const socket = connect(echo.port);
      succeeds(socket, socket.SendString(`${i}\r\n`));
      succeeds(socket, socket.ReceiveToCRLF());
      // Half are closed, and half are left to the collector.
      if (i % 2 === 0) succeeds(socket, socket.Close(10_000));
    });
  t.diagnostic(await staysFlat(`${perRound * rounds} connects`, rounds, round));
  await echo.stop();
});

test('a thousand SSH connections, some of them logged in, leave nothing open', async (t) => {
  // Unauthenticated connections beyond MaxStartups would be dropped at random.
  const sshd = await startSshd({ MaxStartups: '100000' });
  const key = sshKey();
  const round = () =>
    repeat(perRound, (i) => {
      const ssh = Object.assign(new quorvan.Ssh(), { ReadTimeoutMs: 60_000 });
      succeeds(ssh, ssh.Connect('127.0.0.1', sshd.port));
      if (i % 10 === 0) succeeds(ssh, ssh.AuthenticatePk(user, key));
      if (i % 2 === 0) ssh.Disconnect();
    });
  t.diagnostic(await staysFlat(`${perRound * rounds} SSH connections`, rounds, round));
  await sshd.stop();
});
