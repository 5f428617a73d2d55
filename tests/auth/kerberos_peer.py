"""A Kerberos realm on loopback, and a service in it.

start FOLDER    creates the realm EXAMPLE.TEST with the user ann and the service HTTP/www.example.test
stop FOLDER     ends its KDC
accept TOKEN    prints the name of the client and the service's reply; tokens are in hex
"""

import ctypes
import os
import signal
import socket
import subprocess
import sys
from pathlib import Path

CONFIG = """
[libdefaults]
  default_realm = EXAMPLE.TEST
  default_ccache_name = FILE:{folder}/tickets
  default_keytab_name = FILE:{folder}/keytab
  dns_lookup_kdc = false
  dns_canonicalize_hostname = false
  rdns = false
[realms]
  EXAMPLE.TEST = {{
    kdc = 127.0.0.1:{port}
    kdc_listen = 127.0.0.1:{port}
    kdc_tcp_listen = 127.0.0.1:{port}
    database_name = {folder}/database
    key_stash_file = {folder}/stash
  }}
[logging]
  default = FILE:{folder}/log
"""


def configure(folder):
    with socket.create_server(("127.0.0.1", 0)) as probe:
        port = probe.getsockname()[1]
    Path(folder, "krb5.conf").write_text(CONFIG.format(folder=folder, port=port))


def run(command, check=True):
    return subprocess.run([f"/usr/sbin/{command[0]}", *command[1:]], check=check, stdout=subprocess.DEVNULL)


def start(folder):
    configure(folder)
    for command in (
        ["kdb5_util", "create", "-s", "-P", "master"],
        ["kadmin.local", "addprinc", "-pw", "secret", "ann"],
        ["kadmin.local", "addprinc", "-randkey", "HTTP/www.example.test"],
        ["kadmin.local", "ktadd", "-k", f"{folder}/keytab", "HTTP/www.example.test"],
    ):
        run(command)

    # The KDC listens before it goes into the background. The port was free when it was chosen, but another
    # process may have taken it since: then the KDC says so in its log, and it gets another port.
    log = Path(folder, "log")
    for _ in range(3):
        logged = log.stat().st_size if log.exists() else 0
        if run(["krb5kdc", "-P", f"{folder}/pid"], check=False).returncode == 0:
            return
        if "Address already in use" not in log.read_text()[logged:]:
            sys.exit(log.read_text())
        configure(folder)
    sys.exit("The KDC found no free port.")


def stop(folder):
    os.kill(int(Path(folder, "pid").read_text()), signal.SIGKILL)


class Buffer(ctypes.Structure):
    _fields_ = [("length", ctypes.c_size_t), ("value", ctypes.c_void_p)]

    def read(self):
        return ctypes.string_at(self.value, self.length)


def accept(token_hex):
    gss, ref = ctypes.CDLL("libgssapi_krb5.so.2"), ctypes.byref
    token = bytes.fromhex(token_hex)
    request, reply, name = Buffer(len(token), ctypes.cast(token, ctypes.c_void_p)), Buffer(), Buffer()
    minor, context, client = ctypes.c_uint32(), ctypes.c_void_p(), ctypes.c_void_p()

    status = gss.gss_accept_sec_context(
        ref(minor), ref(context), None, ref(request), None, ref(client), None, ref(reply), None, None, None
    )
    assert status == 0, hex(status)
    gss.gss_display_name(ref(minor), client, ref(name), None)
    print(name.read().decode(), reply.read().hex(), end="")


{"start": start, "stop": stop, "accept": accept}[sys.argv[1]](sys.argv[2])
