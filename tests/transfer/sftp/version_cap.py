"""Runs gesftpserver as an SSH subsystem, asking it for at most the SFTP version given as the first argument.

The client's FXP_INIT is passed on with its version lowered; everything after it goes through unchanged, so the
server speaks that version's packets as it would to a client that offered it.

With a second argument, the path of a file of hexadecimal text read at each start, the server's "supported" and
"supported2" extensions are taken out of its FXP_VERSION and the file's bytes are put at its end instead: entries
that say something else of what the server can set, or a list of extensions cut short.
"""
import os
import struct
import subprocess
import sys
import threading

cap = int(sys.argv[1])
tail = bytes.fromhex(open(sys.argv[2]).read().strip()) if len(sys.argv) > 2 else None
out = sys.stdout.buffer
server = subprocess.Popen(['/usr/libexec/gesftpserver'], stdin=subprocess.PIPE,
                          stdout=out if tail is None else subprocess.PIPE)


def read_exact(stream, n):
    data = b''
    while len(data) < n:
        chunk = stream.read(n - len(data))
        if not chunk:
            sys.exit(1)
        data += chunk
    return data


def rewrite_version():
    """Passes on the server's FXP_VERSION without its own lists of what it supports, then everything else."""
    body = read_exact(server.stdout, struct.unpack('>I', read_exact(server.stdout, 4))[0])
    kept, at = body[:5], 5
    while at < len(body):
        start = at
        for _ in range(2):
            at += 4 + struct.unpack('>I', body[at:at + 4])[0]
        name = body[start + 4:start + 4 + struct.unpack('>I', body[start:start + 4])[0]]
        if name not in (b'supported', b'supported2'):
            kept += body[start:at]
    kept += tail
    out.write(struct.pack('>I', len(kept)) + kept)
    out.flush()
    while chunk := server.stdout.read1(65536):
        out.write(chunk)
        out.flush()


relay = threading.Thread(target=rewrite_version, daemon=True) if tail is not None else None
if relay:
    relay.start()
head = sys.stdin.buffer.read(4)
body = sys.stdin.buffer.read(struct.unpack('>I', head)[0])
offered = struct.unpack('>I', body[1:5])[0]
server.stdin.write(head + body[:1] + struct.pack('>I', min(cap, offered)) + body[5:])
server.stdin.flush()
while chunk := os.read(0, 65536):
    server.stdin.write(chunk)
    server.stdin.flush()
server.stdin.close()
code = server.wait()
if relay:
    relay.join()
sys.exit(code)
