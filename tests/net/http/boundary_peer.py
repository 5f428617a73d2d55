# Answers each POST with the parts that Python's email reader finds in its multipart body, as JSON; under
# "readers", the boundaries and leaf texts that each of its two policies finds, at every depth.
import email.parser, email.policy, json, sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers['Content-Length']))
        head = b'Content-Type: ' + self.headers['Content-Type'].encode() + b'\r\n\r\n'
        message = email.parser.BytesParser(policy=email.policy.default).parsebytes(head + body)
        try:
            parts = [part.get_content().strip() if not part.is_multipart() else None
                     for part in message.iter_parts()] if message.is_multipart() else []
        except Exception as error:
            parts = [repr(error)]
        readers = {}
        for name, policy in (('compat32', email.policy.compat32), ('default', email.policy.default)):
            try:
                read = email.parser.BytesParser(policy=policy).parsebytes(head + body)
                multiparts = [m for m in read.walk() if m.is_multipart()]
                leaves = [(m.get_payload(decode=True) or b'').decode('latin1').strip() for m in read.walk()
                          if not m.is_multipart()]
                readers[name] = {'boundaries': [m.get_boundary() for m in multiparts],
                                 'parts': [len(m.get_payload()) for m in multiparts], 'leaves': leaves}
            except Exception as error:
                readers[name] = {'error': repr(error)}
        answer = json.dumps({'type': self.headers['Content-Type'], 'boundary': message.get_boundary(), 'parts': parts,
                             'defects': [type(d).__name__ for d in message.defects], 'readers': readers}).encode()
        self.send_response(200)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass

ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
