"""An SSH server whose user names stand for ways of logging in. Arguments: the port, two host keys, and optionally
"unlisted", which keeps the signature names that it takes to itself (no server-sig-algs).

Once logged in, a command asks it to act when the client has sent its EOF: "open" opens a channel to the client and tells how that went,
"swap" takes the second host key for the next key exchange, and "changes" counts the password changes
asked for on this connection."""

import itertools
import logging
import socket
import sys
import threading

import paramiko
from paramiko import AUTH_FAILED, AUTH_PARTIALLY_SUCCESSFUL, AUTH_SUCCESSFUL, OPEN_SUCCEEDED

METHODS = {
    "prompts": "keyboard-interactive",
    "both": "publickey,password",
    "never": "password,keyboard-interactive",
    "key": "publickey",
}
LISTS_SIGNATURES = sys.argv[4:] != ["unlisted"]
changes = {}


class ChangeCounter(logging.Handler):
    def emit(self, record):
        if "change passwords" in record.getMessage():
            changes[record.name] = changes.get(record.name, 0) + 1


class Logins(paramiko.ServerInterface):
    has_key = False

    def __init__(self, transport):
        self.transport = transport

    def get_banner(self):
        return "Welcome", "en"

    def get_allowed_auths(self, user):
        return METHODS.get(user, "password")

    def check_auth_publickey(self, user, key):
        self.has_key = True
        return AUTH_SUCCESSFUL if user == "key" else AUTH_PARTIALLY_SUCCESSFUL

    def check_auth_password(self, user, password):
        if password not in ("secret", "gr\xfcn".encode("cp1252")):
            return AUTH_FAILED
        is_enough = user == "plain" or (user == "both" and self.has_key)
        return AUTH_SUCCESSFUL if is_enough else AUTH_PARTIALLY_SUCCESSFUL

    def check_auth_interactive(self, user, submethods):
        return paramiko.InteractiveQuery("Login", "a < b", ("Password:", False), ("New password:", True))

    def check_auth_interactive_response(self, responses):
        return AUTH_SUCCESSFUL if responses == ["old", "new"] else AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        return OPEN_SUCCEEDED if kind == "session" else paramiko.OPEN_FAILED_UNKNOWN_CHANNEL_TYPE

    def check_channel_exec_request(self, channel, command):
        threading.Thread(target=self.run, args=(channel, command.decode())).start()
        return True

    def run(self, channel, command):
        channel.recv(1)
        if command == "open":
            try:
                self.transport.open_session(timeout=30)
                answer = "opened"
            except paramiko.ChannelException as refusal:
                answer = f"refused {refusal.code}"
        elif command == "swap":
            self.transport.add_server_key(paramiko.Ed25519Key(filename=sys.argv[3]))
            answer = "swapped"
        else:
            answer = str(changes.get(self.transport.get_log_channel(), 0))
        channel.sendall(answer.encode())
        channel.send_exit_status(0)
        channel.close()


logging.getLogger("paramiko").setLevel(logging.DEBUG)
logging.getLogger("paramiko").addHandler(ChangeCounter())
listener = socket.create_server(("127.0.0.1", int(sys.argv[1])))
for number in itertools.count():
    transport = paramiko.Transport(listener.accept()[0], server_sig_algs=LISTS_SIGNATURES)
    transport.set_log_channel(f"paramiko.connection{number}")
    transport.add_server_key(paramiko.Ed25519Key(filename=sys.argv[2]))
    transport.use_compression()
    transport.start_server(server=Logins(transport))
