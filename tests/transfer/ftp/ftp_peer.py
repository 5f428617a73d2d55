"""FTP servers for the C++ tests, each in a folder of its own and ended by its process id.

vsftpd FOLDER   vsftpd with an anonymous login that may write, over FOLDER/root; prints the port
gated FOLDER    a scripted server over FOLDER/root; prints the port. RETR of "gated.bin" sends the first
                256 KiB, creates FOLDER/holding, and sends the rest only once FOLDER/go exists; when the client
                closes the data connection first, the reply is 426. FOLDER/ended marks the end of a session that
                logged in.
stop FOLDER     ends the server
"""

import os
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

VSFTPD = """listen=YES
listen_address=127.0.0.1
listen_port={port}
run_as_launching_user=YES
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
background=NO
anonymous_enable=YES
local_enable=NO
anon_root={folder}/root
no_anon_password=YES
write_enable=YES
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
anon_umask=022
utf8_filesystem=YES
secure_chroot_dir={folder}/empty
xferlog_enable=NO
ssl_enable=NO
"""


def free_port():
    with socket.create_server(("127.0.0.1", 0)) as probe:
        return probe.getsockname()[1]


def listens(pid, port):
    """Whether the process itself holds a socket that listens on the loopback port. A port that was only
    freed may have been taken by another process, whose listener must not count."""
    local = f":{port:04X}"
    sockets = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as lines:
            for line in list(lines)[1:]:
                fields = line.split()
                if fields[1].endswith(local) and fields[3] == "0A":
                    sockets.add(f"socket:[{fields[9]}]")
    try:
        descriptors = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for fd in descriptors:
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") in sockets:
                return True
        except OSError:
            pass  # It was closed meanwhile.
    return False


def launch(folder, command, port):
    log = open(Path(folder, "server.log"), "ab")
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
    # The bound only ends a start that has already failed.
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        if listens(process.pid, port):
            Path(folder, "pid").write_text(str(process.pid))
            print(port)
            return True
        time.sleep(0.01)
    process.kill()
    return False


def vsftpd(folder):
    Path(folder, "root").mkdir(exist_ok=True)
    Path(folder, "empty").mkdir(exist_ok=True)
    # The port was free when it was chosen, but another process may take it first: then try another.
    for _ in range(3):
        port = free_port()
        config = Path(folder, "vsftpd.conf")
        config.write_text(VSFTPD.format(port=port, folder=folder))
        if launch(folder, ["/usr/sbin/vsftpd", str(config)], port):
            return
    sys.exit("vsftpd did not start")


def gated(folder):
    Path(folder, "root").mkdir(exist_ok=True)
    for _ in range(3):
        port = free_port()
        if launch(folder, [sys.executable, __file__, "serve", folder, str(port)], port):
            return
    sys.exit("the scripted server did not start")


def stop(folder):
    os.kill(int(Path(folder, "pid").read_text()), signal.SIGKILL)


class Session:
    def __init__(self, folder, control):
        self.folder = Path(folder)
        self.control = control
        self.lines = control.makefile("rb")
        self.passive = None
        self.logged_in = False

    def reply(self, text):
        self.control.sendall(text.encode() + b"\r\n")

    def run(self):
        self.reply("220 scripted")
        for raw in self.lines:
            line = raw.decode("latin-1").rstrip("\r\n")
            word, _, argument = line.partition(" ")
            word = word.upper()
            if word == "USER":
                self.reply("331 password")
            elif word == "PASS":
                self.logged_in = True
                self.reply("230 logged in")
            elif word == "SYST":
                self.reply("215 UNIX Type: L8")
            elif word == "FEAT":
                self.reply("211-Features:\r\n SIZE\r\n211 End")
            elif word == "PWD":
                self.reply('257 "/"')
            elif word in ("TYPE", "MODE", "OPTS", "NOOP"):
                self.reply("200 ok")
            elif word == "SIZE":
                path = self.folder / "root" / argument
                self.reply(f"213 {path.stat().st_size}" if path.is_file() else "550 no such file")
            elif word == "PASV":
                self.passive = socket.create_server(("127.0.0.1", 0))
                port = self.passive.getsockname()[1]
                self.reply(f"227 Entering Passive Mode (127,0,0,1,{port >> 8},{port & 255})")
            elif word == "RETR":
                self.retrieve(argument)
            elif word == "QUIT":
                self.reply("221 bye")
                return
            else:
                self.reply("502 not implemented")

    def retrieve(self, name):
        path = self.folder / "root" / name
        if self.passive is None or not path.is_file():
            self.reply("550 no such file")
            return
        data = path.read_bytes()
        self.reply(f"150 Opening BINARY mode data connection for {name} ({len(data)} bytes)")
        connection, _ = self.passive.accept()
        self.passive.close()
        self.passive = None
        with connection:
            if name != "gated.bin":
                connection.sendall(data)
            elif not self.held(connection, data):
                self.reply("426 Connection closed; transfer aborted.")
                return
        self.reply("226 Transfer complete.")

    def held(self, connection, data):
        first = 256 * 1024
        connection.sendall(data[:first])
        (self.folder / "holding").touch()
        connection.settimeout(0.02)
        while not (self.folder / "go").exists():
            try:
                if connection.recv(1) == b"":
                    return False
            except socket.timeout:
                continue
            except OSError:
                return False
        connection.settimeout(None)
        connection.sendall(data[first:])
        return True


def serve(folder, port):
    with socket.create_server(("127.0.0.1", int(port))) as server:
        while True:
            control, _ = server.accept()
            session = Session(folder, control)
            with control:
                try:
                    session.run()
                except OSError:
                    pass
            if session.logged_in:
                Path(folder, "ended").touch()


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve(sys.argv[2], sys.argv[3])
    else:
        {"vsftpd": vsftpd, "gated": gated, "stop": stop}[sys.argv[1]](sys.argv[2])
