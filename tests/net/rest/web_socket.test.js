'use strict';

// WebSocket over a Rest connection, against python3-websockets, the `ws` package and a server of scripted frames.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { quorvan, fails, patternBytes, runTask, succeeds, tempFolder, until } = require('../../support');
const { makeSelfSigned, trustRoots } = require('../../support/certificates');
const { startNodeWsEcho, startRawWs, startRecordSplitter, startWsEcho } = require('./peers');

function open(port, path = '/', properties = {}, protocols = '', { tls = false, ...restProperties } = {}) {
  const rest = Object.assign(new quorvan.Rest(), restProperties);
  succeeds(rest, rest.Connect('127.0.0.1', port, tls, false));
  if (protocols) rest.AddHeader('Sec-WebSocket-Protocol', protocols);
  const ws = Object.assign(new quorvan.WebSocket(), properties);
  succeeds(ws, ws.UseConnection(rest));
  succeeds(ws, ws.AddClientHeaders());
  rest.FullRequestNoBody('GET', path);
  assert.equal(rest.ResponseStatusCode, 101, rest.LastErrorText);
  succeeds(ws, ws.ValidateServerHandshake());
  return ws;
}

const readMessage = (ws) => {
  do succeeds(ws, ws.ReadFrame());
  while (!ws.FinalFrame || !['Text', 'Binary', 'Continuation'].includes(ws.FrameOpcode));
};

test('python3-websockets and ws echo text and binary messages of every length form, and fragments', async () => {
  for (const start of [startWsEcho, startNodeWsEcho]) {
    const peer = await start();
    await echoes(peer);
    await peer.stop();
  }
});

async function echoes(peer) {
  const ws = open(peer.port);
  for (const size of [0, 125, 126, 127, 128, 65_535, 65_536, 1_000_000]) {
    const text = 'é'.repeat(size >> 1) + 'a'.repeat(size & 1);
    succeeds(ws, ws.SendFrame(text, true));
    readMessage(ws);
    assert.equal(ws.FrameOpcode, 'Text');
    assert.equal(ws.GetFrameData(), text, `size ${size}`);

    const bd = new quorvan.BinData();
    bd.AppendBinary(patternBytes(size, size));
    succeeds(ws, ws.SendFrameBd(bd, true));
    readMessage(ws);
    const back = new quorvan.BinData();
    ws.GetFrameDataBd(back);
    assert.deepEqual(Buffer.from(back.GetBinary()), patternBytes(size, size));
  }

  succeeds(ws, ws.SendFrame('one, ', false));
  succeeds(ws, ws.SendFrame('two, ', false));
  succeeds(ws, ws.SendFrame('three', true));
  readMessage(ws);
  assert.equal(ws.GetFrameData(), 'one, two, three');
}

test('the subprotocol that the server chooses must be one that was offered', async () => {
  const peer = await startNodeWsEcho();
  const ws = open(peer.port, '/superchat', {}, 'chat, superchat');
  succeeds(ws, ws.SendFrame('hi', true));
  readMessage(ws);
  assert.equal(ws.GetFrameData(), 'hi');

  // The scripted server names one when none was offered; the refused connection is closed.
  const record = tempFolder().path('frames.jsonl');
  const raw = await startRawWs(record);
  for (const [port, path, offered] of [[peer.port, '/other', 'chat, superchat'], [peer.port, '/chat', 'chatty'], [raw.port, '/protocol=chat/', '']]) {
    const rest = new quorvan.Rest();
    succeeds(rest, rest.Connect('127.0.0.1', port, false, false));
    if (offered) rest.AddHeader('Sec-WebSocket-Protocol', offered);
    const refused = new quorvan.WebSocket();
    succeeds(refused, refused.UseConnection(rest));
    succeeds(refused, refused.AddClientHeaders());
    rest.FullRequestNoBody('GET', path);
    assert.equal(rest.ResponseStatusCode, 101, path);
    fails(refused, refused.ValidateServerHandshake(), 'subprotocol that was not offered');
  }
  assert.deepEqual((await sentFrames(record, 1)).get('protocol=chat/'), []);
  await raw.stop();
  await peer.stop();
});

test('pings are answered both ways, and each side can close', async () => {
  const peer = await startWsEcho();
  let ws = open(peer.port);
  succeeds(ws, ws.SendPing('hello'));
  succeeds(ws, ws.ReadFrame());
  assert.equal(ws.FrameOpcode, 'Pong');
  assert.equal(ws.FrameDataLen, 0);

  // The server's ping is answered by ReadFrame, else it would not send its reply.
  succeeds(ws, ws.SendFrame('ping-me', true));
  succeeds(ws, ws.ReadFrame());
  assert.equal(ws.FrameOpcode, 'Ping');
  assert.equal(ws.NeedSendPong, false);
  readMessage(ws);
  assert.equal(ws.GetFrameData(), 'pinged');

  succeeds(ws, ws.SendFrame('close-me', true));
  succeeds(ws, ws.ReadFrame());
  assert.deepEqual([ws.FrameOpcode, ws.CloseReceived, ws.CloseStatusCode, ws.CloseReason], ['Close', true, 4000, 'asked to']);
  fails(ws, ws.SendClose(true, 1000, 'again'), 'Already sent the Close frame.');

  ws = open(peer.port);
  for (const code of [999, 1004, 1005, 1006, 1015, 2000, 5000]) fails(ws, ws.SendClose(true, code, ''), 'close status must be');
  succeeds(ws, ws.SendClose(true, 1000, 'done'));
  const task = ws.ReadFrameAsync();
  await runTask(task);
  assert.ok(task.GetResultBool());
  assert.deepEqual([ws.FrameOpcode, ws.CloseStatusCode, ws.CloseReason], ['Close', 1000, 'done']);
  await peer.stop();
});

// The frames that the scripted server saw from each connection, by the frames that it sent, once all have ended.
// Only whole lines count: the server creates the file before it writes the first, and may be writing one.
async function sentFrames(record, count) {
  const lines = () => (fs.existsSync(record) ? fs.readFileSync(record, 'utf8').split('\n').slice(0, -1) : []);
  await until(() => lines().length === count, `${count} connections to end`);
  return new Map(lines().map((line) => JSON.parse(line)).map(({ path, frames }) => [path.slice(1), frames]));
}

const close = (code, reason = '') => `88${(2 + reason.length / 2).toString(16).padStart(2, '0')}${code.toString(16).padStart(4, '0')}${reason}`;

test('frames that break the protocol fail the read, send a Close that says why, and close', async () => {
  const record = tempFolder().path('frames.jsonl');
  const peer = await startRawWs(record);
  const cases = [
    // Framing: a masked frame, a reserved bit, a reserved opcode, a fragmented or long control frame, a
    // length beyond 63 bits.
    ['81820000000061626364', 1002],
    ['c1026162', 1002],
    ['8b00', 1002],
    ['0900', 1002],
    [`897e007e${'61'.repeat(126)}`, 1002],
    ['817fffffffffffffffff', 1002],
    // Messages: a continuation of nothing, a new message inside an unfinished one.
    ['800178', 1002],
    ['010161810162', 1002],
    ['010161820162', 1002],
    // Text that is not UTF-8: overlong, a surrogate, above U+10FFFF, cut short, FE and FF; split across
    // fragments, where a byte that cannot continue fails before the message ends.
    ...['c0af', 'e08080', 'eda080', 'f4908080', 'f8888080', 'e282', 'fe', 'ff', '61f0'].map((bytes) => [`81${(bytes.length / 2).toString(16).padStart(2, '0')}${bytes}`, 1007]),
    ['0101e2800128', 1007],
    ['0102e2828000', 1007],
    ['0101ff', 1007],
    // Close payloads: one byte, a code that must not be sent, a reason that is not UTF-8.
    ['880103', 1002],
    ...[0, 999, 1004, 1005, 1006, 1015, 1016, 1100, 2000, 2999, 5000, 65535].map((code) => [close(code), 1002]),
    [close(1000, 'ff'), 1007],
    [close(1000, 'cebae1bdb9cf83ceb5eda080'), 1007],
  ];
  for (const [frames, status] of cases) {
    const ws = open(peer.port, `/${frames}`);
    let read = 0;
    while (read < 3 && ws.ReadFrame()) read++;
    fails(ws, false, 'The WebSocket connection failed.');
    assert.deepEqual([ws.ReadFrameFailReason, ws.IsConnected], [3, false], frames);
  }
  let sent = await sentFrames(record, cases.length);
  for (const [frames, status] of cases) assert.deepEqual(sent.get(frames), [{ opcode: 8, payload: status.toString(16).padStart(4, '0') }], frames);

  // What the rules allow: a text split inside a character, a control frame inside a message, every code that
  // may be sent, which is echoed, and a Close with nothing, answered with nothing.
  const pong = { opcode: 10, payload: '' };
  const fine = [
    ['0102e2828001ac', 'Continuation', '€', []],
    ['0101618900800162', 'Continuation', 'ab', [pong]],
    ...[1000, 1001, 1003, 1007, 1011, 1012, 1014, 3000, 4999].map((code) => [close(code, '6f6b'), 'Close', code, [{ opcode: 8, payload: close(code).slice(4) }]]),
    ['8800', 'Close', 0, [{ opcode: 8, payload: '' }]],
  ];
  fs.rmSync(record);
  for (const [frames, opcode, expected] of fine) {
    const ws = open(peer.port, `/${frames}`);
    do succeeds(ws, ws.ReadFrame());
    while (!ws.FinalFrame || ws.FrameOpcode === 'Ping');
    assert.equal(ws.FrameOpcode, opcode, frames);
    assert.equal(opcode === 'Close' ? ws.CloseStatusCode : ws.GetFrameData(), expected, frames);
    ws.CloseConnection();
  }
  sent = await sentFrames(record, fine.length);
  for (const [frames, , , answer] of fine) assert.deepEqual(sent.get(frames), answer, frames);
  await peer.stop();
});

test('a time-out loses nothing', async () => {
  const peer = await startRawWs();
  // Half a frame, then the rest once the client has spoken.
  const ws = open(peer.port, '/8105616263/6465', { IdleTimeoutMs: 100 });
  fails(ws, ws.ReadFrame());
  assert.equal(ws.ReadFrameFailReason, 5);
  succeeds(ws, ws.SendFrame('more', true));
  ws.IdleTimeoutMs = 30_000;
  succeeds(ws, ws.ReadFrame());
  assert.equal(ws.GetFrameData(), 'abcde');
  await peer.stop();
});

test('AbortCheck is called while a read waits, at the heartbeat of the Rest that carries the connection', async () => {
  for (const [start, path] of [[startWsEcho, '/'], [startRawWs, '/8105616263/6465']]) {
    const peer = await start();
    // The server says nothing, or half a frame, until the client speaks; the limit only bounds a failure.
    const ws = open(peer.port, path, { IdleTimeoutMs: 20_000 }, '', { HeartbeatMs: 10 });
    let calls = 0;
    ws.AbortCheck = () => ++calls === 3;
    fails(ws, ws.ReadFrame());
    assert.deepEqual([ws.ReadFrameFailReason, calls, ws.IsConnected], [6, 3, true], path);

    // An abort loses nothing either.
    ws.AbortCheck = () => false;
    succeeds(ws, ws.SendFrame('abcde', true));
    readMessage(ws);
    assert.equal(ws.GetFrameData(), 'abcde');
    await peer.stop();
  }
});

// The waits of a WebSocket: `start(identity)` starts its server, `before(ws)` leads up to the wait, `wait(ws)` is
// the call that waits, and `after(ws)` checks what the stop left.
const halfAFrame = '/8105616263/6465';
const readsOnAfterwards = (ws) => {
  assert.equal(ws.IsConnected, true);
  succeeds(ws, ws.SendFrame('abcde', true));
  readMessage(ws);
  assert.equal(ws.GetFrameData(), 'abcde');
};
const waits = [
  { name: 'a read from a silent server', start: startWsEcho, path: '/', read: true, polls: false, after: readsOnAfterwards },
  { name: 'a read of half a frame', start: () => startRawWs(), path: halfAFrame, read: true, polls: true, after: readsOnAfterwards },
  { name: 'a read of half a frame over TLS', start: (identity) => startRawWs(undefined, identity), tls: true, path: halfAFrame, read: true, polls: true, after: readsOnAfterwards },
  {
    name: 'a read of half a TLS record',
    async start(identity) {
      const server = await startRawWs(undefined, identity, { maxVersion: 'TLSv1.2' });
      const splitter = await startRecordSplitter(server.port);
      return { port: splitter.port, stop: () => Promise.all([splitter.stop(), server.stop()]) };
    },
    tls: true,
    // The frame "abc", and a Pong after the client's message, which lets the rest of the record through.
    path: '/8103616263/8a00',
    read: true,
    polls: true,
    after(ws) {
      succeeds(ws, ws.SendFrame('more', true));
      readMessage(ws);
      assert.equal(ws.GetFrameData(), 'abc');
    },
  },
  {
    name: 'a read after a Close that the server never answers',
    start: () => startRawWs(),
    path: '/deaf',
    read: true,
    polls: false,
    before: (ws) => succeeds(ws, ws.SendClose(true, 1000, 'bye')),
    after(ws) {
      assert.deepEqual([ws.IsConnected, ws.CloseReceived], [true, false]);
      fails(ws, ws.SendClose(true, 1000, 'again'), 'Already sent the Close frame.');
    },
  },
  {
    name: 'a read over TLS after a Close that the server never answers',
    start: (identity) => startRawWs(undefined, identity),
    tls: true,
    path: '/deaf',
    read: true,
    polls: false,
    before: (ws) => succeeds(ws, ws.SendClose(true, 1000, 'bye')),
    after: (ws) => assert.deepEqual([ws.IsConnected, ws.CloseReceived], [true, false]),
  },
  {
    // The client's Close goes out, and it waits for the server to close.
    name: 'the end of a connection that broke the protocol, which the server never closes',
    start: () => startRawWs(),
    path: '/deaf/8300',
    read: true,
    reason: 3,
    polls: false,
    after: (ws) => assert.equal(ws.IsConnected, false),
  },
  {
    name: 'a send that the server does not read',
    start: () => startRawWs(),
    path: '/deaf',
    polls: false,
    wait(ws) {
      const big = new quorvan.BinData();
      big.AppendBinary(Buffer.alloc(64 << 20));
      return ws.SendFrameBd(big, true);
    },
    after: (ws) => assert.equal(ws.IsConnected, false),
  },
];

const stops = [
  { name: 'AbortCheck true', stop: () => true },
  { name: 'a throw from AbortCheck', throws: true, stop: () => { throw new Error('stopped by the test'); } },
];

test('every wait ends at an abort from AbortCheck, over TLS too, and leaves the connection as documented', async (t) => {
  const identity = makeSelfSigned('/CN=localhost', { san: 'DNS:localhost,IP:127.0.0.1' });
  const trusted = trustRoots(identity);
  t.after(() => trusted.Deactivate());
  for (const wait of waits) {
    for (const { name, stop, throws } of stops) {
      const what = `${wait.name}, ${name}`;
      const peer = await wait.start(identity);
      // The limit only bounds a failure: the stop must come first.
      const ws = open(peer.port, wait.path, { IdleTimeoutMs: 20_000 }, '', { HeartbeatMs: 10, tls: !!wait.tls });
      wait.before?.(ws);
      let calls = 0;
      ws.AbortCheck = () => (++calls === 3 ? stop(ws) : false);
      const call = () => (wait.read ? ws.ReadFrame() : wait.wait(ws));
      if (throws) assert.throws(call, /stopped by the test/, what);
      else assert.equal(call(), false, what);
      assert.deepEqual([ws.LastMethodSuccess, calls], [false, 3], what);
      if (wait.read) assert.equal(ws.ReadFrameFailReason, wait.reason ?? 6, what);
      assert.equal(ws.PollDataAvailable(), wait.polls, `${what}: bytes of a frame held`);
      ws.AbortCheck = () => false;
      wait.after(ws);
      await peer.stop();
    }
  }
});

test('a cancelled task ends its wait, over TLS too: a read loses nothing, a send closes the connection', async (t) => {
  const identity = makeSelfSigned('/CN=localhost', { san: 'DNS:localhost,IP:127.0.0.1' });
  const trusted = trustRoots(identity);
  t.after(() => trusted.Deactivate());
  const big = new quorvan.BinData();
  big.AppendBinary(Buffer.alloc(64 << 20));
  const rows = [
    { path: halfAFrame, start: (ws) => ws.ReadFrameAsync(), after: (ws) => (assert.deepEqual([ws.ReadFrameFailReason, ws.PollDataAvailable()], [6, true]), readsOnAfterwards(ws)) },
    { path: '/deaf', start: (ws) => ws.SendFrameBdAsync(big, true), after: (ws) => assert.equal(ws.IsConnected, false) },
  ];
  for (const tls of [false, true]) {
    const peer = await startRawWs(undefined, tls ? identity : undefined);
    for (const { path, start, after } of rows) {
      const ws = open(peer.port, path, { IdleTimeoutMs: 20_000 }, '', { tls });
      const task = start(ws);
      const ended = runTask(task);
      await until(() => task.Status === 'running');
      task.Cancel();
      await ended;
      assert.deepEqual([task.Status, task.TaskSuccess], ['aborted', false], path);
      after(ws);
    }
    await peer.stop();
  }
});

test('a read limit ends a wait that AbortCheck lets go on, over TLS too, and AbortCheck waits for a heartbeat', async (t) => {
  const identity = makeSelfSigned('/CN=localhost', { san: 'DNS:localhost,IP:127.0.0.1' });
  const trusted = trustRoots(identity);
  t.after(() => trusted.Deactivate());
  for (const tls of [false, true]) {
    const peer = await startRawWs(undefined, tls ? identity : undefined);
    for (const heartbeatMs of [0, 10]) {
      const ws = open(peer.port, halfAFrame, { IdleTimeoutMs: 300 }, '', { HeartbeatMs: heartbeatMs, tls });
      let calls = 0;
      ws.AbortCheck = () => void ++calls;
      fails(ws, ws.ReadFrame());
      assert.equal(ws.ReadFrameFailReason, 5);
      assert.equal(calls > 0, heartbeatMs !== 0, `${tls ? 'TLS, ' : ''}HeartbeatMs ${heartbeatMs}: ${calls} calls`);
      readsOnAfterwards(ws);
    }
    await peer.stop();
  }
});

test('frames that came with the handshake answer are kept, and pongs can be skipped', async () => {
  const peer = await startRawWs();
  const ws = open(peer.port, '/8a0081026869', { PongAutoConsume: true, PingAutoRespond: false });
  succeeds(ws, ws.ReadFrame());
  assert.equal(ws.PongConsumed, true);
  assert.equal(ws.GetFrameData(), 'hi');

  const checked = open(peer.port, '/89026869');
  succeeds(checked, checked.ReadFrame());
  assert.equal(checked.NeedSendPong, false);

  const manual = open(peer.port, '/89026869', { PingAutoRespond: false });
  succeeds(manual, manual.ReadFrame());
  assert.equal(manual.NeedSendPong, true);
  succeeds(manual, manual.SendPong());
  assert.equal(manual.NeedSendPong, false);
  await peer.stop();
});

test('a handshake answer that does not fit the key is refused', async () => {
  const { startRestEcho } = require('./peers');
  const echo = await startRestEcho();
  const rest = new quorvan.Rest();
  succeeds(rest, rest.Connect('127.0.0.1', echo.port, false, false));
  const ws = new quorvan.WebSocket();
  succeeds(ws, ws.UseConnection(rest));
  succeeds(ws, ws.AddClientHeaders());
  const request = JSON.parse(rest.FullRequestNoBody('GET', '/'));
  assert.equal(request.headers['sec-websocket-version'], '13');
  assert.equal(Buffer.from(request.headers['sec-websocket-key'], 'base64').length, 16);
  fails(ws, ws.ValidateServerHandshake(), 'did not switch protocols');
  const unused = new quorvan.WebSocket();
  fails(unused, unused.AddClientHeaders(), 'No REST object');
  await echo.stop();
});
