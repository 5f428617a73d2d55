# Python's email on one message file, as bench/mime_bench does it, for bench/mime.bench.js: run("parse", PATH)
# parses the message and decodes every body, run("emit", PATH) also writes it again. The file is read once and
# kept, since our side times its work with the file in memory too. Returns the number of entities and the bytes
# of their decoded bodies. run("write-loaded", PATH) parses its message once, on the first call, and from then on
# only writes it again; run("read-write", PATH) parses it and writes it again each time. run("set-type", PATH)
# sets the Content-Type of a small message to the text in the file, kept as the message is, and reads its
# parameters. run("set-charset", PATH) parses its message and sets the charset of its Content-Type, which
# rewrites the field with all its other parameters.
import email

kept = {}
parsed = {}


def run(operation, path):
    if operation == 'set-type':
        if path not in kept:
            with open(path, encoding='latin-1') as file:
                kept[path] = file.read()
        message = email.message_from_bytes(b'Content-Type: text/plain\r\n\r\nx\r\n')
        message.replace_header('Content-Type', kept[path])
        return '1' if len(message.get_params()) > 1 else '0'
    if operation == 'write-loaded':
        if path not in parsed:
            with open(path, 'rb') as file:
                parsed[path] = email.message_from_bytes(file.read())
        return '1' if parsed[path].as_bytes() else '0'
    if path not in kept:
        with open(path, 'rb') as file:
            kept[path] = file.read()
    message = email.message_from_bytes(kept[path])
    if operation == 'read-write':
        return '1' if message.as_bytes() else '0'
    if operation == 'set-charset':
        message.set_param('charset', 'iso-8859-1')
        return '1' if message.get_param('charset') == 'iso-8859-1' else '0'
    entities = 0
    size = 0
    for part in message.walk():
        entities += 1
        if not part.is_multipart():
            size += len(part.get_payload(decode=True) or b'')
    written = ''
    if operation == 'emit':
        written = ' written' if message.as_bytes() else ' empty'
    return f'{entities} {size}{written}'
