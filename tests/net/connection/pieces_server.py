"""A TCP server that writes what it is told to: each line that it reads is hexadecimal, whose bytes it sends
at once; an empty line makes it close the connection. Argument: the port."""

import socket
import sys
import threading


def serve(connection):
    with connection, connection.makefile("rb") as lines:
        for line in lines:
            line = line.strip()
            if not line:
                break
            connection.sendall(bytes.fromhex(line.decode()))


listener = socket.create_server(("127.0.0.1", int(sys.argv[1])))
while True:
    client, _ = listener.accept()
    client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    threading.Thread(target=serve, args=(client,), daemon=True).start()
