# Python's email doing what the Email benchmarks do. "large PATH" reads one message and decodes its
# attachments; "many PATH" reads the messages of a file whose messages are separated by a line "\x00\r\n".
# Prints the number of messages and the decoded bytes of their attachments. "write-large" and "write-many"
# also write each message again, and print the number of messages.
import email
import email.policy
import sys

operation, path = sys.argv[1], sys.argv[2]
with open(path, 'rb') as file:
    data = file.read()
messages = [data] if operation.endswith('large') else data.split(b'\x00\r\n')
size = 0
written = 0
for raw in messages:
    message = email.message_from_bytes(raw, policy=email.policy.default)
    if operation.startswith('write'):
        written += 1 if message.as_bytes() else 0
        continue
    for part in message.iter_attachments():
        size += len(part.get_payload(decode=True) or b'')
print(written if operation.startswith('write') else f'{len(messages)} {size}')
