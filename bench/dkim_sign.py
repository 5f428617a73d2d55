# python3-dkim signing one message file with relaxed/relaxed and rsa-sha256, as bench/mail.bench.js has us do
# it. Prints the body hash.
import re
import sys

import dkim

message_path, key_path = sys.argv[1], sys.argv[2]
with open(message_path, 'rb') as file:
    message = file.read()
with open(key_path, 'rb') as file:
    key = file.read()
field = dkim.sign(message, b'sel', b'example.com', key, canonicalize=(b'relaxed', b'relaxed'),
                  include_headers=[b'from', b'to', b'subject'])
print(re.search(rb'bh=([^;]+);', field).group(1).decode())
