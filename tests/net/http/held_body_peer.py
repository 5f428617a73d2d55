# Answers GET and POST by the path:
#   /endless   chunked pieces of 1 MiB, for as long as the client reads them
#   /unframed  the same with no length and no chunks, the body ending only with the connection
#   /declared  a Content-Length of 5 GiB, then pieces for as long as the client reads them
#   /bomb      gzip of 4.25 GiB of zeros as application/octet-stream (/bomb/coded: with Content-Encoding gzip)
#   /gzip      gzip of a short text, with Content-Encoding gzip
#   /magic     12 bytes that begin as gzip does but are none, as application/octet-stream
#   /big       3 MiB of pattern bytes by Content-Length
import gzip
import sys
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PIECE = bytes(1 << 20)
BOMB_PIECES = 4352  # of 1 MiB: 4.25 GiB, past what a response may hold in memory


def make_bomb():
    # After a full flush every piece of zeros compresses to the same bytes, so they are made once.
    deflater = zlib.compressobj(9, zlib.DEFLATED, -15)
    first = deflater.compress(PIECE) + deflater.flush(zlib.Z_FULL_FLUSH)
    repeated = deflater.compress(PIECE) + deflater.flush(zlib.Z_FULL_FLUSH)
    crc = 0
    for _ in range(BOMB_PIECES):
        crc = zlib.crc32(PIECE, crc)
    size = BOMB_PIECES * len(PIECE)
    header = b'\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff'
    trailer = crc.to_bytes(4, 'little') + (size & 0xFFFFFFFF).to_bytes(4, 'little')
    return header + first + repeated * (BOMB_PIECES - 1) + deflater.flush() + trailer


BOMB = make_bomb()
TEXT = b'held in memory, inflated whole\n' * 100
BIG = bytes((i * 7 + i // 251) & 0xFF for i in range(3 << 20))


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def head(self, fields):
        self.send_response(200)
        for name, value in fields.items():
            self.send_header(name, value)
        self.end_headers()

    def answer(self):
        path = self.path.split('?')[0]
        try:
            if path == '/endless':
                self.head({'Content-Type': 'application/octet-stream', 'Transfer-Encoding': 'chunked'})
                chunk = b'%x\r\n' % len(PIECE) + PIECE + b'\r\n'
                while True:
                    self.wfile.write(chunk)
            elif path in ('/unframed', '/declared'):
                fields = {'Content-Type': 'application/octet-stream'}
                fields.update({'Connection': 'close'} if path == '/unframed' else {'Content-Length': str(5 << 30)})
                self.head(fields)
                while True:
                    self.wfile.write(PIECE)
            elif path.startswith('/bomb'):
                fields = {'Content-Type': 'application/octet-stream', 'Content-Length': str(len(BOMB))}
                if path == '/bomb/coded':
                    fields['Content-Encoding'] = 'gzip'
                self.head(fields)
                self.wfile.write(BOMB)
            else:
                body, fields = {
                    '/gzip': (gzip.compress(TEXT), {'Content-Type': 'text/plain', 'Content-Encoding': 'gzip'}),
                    '/magic': (b'\x1f\x8bnot gzip..', {'Content-Type': 'application/octet-stream'}),
                    '/big': (BIG, {'Content-Type': 'application/octet-stream'}),
                }[path]
                fields['Content-Length'] = str(len(body))
                self.head(fields)
                self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def do_GET(self):
        self.answer()

    def do_POST(self):
        self.rfile.read(int(self.headers.get('Content-Length', 0)))
        self.answer()

    def log_message(self, *args):
        pass


ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
