# Answers every request with what arrived, as JSON: the verb, the path, the fields and the body (as latin-1),
# read as Python's http.server reads it at its defaults.
import json
import socket
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

class Handler(BaseHTTPRequestHandler):
    def answer(self):
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length) if length else b''
        answer = json.dumps({'method': self.command, 'path': self.path, 'headers': dict(self.headers),
                             'body': body.decode('latin-1')}).encode()
        self.send_response(200)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = answer

    def log_message(self, *args):
        pass

# The address to listen on is the second argument, 127.0.0.1 by default; one with a ':' is IPv6.
address = sys.argv[2] if len(sys.argv) > 2 else '127.0.0.1'

class Server(ThreadingHTTPServer):
    address_family = socket.AF_INET6 if ':' in address else socket.AF_INET

Server((address, int(sys.argv[1])), Handler).serve_forever()
