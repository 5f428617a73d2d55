"""Runs gesftpserver as an SSH subsystem, asking it for at most the SFTP version given as the argument.

The client's FXP_INIT is passed on with its version lowered; everything after it goes through unchanged, so the
server speaks that version's packets as it would to a client that offered it.
"""
import os
import struct
import subprocess
import sys

cap = int(sys.argv[1])
server = subprocess.Popen(['/usr/libexec/gesftpserver'], stdin=subprocess.PIPE, stdout=sys.stdout.buffer)
head = sys.stdin.buffer.read(4)
body = sys.stdin.buffer.read(struct.unpack('>I', head)[0])
offered = struct.unpack('>I', body[1:5])[0]
server.stdin.write(head + body[:1] + struct.pack('>I', min(cap, offered)) + body[5:])
server.stdin.flush()
while chunk := os.read(0, 65536):
    server.stdin.write(chunk)
    server.stdin.flush()
server.stdin.close()
sys.exit(server.wait())
