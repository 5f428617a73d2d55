"""An SFTP version 3 subsystem that answers in legal but awkward ways, or breaks the protocol on purpose.

The first line of the file named by argv[1] picks the behaviour:
  reorder     READ replies come short and in reverse order of their requests
  late        the first STAT is answered only when the next request arrives
  failwrite   the last WRITE of a file is refused
  names       a listing holds names that must never reach the local disk
  huge        the first reply after VERSION claims a length of 0x7fffffff
  badversion  VERSION announces version 7
  longdata    READ returns more bytes than were asked for
  badattrs    STAT answers with attributes cut short
  coz         announces the extension of the Co:Z server, and refuses FSTAT as that server's quirk demands;
              the length of each READ is appended to the mode file's name + ".reads"
  coreftp     refuses to open a path that begins with "./" as CoreFTP does
  endless     a listing never ends: every READDIR brings one more name, 10 ms later
  flood R L   every READDIR brings 1000 names of L bytes at once, for R replies (0: without end)
The files are served from memory: every path holds CONTENT, and a file written is kept by name.
"""

import os
import struct
import sys
import time

from sftp_packets import Reader, more_waiting, read_exact, send, status, stdout, string

WORDS = open(sys.argv[1]).read().split()
MODE = WORDS[0]
CONTENT = bytes((i * 7 + 3) % 251 for i in range(100_000))
written = {}


def attrs(size, directory=False):
    mode = 0o40755 if directory else 0o100644
    return struct.pack('>IQI', 0x1 | 0x4, size, mode)


def main():
    length, kind = struct.unpack('>IB', read_exact(5))
    read_exact(length - 1)
    extension = 'zos@dovetail.com' if MODE == 'coz' else 'hardlink@openssh.com'
    send(2, struct.pack('>I', 7 if MODE == 'badversion' else 3) + string(extension) + string('1'))
    if MODE == 'huge':
        stdout.write(struct.pack('>I', 0x7FFFFFFF))
        stdout.flush()
        while os.read(0, 1 << 16):
            pass
        return

    held = []
    late_done = False
    listed = set()
    handles = {}
    while True:
        length, kind = struct.unpack('>IB', read_exact(5))
        r = Reader(read_exact(length - 1))
        rid = r.u32()
        if MODE == 'late' and held:
            send(105, struct.pack('>I', held.pop()) + attrs(len(CONTENT)))
        if kind == 16:  # REALPATH
            send(104, struct.pack('>II', rid, 1) + string('/') + string('/') + attrs(0, True))
        elif kind in (17, 7):  # STAT, LSTAT
            path = r.string()
            if MODE == 'badattrs':
                send(105, struct.pack('>II', rid, 0x1) + b'\0\0')
            elif MODE == 'late' and not late_done:
                held.append(rid)
                late_done = True
            else:
                send(105, struct.pack('>I', rid) + attrs(len(written.get(path, CONTENT))))
        elif kind == 3 and MODE == 'coreftp' and r.data[r.at + 4:r.at + 6] == b'./':  # OPEN
            send(101, status(rid, 3, 'Permission denied'))
        elif kind == 3:
            path = r.string()
            pflags = r.u32()
            handle = b'h%d' % len(handles)
            handles[handle] = path
            if pflags & 0x2:
                written[path] = bytearray()
            send(102, struct.pack('>I', rid) + string(handle))
        elif kind == 8 and MODE == 'coz':  # FSTAT
            send(101, status(rid, 4, 'not here'))
        elif kind == 8:
            path = handles[r.string()]
            send(105, struct.pack('>I', rid) + attrs(len(written.get(path, CONTENT))))
        elif kind == 5:  # READ
            path = handles[r.string()]
            offset, count = r.u64(), r.u32()
            if MODE == 'coz':
                with open(sys.argv[1] + '.reads', 'a') as reads:
                    reads.write('%d\n' % count)
            data = bytes(written.get(path, CONTENT))
            if offset >= len(data):
                reply = (101, status(rid, 1, 'EOF'))
            elif MODE == 'longdata':
                reply = (103, struct.pack('>I', rid) + string(data[offset:offset + count + 10]))
            elif MODE == 'reorder':
                reply = (103, struct.pack('>I', rid) + string(data[offset:offset + max(1, count // 3)]))
            else:
                reply = (103, struct.pack('>I', rid) + string(data[offset:offset + count]))
            if MODE == 'reorder':
                held.append(reply)
                if not more_waiting():
                    for item in reversed(held):
                        send(*item)
                    held.clear()
            else:
                send(*reply)
        elif kind == 6:  # WRITE
            path = handles[r.string()]
            offset = r.u64()
            data = r.string()
            buffer = written[path]
            buffer[offset:offset + len(data)] = data
            last = offset + len(data) >= 70_000
            if MODE == 'failwrite' and last:
                send(101, status(rid, 4, 'disk full'))
            else:
                send(101, status(rid, 0))
        elif kind == 4:  # CLOSE
            handles.pop(r.string(), None)
            send(101, status(rid, 0))
        elif kind == 11:  # OPENDIR
            path = r.string()
            handle = b'd%d' % len(handles)
            handles[handle] = path
            send(102, struct.pack('>I', rid) + string(handle))
        elif kind == 12 and MODE == 'flood':  # READDIR
            replies, length = int(WORDS[1]), int(WORDS[2])
            listed.add(len(listed))
            if replies and len(listed) > replies:
                send(101, status(rid, 1, 'EOF'))
                continue
            body = struct.pack('>II', rid, 1000)
            for i in range(1000):
                name = (b'%d-' % (len(listed) * 1000 + i)).ljust(length, b'n')
                body += string(name) + string(b'') + attrs(1)
            send(104, body)
        elif kind == 12 and MODE == 'endless':  # READDIR
            time.sleep(0.01)
            listed.add(len(listed))
            name = b'file%d' % len(listed)
            send(104, struct.pack('>II', rid, 1) + string(name) + string(name) + attrs(1))
        elif kind == 12:
            handle = r.string()
            if handle in listed:
                send(101, status(rid, 1, 'EOF'))
                continue
            listed.add(handle)
            names = [b'good.txt', b'..', b'.', b'../escape.txt', b'sub/inner.txt', b'back\\slash.txt', b'nul\0.txt', b'']
            body = struct.pack('>II', rid, len(names))
            for name in names:
                body += string(name) + string(name) + attrs(len(CONTENT))
            send(104, body)
        else:
            send(101, status(rid, 8, 'unsupported'))


main()
