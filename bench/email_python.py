# Python's email doing what the Email benchmarks do, for bench/email.bench.js. run("large", PATH) reads one
# message and decodes its attachments; run("many", PATH) reads the messages of a file whose messages are
# separated by a line "\x00\r\n", which it reads once and keeps, since our side has them in memory too.
# Returns the number of messages and the decoded bytes of their attachments. "write-large" and "write-many"
# also write each message again, and return the number of messages. "write-loaded" reads its message once,
# on the first call, and from then on only writes it again; "text-loaded" so gives its text. "parse-html"
# reads a page with html5lib, as a browser builds its tree, and returns "1".
import email
import email.policy

import html5lib

kept = {}


def run(operation, path):
    if operation == 'parse-html':
        with open(path, 'rb') as file:
            return '1' if html5lib.parse(file.read()) is not None else '0'
    if operation in ('write-loaded', 'text-loaded'):
        if path not in kept:
            with open(path, 'rb') as file:
                kept[path] = email.message_from_bytes(file.read(), policy=email.policy.default)
        written = kept[path].as_bytes() if operation == 'write-loaded' else kept[path].as_string()
        return '1' if written else '0'
    if operation.endswith('large'):
        with open(path, 'rb') as file:
            messages = [file.read()]
    else:
        if path not in kept:
            with open(path, 'rb') as file:
                kept[path] = file.read().split(b'\x00\r\n')
        messages = kept[path]
    size = 0
    written = 0
    for raw in messages:
        message = email.message_from_bytes(raw, policy=email.policy.default)
        if operation.startswith('write'):
            written += 1 if message.as_bytes() else 0
            continue
        for part in message.iter_attachments():
            size += len(part.get_payload(decode=True) or b'')
    return str(written) if operation.startswith('write') else f'{len(messages)} {size}'
