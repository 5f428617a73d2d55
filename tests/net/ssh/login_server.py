"""An SSH server whose user names stand for ways of logging in. Arguments: the port and a host key."""

import socket
import sys

import paramiko
from paramiko import AUTH_FAILED, AUTH_PARTIALLY_SUCCESSFUL, AUTH_SUCCESSFUL

METHODS = {"prompts": "keyboard-interactive", "both": "publickey,password", "never": "password,keyboard-interactive"}


class Logins(paramiko.ServerInterface):
    has_key = False

    def get_banner(self):
        return "Welcome", "en"

    def get_allowed_auths(self, user):
        return METHODS.get(user, "password")

    def check_auth_publickey(self, user, key):
        self.has_key = True
        return AUTH_PARTIALLY_SUCCESSFUL

    def check_auth_password(self, user, password):
        if password not in ("secret", "gr\xfcn".encode("cp1252")):
            return AUTH_FAILED
        is_enough = user == "plain" or (user == "both" and self.has_key)
        return AUTH_SUCCESSFUL if is_enough else AUTH_PARTIALLY_SUCCESSFUL

    def check_auth_interactive(self, user, submethods):
        return paramiko.InteractiveQuery("Login", "a < b", ("Password:", False), ("New password:", True))

    def check_auth_interactive_response(self, responses):
        return AUTH_SUCCESSFUL if responses == ["old", "new"] else AUTH_FAILED


listener = socket.create_server(("127.0.0.1", int(sys.argv[1])))
while True:
    transport = paramiko.Transport(listener.accept()[0])
    transport.add_server_key(paramiko.Ed25519Key(filename=sys.argv[2]))
    transport.use_compression()
    transport.start_server(server=Logins())
