"""The packets of SFTP version 3 as the crafted servers of these tests read and write them, over stdin and
stdout."""

import os
import select
import struct
import sys

stdout = sys.stdout.buffer
# What has come on stdin and not been taken yet.
pending = bytearray()


def read_exact(n):
    while len(pending) < n:
        chunk = os.read(0, 1 << 20)
        if not chunk:
            sys.exit(0)
        pending.extend(chunk)
    data = bytes(pending[:n])
    del pending[:n]
    return data


def more_waiting():
    """Whether another request has arrived, or arrives within 50 ms."""
    return bool(pending) or bool(select.select([0], [], [], 0.05)[0])


def send(kind, body):
    stdout.write(struct.pack('>IB', len(body) + 1, kind) + body)
    stdout.flush()


def string(data):
    if isinstance(data, str):
        data = data.encode()
    return struct.pack('>I', len(data)) + data


def status(rid, code, message=''):
    return struct.pack('>II', rid, code) + string(message) + string('')


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def u32(self):
        self.at += 4
        return struct.unpack('>I', self.data[self.at - 4:self.at])[0]

    def u64(self):
        self.at += 8
        return struct.unpack('>Q', self.data[self.at - 8:self.at])[0]

    def string(self):
        n = self.u32()
        self.at += n
        return self.data[self.at - n:self.at]

    def attrs(self):
        """The size of the attributes that follow, if they hold one; the rest is passed over."""
        flags = self.u32()
        size = self.u64() if flags & 0x1 else None
        if flags & 0x2:
            self.at += 8
        if flags & 0x4:
            self.at += 4
        if flags & 0x8:
            self.at += 8
        return size
