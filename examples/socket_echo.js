'use strict';

// A server that accepts in a task, and a client that sends it one line.

const { Socket } = require('quorvan');

const listener = new Socket();
if (!listener.BindAndListen(0, 5)) throw new Error(listener.LastErrorText);

listener.AcceptNextConnectionAsync(30_000).Run((task) => {
  const server = new Socket();
  server.LoadTaskResult(task);
  server.SendString(server.ReceiveToCRLF().toUpperCase());

  console.log(client.ReceiveToCRLF().trim());
  for (const socket of [client, server, listener]) socket.Close(100);
});

const client = new Socket();
client.MaxReadIdleMs = 30_000;
if (!client.Connect('localhost', listener.ListenPort, false, 30_000)) throw new Error(client.LastErrorText);
client.SendString('hello\r\n');
