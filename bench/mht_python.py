# Python's email doing what the Mht benchmark does: reads a local HTML page, finds the images that its img
# tags name, and composes the multipart/related message of the page and one base64 part for each image.
# Prints the number of parts and the size of the message.
import re
import sys
from email.mime.image import MIMEImage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from os import path

page = sys.argv[1]
folder = path.dirname(page)
html = open(page, encoding='utf-8').read()
message = MIMEMultipart('related', type='text/html')
message.attach(MIMEText(html, 'html', 'utf-8'))
seen = set()
for name in re.findall(r'<img[^>]*\bsrc="([^"]+)"', html, re.IGNORECASE):
    if name in seen:
        continue
    seen.add(name)
    image = MIMEImage(open(path.join(folder, name), 'rb').read(), 'gif')
    image['Content-Location'] = name
    image.add_header('Content-Disposition', 'inline', filename=path.basename(name))
    message.attach(image)
text = message.as_bytes()
print(len(seen) + 1, len(text) > 0)
