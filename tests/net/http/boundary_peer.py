# Answers each POST with the parts that Python's email reader finds in its multipart body, as JSON.
import email.parser, email.policy, json, sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers['Content-Length']))
        head = b'Content-Type: ' + self.headers['Content-Type'].encode() + b'\r\n\r\n'
        message = email.parser.BytesParser(policy=email.policy.default).parsebytes(head + body)
        parts = [part.get_content().strip() for part in message.iter_parts()] if message.is_multipart() else []
        answer = json.dumps({'type': self.headers['Content-Type'], 'boundary': message.get_boundary(), 'parts': parts,
                             'defects': [type(d).__name__ for d in message.defects]}).encode()
        self.send_response(200)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass

ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
