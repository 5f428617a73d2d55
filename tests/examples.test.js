'use strict';

const assert = require('node:assert/strict');
const { readdirSync } = require('node:fs');
const { join } = require('node:path');
const { test } = require('node:test');
const { moduleEnv, root, run, tempFolder } = require('./support');

const folder = join(root, 'examples');

// The examples that talk to a server of another kind get one on loopback, and its details as arguments.
const peers = {
  async 'ssh_command.js'() {
    const { hostFingerprint, keyPath, startSshd, user } = require('./support/sshd');
    const server = await startSshd();
    const args = ['127.0.0.1', server.port, hostFingerprint('ed25519'), user, keyPath('user', 'ed25519'), 'echo hi'];
    return { args: args.map(String), prints: /^hi$/m, stop: () => server.stop() };
  },
};

for (const name of readdirSync(folder).filter((file) => file.endsWith('.js'))) {
  test(`examples/${name} runs`, async () => {
    const peer = await peers[name]?.();
    try {
      const cwd = tempFolder().path();
      const output = run(process.execPath, [join(folder, name), ...(peer?.args ?? [])], { cwd, env: moduleEnv() });
      if (peer) assert.match(output.toString(), peer.prints);
      // Only the tour leaves its result behind; the others clean up after themselves.
      assert.deepEqual(readdirSync(cwd), name === 'tour.js' ? ['tour.zip'] : []);
    } finally {
      await peer?.stop();
    }
  });
}
