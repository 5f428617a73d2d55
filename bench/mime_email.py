# Python's email on one message file, as bench/mime_bench does it: "parse" reads it and decodes every body,
# "emit" also writes it again. Prints the number of entities and the bytes of their decoded bodies.
import email
import sys

operation, path = sys.argv[1], sys.argv[2]
with open(path, 'rb') as file:
    message = email.message_from_binary_file(file)
entities = 0
size = 0
for part in message.walk():
    entities += 1
    if not part.is_multipart():
        size += len(part.get_payload(decode=True) or b'')
written = ''
if operation == 'emit':
    written = ' written' if message.as_bytes() else ' empty'
print(entities, size, end=written + '\n')
