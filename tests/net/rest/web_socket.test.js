'use strict';

// WebSocket over a Rest connection, against python3-websockets and a server of scripted frames.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan, fails, patternBytes, runTask, succeeds } = require('../../support');
const { startRawWs, startWsEcho } = require('./peers');

function open(port, path = '/', properties = {}) {
  const rest = new quorvan.Rest();
  succeeds(rest, rest.Connect('127.0.0.1', port, false, false));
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

test('python3-websockets echoes text and binary messages of every length form, and fragments', async () => {
  const peer = await startWsEcho();
  const ws = open(peer.port);
  for (const size of [0, 125, 126, 65_535, 65_536, 1_000_000]) {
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
  succeeds(ws, ws.SendClose(true, 1000, 'done'));
  const task = ws.ReadFrameAsync();
  await runTask(task);
  assert.ok(task.GetResultBool());
  assert.deepEqual([ws.FrameOpcode, ws.CloseStatusCode, ws.CloseReason], ['Close', 1000, 'done']);
  await peer.stop();
});

test('frames that break the protocol fail the read and close, and a time-out loses nothing', async () => {
  const peer = await startRawWs();
  for (const [frame, opcode] of [
    ['81820000000061626364', null],
    ['c1026162', null],
    ['8b00', null],
    ['0900', null],
    [`897e007e${'61'.repeat(126)}`, null],
    ['817fffffffffffffffff', null],
    ['810261628a00', 'Text'],
  ]) {
    const ws = open(peer.port, `/${frame}`);
    const read = ws.ReadFrame();
    if (opcode === null) {
      fails(ws, read);
      assert.equal(ws.ReadFrameFailReason, 3, frame);
      assert.equal(ws.IsConnected, false);
    } else {
      assert.equal(succeeds(ws, read) && ws.FrameOpcode, opcode);
    }
  }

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
