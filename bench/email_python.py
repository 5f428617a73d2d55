# Python's email doing what the Email benchmarks do. "large PATH" reads one message and decodes its
# attachments; "many PATH" reads the messages of a file whose messages are separated by a line "\x00\r\n".
# Prints the number of messages and the decoded bytes of their attachments.
import email
import email.policy
import sys

operation, path = sys.argv[1], sys.argv[2]
with open(path, 'rb') as file:
    data = file.read()
messages = [data] if operation == 'large' else data.split(b'\x00\r\n')
size = 0
for raw in messages:
    message = email.message_from_bytes(raw, policy=email.policy.default)
    for part in message.iter_attachments():
        size += len(part.get_payload(decode=True) or b'')
print(len(messages), size)
