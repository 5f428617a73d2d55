// Run by scripts/check_package.sh against the installed package, in every supported Node.js.

import assert from 'assert';
import { createRequire } from 'module';
import { isMainThread, Worker } from 'worker_threads';
import { Crypt2, JsonObject } from 'quorvan';

assert.strictEqual(createRequire(import.meta.url)('quorvan').JsonObject, JsonObject);

const json = new JsonObject();
assert.ok(json.Load('{"greeting":"héllo"}'));
assert.strictEqual(json.StringOf('greeting'), 'héllo');

const crypt = new Crypt2();
crypt.HashAlgorithm = 'md5';
assert.strictEqual(crypt.HashBytes(Buffer.from('abc')).toString('hex'), '900150983cd24fb0d6963f7d28e17f72');

process.exitCode = 1;
crypt.HashFileAsync('package.json').Run((task) => {
  assert.strictEqual(task.GetResultBytes().length, 16);
  process.exitCode = 0;
  if (isMainThread) new Worker(new URL(import.meta.url)).on('exit', (code) => assert.strictEqual(code, 0));
});
