'use strict';

const assert = require('node:assert/strict');
const { test } = require('node:test');
const net = require('node:net');
const { once } = require('node:events');
const { inFreshNode, patternBytes, quorvan, root, runText, succeeds, tempFolder, until } = require('../support');
const { startSshd } = require('../support/sshd');

const { BinData, Crypt2, Csv, Log, QvDateTime, Stream, StringBuilder, Task } = quorvan;
const largeFile = tempFolder().write('large', patternBytes(4 << 20));

function asText(value) {
  const builder = new StringBuilder();
  builder.Append(value);
  return builder.GetAsString();
}

function logged(method, value) {
  const log = new Log();
  log[method]('value', value);
  return log.LastErrorText.match(/value: (.*)\r/)[1];
}

test('arguments are coerced as the language does it, but a number must be given one', () => {
  const numbers = ['12', ' 0x1f ', '-0', '1e3', '\u00a05\n', true, false, 3.9, -3.9, 2 ** 32 - 1, -(2 ** 31)];
  const noNumbers = ['x', '', ' \t', '12px', null, undefined, [7], {}, new Date(0), Symbol('s'), 1n];
  const log = new Log();
  for (const value of [...numbers, ...noNumbers]) {
    const isNumber = numbers.includes(value);
    if (value === null || value === undefined) {
      // No text the caller gave: as a key it would be the word itself.
      assert.throws(() => asText(value), { name: 'TypeError', message: `The argument text of Append takes a string, not ${value}` });
    } else if (typeof value !== 'symbol') {
      assert.equal(asText(value), String(value));
    }
    for (const method of ['LogInt', 'LogInt64']) {
      if (isNumber) continue;
      assert.throws(() => log[method]('value', value), {
        name: 'TypeError',
        message: `The argument value of ${method} takes a number, a numeric string or a boolean`,
      });
      assert.equal(log.LastMethodSuccess, false);
    }
    if (isNumber) {
      assert.equal(logged('LogInt', value), String(value | 0));
      assert.equal(logged('LogInt64', value), String(Math.trunc(value) || 0));
    }
    log.VerboseLogging = value;
    assert.equal(log.VerboseLogging, Boolean(value));
  }

  // What the bits of the parameter cannot hold, JavaScript would wrap or make 0 of.
  for (const [method, value, range] of [
    ['LogInt', NaN, '-2147483648 to 4294967295, not NaN'],
    ['LogInt', 2 ** 32 + 1, '-2147483648 to 4294967295, not 4294967297'],
    ['LogInt', ' -2147483649 ', '-2147483648 to 4294967295, not -2147483649'],
    ['LogInt64', -Infinity, '-9223372036854775808 to 9223372036854775807, not -Infinity'],
    ['LogInt64', 'Infinity', '-9223372036854775808 to 9223372036854775807, not Infinity'],
  ]) {
    const message = `The argument value of ${method} takes an integer from ${range}`;
    assert.throws(() => log[method]('value', value), { name: 'RangeError', message });
  }
  assert.equal(logged('LogInt64', 2 ** 32 + 1), '4294967297');
});

test('a string of any length arrives whole, NULs and a leading U+FEFF included', () => {
  for (let length = 500; length < 520; length++) {
    const text = `${'a'.repeat(length)}😀é`;
    assert.equal(asText(text), text);
  }
  assert.equal(asText('\uFEFFa\0b'), '\uFEFFa\0b');

  // A long text is read at first as if it were ASCII, and a large ASCII result is handed over whole.
  const long = 'a'.repeat(3 << 19);
  for (const text of [long, `é${long}`, `${long}é`, `${long}😀`, `${long}\uFFFD`, 'é'.repeat(3 << 19)]) {
    assert.ok(asText(text) === text, text.slice(0, 2));
  }
  // A surrogate that none pairs has no UTF-8 form: the text is refused, not read with U+FFFD in its place.
  for (const text of [`\uD800${long}`, `${long}\uDC00`, `${long}\uD800\0b`]) {
    assert.throws(() => asText(text), { name: 'TypeError', message: /not one with an unpaired surrogate/ });
  }
  assert.ok(asText(`\uFEFF${long}\0b`) === `\uFEFF${long}\0b`);

  // What follows a NUL, ASCII or not, is read and given back.
  const cases = [
    [`${long}\0é`, `${long}\0é`],
    [`é${long}\0b`, `é${long}\0b`],
    [`\0${long}`, `\0${long}`],
    [`${long}\uFFFD\0b`, `${long}\uFFFD\0b`],
    [`${'a'.repeat(600)}\0${long}`, `${'a'.repeat(600)}\0${long}`],
    [`${'\0'.repeat(600)}b`, `${'\0'.repeat(600)}b`],
    // Characters beyond Latin-1 whose low byte is ASCII.
    ['Ł'.repeat(3 << 19), 'Ł'.repeat(3 << 19)],
    [`${long}Ł`, `${long}Ł`],
  ];
  for (const [text, expected] of cases) assert.ok(asText(text) === expected, JSON.stringify(text.slice(0, 2)));

  // Base64 cannot hold a NUL: the call fails rather than decode the text before it.
  const bytes = patternBytes(3 << 19);
  const decoded = new BinData();
  const encoded = bytes.toString('base64');
  assert.equal(decoded.AppendEncoded(`${encoded}\0${encoded}`, 'base64'), false);
  assert.equal(decoded.LastMethodSuccess, false);
  assert.equal(decoded.NumBytes, 0);
});

test('a long string reads as the script holds it, whole', () => {
  // The module holds the text as it is; one with a lone surrogate is refused.
  const long = 'a'.repeat(3 << 19);
  const justOver = 'a'.repeat(600);
  // Both of these are ASCII held in two bytes a character, as slices of a string that needed them.
  const twoByteAscii = `Ł${long}`.slice(1);
  const twoByteShort = `Ł${justOver}`.slice(1);
  const texts = [
    long, justOver, twoByteAscii, twoByteShort,
    `\0${long}`, `a\0${long}`, `${long}\0`, `${long.slice(1)}\0b`, `${justOver}\0${long}`, `${twoByteAscii}\0Ł`,
    'é'.repeat(3 << 19), `${long}ÿ`, `ÿ${justOver}`, `${long}\0é`, `é${long}\0b`,
    'Ł'.repeat(3 << 19), `${long}Ł`, `Ł${justOver}`, `${long}\u0141\0A`,
    `${long}😀`, '😀'.repeat(1 << 18), `😀${justOver}\0😀`,
    `\uD800${long}`, `${long}\uDC00`, `${long}\uD800\0b`, `${justOver}\uDBFF`,
    `\uFEFF${long}`, `\uFEFF\uFEFF${justOver}`, `\uFEFF${long}\0é`, `\0\uFEFF${long}`,
  ];
  const http = new quorvan.Http();
  for (const text of texts) {
    const name = JSON.stringify(text.slice(0, 3) + text.slice(-3));
    if (!text.isWellFormed()) {
      const before = http.Login;
      assert.throws(() => asText(text), TypeError, `content: ${name}`);
      assert.throws(() => { http.Login = text; }, TypeError, `setting: ${name}`);
      assert.ok(http.Login === before, `setting kept: ${name}`);
      continue;
    }
    assert.ok(asText(text) === text, `content: ${name}`);
    http.Login = text;
    assert.ok(http.Login === text, `setting: ${name}`);
  }
});

test('a conversion that throws stops the call', () => {
  const builder = new StringBuilder();
  assert.throws(() => builder.Append(Symbol()), TypeError);
  assert.throws(() => builder.Append({ toString: () => assert.fail('mine') }), /mine/);
  assert.equal(builder.LastMethodSuccess, false);
  assert.equal(builder.Length, 0);
});

test('LastMethodSuccess follows the kind of the result', () => {
  const crypt = new Crypt2();
  const builder = new StringBuilder();
  const cases = [
    [builder, () => builder.Contains('x', true), false, true],
    [builder, () => builder.LoadFile('/nonexistent', 'utf-8'), false, false],
    [builder, () => builder.Clear(), undefined, true],
    [crypt, () => crypt.HashFileENC('/nonexistent'), null, false],
    [crypt, () => crypt.HashFile('/nonexistent'), Buffer.alloc(0), false],
    [crypt, () => crypt.CrcBytes('crc-32', Buffer.from('a')), 0xe8b7be43 | 0, true],
  ];
  for (const [object, call, result, success] of cases) {
    assert.deepEqual([call(), object.LastMethodSuccess], [result, success], String(call));
  }
});

test('a Date crosses in whole seconds, and an invalid one is refused', () => {
  const time = new QvDateTime();
  succeeds(time, time.SetFromDateTime(false, new Date('2200-03-04T05:06:07.890Z')));
  assert.equal(time.SetFromDateTime(false, new Date(NaN)), false);
  assert.deepEqual(time.GetAsDateTime(false), new Date('2200-03-04T05:06:07Z'));
});

test('a Buffer that a later argument detaches arrives empty', () => {
  const bytes = new Uint8Array(1 << 20).fill(1);
  const crypt = new Crypt2();
  const detach = () => structuredClone(bytes.buffer, { transfer: [bytes.buffer] }) && 'hex';
  assert.ok(!crypt.Encode(bytes, { toString: detach }));
});

test('a callback is replaced only by another function', () => {
  const crypt = new Crypt2();
  const callback = () => {};
  assert.equal(crypt.AbortCheck, undefined);
  crypt.AbortCheck = callback;
  crypt.AbortCheck = null;
  assert.deepEqual([crypt.AbortCheck, crypt.PercentDone, Object.keys(crypt)], [callback, undefined, []]);
});

test('PercentDone rises to the end, may call its object, and can abort', () => {
  const crypt = new Crypt2();
  const seen = [];
  crypt.PercentDone = (percent) => void seen.push([percent, crypt.EncodeString('a', 'utf-8', 'hex')]);
  succeeds(crypt, crypt.HashFileENC(largeFile));
  assert.deepEqual(seen.at(-1), [100, '61']);
  assert.ok(seen.length > 2 && seen.every(([percent], i) => i === 0 || percent > seen[i - 1][0]));

  for (const abort of [() => 'truthy', () => void (crypt.AbortCurrent = true)]) {
    crypt.PercentDone = abort;
    assert.equal(crypt.HashFileENC(largeFile), null);
  }
});

// AbortCurrent set in a callback is for the call that called back: a call of the same object made next,
// with progress of its own or none, runs to its answer and leaves the flag set, and the outer call aborts.
// An abort that the inner call's own callback asks stops that call alone.
test('AbortCurrent set in a callback aborts the call that called back, not the next call of its object', () => {
  const smallFile = tempFolder().write('small', patternBytes(100_000));
  const crypt = new Crypt2();
  const expected = crypt.HashFileENC(smallFile);
  const nested = {
    HashFileENC: [() => crypt.HashFileENC(smallFile), expected],
    CrcFile: [() => crypt.CrcFile('crc-32', smallFile), crypt.CrcFile('crc-32', smallFile)],
    HashStringENC: [() => crypt.HashStringENC('a'), crypt.HashStringENC('a')],
  };
  for (const [name, [call, result]] of Object.entries(nested)) {
    for (const callback of ['PercentDone', 'AbortCheck']) {
      const row = `${callback} then ${name}`;
      let calls = 0;
      let inner;
      crypt.HeartbeatMs = 1;
      crypt.PercentDone = crypt.AbortCheck = () => false;
      crypt[callback] = () => {
        if (++calls === 1) {
          crypt.AbortCurrent = true;
          inner = [call(), crypt.LastMethodSuccess, crypt.AbortCurrent];
        }
        return false;
      };
      assert.equal(crypt.HashFileENC(largeFile), null, row);
      assert.deepEqual(inner, [result, true, true], row);
      assert.deepEqual([crypt.LastMethodSuccess, crypt.AbortCurrent], [false, false], row);
      // The inner call's own callback aborts it, and the outer call goes on.
      calls = 0;
      crypt[callback] = () => {
        const call = ++calls;
        if (call === 1) inner = [crypt.HashFileENC(smallFile), crypt.AbortCurrent];
        if (call === 2) crypt.AbortCurrent = true;
        return false;
      };
      assert.equal(succeeds(crypt, crypt.HashFileENC(largeFile)), crypt.HashFileENC(largeFile), row);
      assert.deepEqual(inner, [null, false], row);
    }
  }
});

// An abort that the inner call's own callback asks after that call's last check, as at the end of an unzip
// that it reports, is left with the inner call: the call that called back sees AbortCurrent as it had it.
test('an abort asked by an inner call after its last check does not reach the call that called back', () => {
  let depth = 0;
  const folder = tempFolder();
  const build = new quorvan.Zip();
  build.NewZip(folder.path('a.zip'));
  build.AppendOneFileOrDir(largeFile, false);
  build.AppendString('small.txt', 'x'.repeat(100_000));
  assert.ok(build.WriteZipAndClose());
  const zip = new quorvan.Zip();
  assert.ok(zip.OpenZip(folder.path('a.zip')));
  zip.ProgressInfo = (name) => {
    if (depth > 0 && name === 'unzipEnd') zip.AbortCurrent = true;
  };
  // With the outer call's own abort asked before the inner call, and without.
  for (const outerAbort of [false, true]) {
    let calls = 0;
    let unzipped;
    zip.PercentDone = () => {
      if (depth > 0 || ++calls !== 2) return false;
      if (outerAbort) zip.AbortCurrent = true;
      depth++;
      unzipped = [zip.UnzipMatching(folder.path('inner'), 'small*', false), zip.AbortCurrent];
      depth--;
      return false;
    };
    const outer = zip.Unzip(folder.path(`outer-${outerAbort}`));
    assert.deepEqual([outer, unzipped, zip.AbortCurrent], [outerAbort ? -1 : 2, [1, outerAbort], false], `${outerAbort}`);
  }
});

test('a callback that throws aborts the call, and the exception reaches the caller', () => {
  const crypt = new Crypt2();
  let calls = 0;
  crypt.PercentDone = () => assert.fail(`call ${++calls}`);
  assert.throws(() => crypt.HashFileENC(largeFile), /call 1/);
  assert.deepEqual([calls, crypt.LastMethodSuccess], [1, false]);

  crypt.PercentDone = () => false;
  succeeds(crypt, crypt.HashFileENC(largeFile));
});

test('a callback can re-point its object while the call goes on', () => {
  const crypt = new Crypt2();
  const expected = crypt.HashFileENC(largeFile);
  const other = new Crypt2();
  other.HashAlgorithm = 'md5';
  crypt.PercentDone = () => {
    crypt.LoadTaskCaller(other.HashFileAsync(largeFile));
    gc();
  };
  assert.equal(crypt.HashFileENC(largeFile), expected);
  assert.equal(crypt.HashAlgorithm, 'md5');
});

test('a callback may read an argument of the running call, but not change it', () => {
  const data = new BinData();
  data.AppendBinary(patternBytes(4 << 20));
  const compression = new quorvan.Compression();
  compression.Algorithm = 'deflate';
  compression.PercentDone = () => void (data.NumBytes > 0 && data.Clear());
  assert.throws(() => compression.CompressBd(data), /in use as an argument/);
  succeeds(data, data.Clear());
});

test('each call reaches its own object, however the script moves between objects', () => {
  const builders = [new StringBuilder(), new StringBuilder(), new StringBuilder()];
  const order = [0, 0, 0, 1, 0, 1, 1, 2, 2, 0, 2, 1, 1, 1, 0];
  for (const [step, index] of order.entries()) builders[index].Append(`${step},`);
  builders.forEach((builder, index) => {
    const steps = [...order.entries()].filter(([, which]) => which === index).map(([step]) => `${step},`);
    assert.equal(builder.GetAsString(), steps.join(''));
  });

  // An object that was called often is collected, and new ones take its memory.
  for (let round = 0; round < 50; round++) {
    const builder = new StringBuilder();
    builder.Append('a');
    builder.Append(String(round));
    assert.equal(builder.Length, 1 + String(round).length);
    if (round % 10 === 0) gc();
  }
});

test('the log of a call that logs nothing is that of a first call, however often it is made', () => {
  const csv = new Csv();
  csv.LoadFromString('a,b\nc\n');
  const task = new Task();
  const calls = [
    [csv, 'GetCell', 0, 1],
    [csv, 'GetCell', 1, 0],
    [csv, 'GetNumCols', 1],
    [csv, 'GetCellByName', 0, 'none'],
    [csv, 'GetCell', 0, 0],
    [task, 'GetResultInt'],
    [task, 'GetResultInt'],
    [task, 'GetResultBool'],
  ];
  for (const [object, method, ...args] of calls) {
    object[method](...args);
    const fresh = object === task ? new Task() : new Csv();
    if (object === csv) fresh.LoadFromString('a,b\nc\n');
    fresh[method](...args);
    assert.equal(object.LastErrorText, fresh.LastErrorText, method);
    assert.equal(object.LastErrorXml, fresh.LastErrorXml, method);
  }
  const lines = ['QuorvanLog:', '  GetResultBool:', `    QuorvanVersion: ${task.Version}`, '  --GetResultBool'];
  lines.push('--QuorvanLog');
  assert.equal(task.LastErrorText, lines.map((line) => `${line}\r\n`).join(''));
});

test('a callback that mentions its object does not keep it alive', async () => {
  const weak = (() => {
    const stream = new Stream();
    stream.AbortCheck = () => stream.EndOfStream;
    return new WeakRef(stream);
  })();
  await new Promise(setImmediate);
  gc();
  assert.equal(weak.deref(), undefined);
});

// The engine may collect while it throws an error that a member threw, and with it objects that the script
// dropped. Each way of throwing runs in a process of its own, with a young generation small enough that it
// collects often.
{
  const throws = {
    'a setter refusing a value': ({ Email }) => (new Email().SigningAlg = 'none'),
    'a setter refusing a type': ({ Email }) => (new Email().Subject = null),
  };
  const throwOften = (quorvan, source) => {
    const once = eval(source);
    let caught = 0;
    for (let i = 0; i < 100_000; i++) {
      try {
        once(quorvan);
      } catch {
        caught++;
      }
    }
    console.log(caught);
  };
  for (const [name, fn] of Object.entries(throws)) {
    test(`the process outlives a collection while an error leaves the module: ${name}`, () => {
      assert.equal(inFreshNode(throwOften, `${fn}`, { flags: ['--max-semi-space-size=1'] }), '100000');
    });
  }
}

// What a collection leaves is freed when objects are made, before the finalizers run as the loop turns;
// each object is freed once either way (a sanitizer build sees a second free).
test('an object freed while objects are made is not freed again when the loop turns', async () => {
  const weak = [];
  for (let round = 0; round < 4; round++) {
    for (let i = 0; i < 2000; i++) weak.push(new WeakRef(new StringBuilder()));
    gc();
    new StringBuilder().Append('made after the collection');
    await new Promise(setImmediate);
  }
  gc();
  await new Promise(setImmediate);
  assert.equal(weak.filter((each) => each.deref()).length, 0);
});

// A dropped object closes its connection once the engine has collected it and the event loop has turned,
// though the script makes no object after it: the peer sees the close.
{
  const peers = {
    Socket: {
      async start() {
        let closes = 0;
        const server = net.createServer((peer) => peer.on('close', () => closes++)).listen(0, '127.0.0.1');
        await once(server, 'listening');
        return { port: server.address().port, closes: () => closes, stop: () => server.close() };
      },
      args: [false, 60_000],
    },
    Ssh: {
      async start() {
        const sshd = await startSshd();
        const closes = () => sshd.output().split('Connection closed by 127.0.0.1').length - 1;
        return { port: sshd.port, closes, stop: () => sshd.stop() };
      },
      args: [],
    },
  };
  for (const [name, { start, args }] of Object.entries(peers)) {
    test(`a dropped ${name} closes its connection after a collection, though no object is made after it`, async () => {
      const peer = await start();
      (() => {
        const client = new quorvan[name]();
        succeeds(client, client.Connect('127.0.0.1', peer.port, ...args));
      })();
      gc();
      await until(() => peer.closes() === 1, `the peer to see the ${name} close`);
      await peer.stop();
    });
  }
}

// Both look at the shipped binary, not at one that a sanitizer has instrumented.
if (!/[at]san$/.test(process.env.QUORVAN_BUILD ?? '')) {
  test('a synchronous loop frees what it drops', () => {
    const peakKb = inFreshNode(({ BinData }) => {
      const data = new BinData();
      const page = Buffer.alloc(4096);
      for (let i = 0; i < 500_000; i++) new BinData().AppendBinary(page);
      data.AppendBinary(Buffer.alloc(1 << 20));
      for (let i = 0; i < 2000; i++) data.GetBinary();
      for (let i = 0; i < 1000; i++) data.GetEncoded('base64');
      console.log(process.resourceUsage().maxRSS);
    });
    assert.ok(Number(peakKb) < 400_000, `${peakKb} kB`);
  });

  test('an object that grows by much in one call tells the collector', () => {
    const peakKb = inFreshNode(({ StringBuilder }) => {
      const text = new StringBuilder();
      text.Append('x'.repeat(1 << 20));
      for (let i = 0; i < 1000; i++) {
        new StringBuilder().Append(text.GetAsString());
        new StringBuilder().AppendSb(text);
      }
      console.log(process.resourceUsage().maxRSS);
    });
    assert.ok(Number(peakKb) < 400_000, `${peakKb} kB`);
  });

  test('the binary exports only its entry points and links only its two libraries', () => {
    const binary = `${process.env.QUORVAN_BUILD ?? `${root}/build/release`}/quorvan.node`;
    const exported = runText('nm', ['-D', '--defined-only', '-j', binary]).trim().split('\n');
    assert.deepEqual(exported, ['napi_register_module_v1', 'node_api_module_get_api_version_v1']);
    for (const [, library] of runText('readelf', ['-d', binary]).matchAll(/NEEDED.*\[(.*)\]/g)) {
      assert.match(library, /^(lib(tommath|bz2|stdc\+\+|gcc_s|m|c)\.so|ld-linux)/);
    }
  });
}
