'use strict';

// Opens a WebSocket over TLS (wss://), with the server's certificate verified, sends text messages and reads
// the answers, then closes as the protocol asks: a Close each way.

const { Rest, TrustedRoots, WebSocket } = require('quorvan');

function check(object, succeeded) {
  if (!succeeded) throw new Error(object.LastErrorText);
}

// Reads frames until a whole message has come. Pings are answered on the way, and only data frames gather.
function readMessage(ws) {
  const isData = () => ['Text', 'Binary', 'Continuation'].includes(ws.FrameOpcode);
  do check(ws, ws.ReadFrame());
  while (!(isData() && ws.FinalFrame) && !ws.CloseReceived);
  return ws.GetFrameData();
}

function chat(host, port, caFile, path, ...messages) {
  // The server's certificate must lead to a root of this file, or of the system's bundle.
  const roots = new TrustedRoots();
  check(roots, roots.LoadCaCertsPem(caFile) && roots.Activate());

  const rest = new Rest();
  check(rest, rest.Connect(host, Number(port), true, false));

  // The handshake is an HTTP GET with the upgrade fields; after it, the connection carries frames.
  const ws = new WebSocket();
  check(ws, ws.UseConnection(rest) && ws.AddClientHeaders());
  check(rest, rest.FullRequestNoBody('GET', path) !== null);
  check(ws, ws.ValidateServerHandshake());

  for (const message of messages) {
    check(ws, ws.SendFrame(message, true));
    console.log(`Sent "${message}", received "${readMessage(ws)}"`);
  }

  // 1000 is a normal closure. The server answers with a Close of its own.
  check(ws, ws.SendClose(true, 1000, 'Done'));
  while (!ws.CloseReceived) check(ws, ws.ReadFrame());
  console.log(`Closed with ${ws.CloseStatusCode}`);
  ws.CloseConnection();
}

const args = process.argv.slice(2);
if (args.length > chat.length) chat(...args);
else console.log('Usage: node websocket_chat.js HOST PORT CA_FILE PATH MESSAGE...');
