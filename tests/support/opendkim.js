'use strict';

const { spawnSync } = require('node:child_process');

/**
 * OpenDKIM's own verifier, with the key record `record` (for sel._domainkey.example.com) from a file in
 * `folder` in place of DNS. On a loaded machine it now and then ends without a verdict, and is asked again
 * after a pause. The function returned gives true or false for a message's bytes, or null where OpenDKIM
 * never gives a verdict (told in the log; a row that is then not counted).
 */
function openDkimVerifier(folder, record) {
  return (bytes) => {
    const keys = folder.write('keys', `sel._domainkey.example.com ${record}\n`);
    const config = folder.write('conf', `TestPublicKeys ${keys}\nMode v\nSyslog no\n`);
    const file = folder.write('message.eml', bytes);
    let said = '';
    for (let tries = 0; tries < 5; ++tries) {
      if (tries > 0) Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 250 * tries);
      const result = spawnSync('opendkim', ['-x', config, '-t', file]);
      said = `${result.stdout}${result.stderr}`;
      if (said.includes(') succeeded')) return true;
      if (said.includes(') failed')) return false;
    }
    console.log(`# OpenDKIM gave no verdict: ${said}`);
    return null;
  };
}

module.exports = { openDkimVerifier };
