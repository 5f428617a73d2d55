# Python's email doing what the Mht benchmark does, for bench/mht.bench.js: run(PAGE) reads a local HTML page,
# finds the images that its img tags name, and composes the multipart/related message of the page and one
# base64 part for each image. Returns the number of parts and whether the message has any bytes.
# run_under_base(PAGE) does the same for a page with a relative base, which it joins to the page's folder
# once; each part's location is its path from the page's own folder.
import re
from email.mime.image import MIMEImage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from os import path


def run(page, reads_base=False):
    folder = path.dirname(page)
    with open(page, encoding='utf-8') as file:
        html = file.read()
    below = ''
    if reads_base:
        found = re.search(r'<base[^>]*\bhref="([^"]*)"', html, re.IGNORECASE)
        folder = path.normpath(path.join(folder, found.group(1) if found else ''))
        below = path.relpath(folder, path.dirname(page)) + '/'
        if below == './':
            below = ''
    message = MIMEMultipart('related', type='text/html')
    message.attach(MIMEText(html, 'html', 'utf-8'))
    seen = set()
    for name in re.findall(r'<img[^>]*\bsrc="([^"]+)"', html, re.IGNORECASE):
        if name in seen:
            continue
        seen.add(name)
        with open(path.join(folder, name), 'rb') as file:
            image = MIMEImage(file.read(), 'gif')
        image['Content-Location'] = below + name
        image.add_header('Content-Disposition', 'inline', filename=path.basename(name))
        message.attach(image)
    text = message.as_bytes()
    return f'{len(message.get_payload())} {"true" if len(text) > 0 else "false"}'


def run_under_base(page):
    return run(page, True)
