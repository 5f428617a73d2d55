"""An SFTP version 3 subsystem over the local disk that carries out WRITE requests as a server with many
workers may: not in the order they came.

While the file named by argv[1] exists, the first WRITE that comes after it was made is taken out of turn, and
the file is removed. Its first word says how:
  refuse  the write is answered with a failure and not carried out; the later ones are
  lose    the write is neither carried out nor answered, as by a worker that never ran; the later ones are
A file opened to append gets each write at its end, whatever the offset (pwrite under O_APPEND), as the
common servers do. Paths are those of the local disk. Only what uploads, listings and sizes need is served.
"""

import os
import struct
import sys

from sftp_packets import Reader, read_exact, send, status, string

FAULT = sys.argv[1]


def attrs(st):
    return struct.pack('>IQIII', 0x1 | 0x4 | 0x8, st.st_size, st.st_mode, int(st.st_atime), int(st.st_mtime))


def fault():
    """The way the next write is taken out of turn, once, or None."""
    try:
        with open(FAULT) as armed:
            way = armed.read().split()[0]
    except FileNotFoundError:
        return None
    os.unlink(FAULT)
    return way


def main():
    length, kind = struct.unpack('>IB', read_exact(5))
    read_exact(length - 1)
    send(2, struct.pack('>I', 3))
    handles = {}
    listed = set()
    while True:
        length, kind = struct.unpack('>IB', read_exact(5))
        r = Reader(read_exact(length - 1))
        rid = r.u32()
        try:
            if kind == 16:  # REALPATH
                path = os.path.abspath(r.string() or b'.')
                send(104, struct.pack('>II', rid, 1) + string(path) + string(path) + attrs(os.stat(path)))
            elif kind in (17, 7):  # STAT, LSTAT
                path = r.string()
                send(105, struct.pack('>I', rid) + attrs(os.stat(path) if kind == 17 else os.lstat(path)))
            elif kind == 3:  # OPEN
                path = r.string()
                pflags = r.u32()
                mode = os.O_RDWR if pflags & 0x3 == 0x3 else os.O_WRONLY if pflags & 0x2 else os.O_RDONLY
                mode |= (os.O_CREAT if pflags & 0x8 else 0) | (os.O_TRUNC if pflags & 0x10 else 0)
                mode |= (os.O_EXCL if pflags & 0x20 else 0) | (os.O_APPEND if pflags & 0x4 else 0)
                handle = b'f%d' % len(handles)
                handles[handle] = os.open(path, mode, 0o644)
                send(102, struct.pack('>I', rid) + string(handle))
            elif kind == 8:  # FSTAT
                send(105, struct.pack('>I', rid) + attrs(os.fstat(handles[r.string()])))
            elif kind == 10:  # FSETSTAT
                fd = handles[r.string()]
                size = r.attrs()
                if size is not None:
                    os.ftruncate(fd, size)
                send(101, status(rid, 0))
            elif kind == 9:  # SETSTAT
                path = r.string()
                size = r.attrs()
                if size is not None:
                    os.truncate(path, size)
                send(101, status(rid, 0))
            elif kind == 6:  # WRITE
                fd = handles[r.string()]
                offset = r.u64()
                data = r.string()
                way = fault()
                if way == 'refuse':
                    send(101, status(rid, 4, 'no worker free'))
                elif way != 'lose':
                    os.pwrite(fd, data, offset)
                    send(101, status(rid, 0))
            elif kind == 5:  # READ
                fd = handles[r.string()]
                offset, count = r.u64(), r.u32()
                data = os.pread(fd, count, offset)
                send(103, struct.pack('>I', rid) + string(data) if data else status(rid, 1, 'EOF'))
            elif kind == 4:  # CLOSE
                handle = r.string()
                if isinstance(handles.get(handle), int):
                    os.close(handles.pop(handle))
                else:
                    handles.pop(handle, None)
                send(101, status(rid, 0))
            elif kind == 11:  # OPENDIR
                path = r.string()
                os.listdir(path)
                handle = b'd%d' % len(handles)
                handles[handle] = path
                send(102, struct.pack('>I', rid) + string(handle))
            elif kind == 12:  # READDIR
                handle = r.string()
                if handle in listed:
                    send(101, status(rid, 1, 'EOF'))
                    continue
                listed.add(handle)
                path = handles[handle]
                names = os.listdir(path)
                body = struct.pack('>II', rid, len(names))
                for name in names:
                    body += string(name) + string(name) + attrs(os.lstat(os.path.join(path, name)))
                send(104, body)
            elif kind == 14:  # MKDIR
                os.mkdir(r.string())
                send(101, status(rid, 0))
            else:
                send(101, status(rid, 8, 'unsupported'))
        except FileNotFoundError:
            send(101, status(rid, 2, 'No such file'))
        except FileExistsError:
            send(101, status(rid, 4, 'exists'))
        except (OSError, KeyError) as error:
            send(101, status(rid, 4, str(error)))


main()
