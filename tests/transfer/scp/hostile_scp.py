"""Plays the remote "scp -f" of a hostile or broken server. The first word of the file named by argv[1] picks
what it sends; it reads the client's status bytes in between, as scp does."""

import os
import sys

MODE = open(sys.argv[1]).read().split()[0]


def send(data):
    os.write(1, data)


def wait():
    if os.read(0, 1) != b'\0':
        sys.exit(1)


def refused():
    """The client's answer to a name that it will not take: an error line, after which scp goes on."""
    line = b''
    while not line.endswith(b'\n'):
        byte = os.read(0, 1)
        if not byte:
            sys.exit(1)
        line += byte
    if not line.startswith(b'\x01'):
        sys.exit(1)


def good_file_and_end(content=b'good'):
    send(b'C0644 %d good.txt\n' % len(content))
    wait()
    send(content + b'\0')
    wait()
    send(b'E\n')
    wait()


def root():
    wait()
    send(b'D0755 0 root\n')
    wait()


# Names that cannot be local names: each is refused, and the rest still arrives.
REFUSED = {'escape': b'C0644 4 ../evil.txt\n', 'slash': b'D0755 0 a/b\n', 'dots': b'C0644 4 ..\n'}

if MODE in REFUSED:
    root()
    send(REFUSED[MODE])
    refused()
    good_file_and_end()
elif MODE == 'twice':
    root()
    send(b'C0644 4 good.txt\n')
    wait()
    send(b'good\0')
    wait()
    send(b'C0644 4 good.txt\n')
    refused()
    send(b'E\n')
    wait()
elif MODE == 'cut':
    root()
    send(b'C0644 4 good.txt\n')
    wait()
    send(b'good\0')
    wait()
    sys.exit(0)
elif MODE == 'huge':
    root()
    send(b'C0644 99999999999999999999 big\n')
elif MODE == 'longline':
    root()
    send(b'C0644 ' + b'1' * 70_000)
elif MODE == 'afterT':
    root()
    send(b'T1 0 1 0\n')
    wait()
    send(b'\x01oops\n')
elif MODE == 'warning':
    root()
    send(b'\x01scp: /x/unreadable: Permission denied\nC0644 4 good.txt\n')
    wait()
    send(b'good\0')
    wait()
    send(b'E\n')
    wait()
elif MODE == 'single-dir':
    wait()
    send(b'D0755 0 dir\n')
    wait()
# Whatever comes back is read to its end, so that the client never waits on a full pipe.
while os.read(0, 65536):
    pass
