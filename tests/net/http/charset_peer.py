# Answers GET /HEX/CHARSET, and a POST to the same path, with the bytes HEX under
# "Content-Type: text/plain; charset=CHARSET" (CHARSET "none" and "html" below), and says in X-Python-Reads how Python's codec reads them:
# the hex of their UTF-8, or "error". GET /HEX/CHARSET/TYPE serves them as TYPE (html or xml); with "-" for
# CHARSET the type names none, and Python reads them in the charset of their byte-order mark or declaration.
# Under any charset, Python reads bytes that begin with a byte-order mark in the mark's charset.
# A query "field=HEX" adds the field X-Field with the bytes HEX as its value.
import re
import sys
from urllib.parse import urlsplit
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def answer(self):
        # A request through a proxy names the whole URL.
        url = urlsplit(self.path)
        _, data, charset, *kind = url.path.split('/')
        body = bytes.fromhex(data)
        # "none" names no charset, and "html" sends an HTML page that may name its own.
        content_type = {'none': 'text/plain', 'html': 'text/html'}.get(charset, f'text/plain; charset={charset}')
        if kind:
            content_type = 'text/html' if kind[0] == 'html' else 'application/xml'
            if charset != '-':
                content_type += f'; charset={charset}'
            elif body.startswith((b'\xff\xfe\x00\x00', b'\x00\x00\xfe\xff')):
                charset = 'utf-32'
            elif body.startswith((b'\xff\xfe', b'\xfe\xff')):
                charset = 'utf-16'
            elif body.startswith(b'\xef\xbb\xbf'):
                charset = 'utf-8-sig'
            else:
                charset = re.search(rb'(?:encoding|charset)="([^"]+)"', body).group(1).decode()
        # A byte-order mark decides over the label and is no part of the text; UTF-32LE's, which begins with
        # UTF-16LE's, is tried first.
        marks = ((b'\xef\xbb\xbf', 'utf-8-sig'), (b'\xff\xfe\x00\x00', 'utf-32'), (b'\x00\x00\xfe\xff', 'utf-32'),
                 (b'\xff\xfe', 'utf-16'), (b'\xfe\xff', 'utf-16'))
        for mark, named in marks:
            if body.startswith(mark):
                charset = named
                break
        try:
            reads = body.decode(charset).encode('utf-8').hex()
        except (UnicodeDecodeError, LookupError):
            reads = 'error'
        self.send_response(200)
        self.send_header('Content-Type', content_type)
        self.send_header('Content-Length', str(len(body)))
        self.send_header('X-Python-Reads', reads)
        if url.query.startswith('field='):
            self.send_header('X-Field', bytes.fromhex(url.query[6:]).decode('latin-1'))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.answer()

    def do_POST(self):
        self.rfile.read(int(self.headers.get('Content-Length', 0)))
        self.answer()

    def log_message(self, *args):
        pass

ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
