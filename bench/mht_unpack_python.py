# Python's email doing what the framed-archive unpack of bench/mht.bench.js does: run([ARCHIVE, FOLDER]) reads
# a multipart/related archive, writes each part under FOLDER/parts named by its location's last segment (with
# "_N" before its extension where another part has that name already), and rewrites the src attributes of every page to the files of the parts that they name, resolved against the
# page's own location. Returns the number of files written and the links rewritten.
import email
import email.policy
import os
import re
import urllib.parse

SRC = re.compile(rb'(\ssrc=")([^"]*)(")')


def run(args):
    archive, folder = args
    with open(archive, 'rb') as file:
        message = email.message_from_binary_file(file, policy=email.policy.default)
    parts = list(message.iter_parts())
    root, others = parts[0], parts[1:]
    names = {}
    taken = set()
    for part in others:
        location = part['Content-Location']
        name = location.rsplit('/', 1)[-1]
        stem, dot, extension = name.partition('.')
        number = 1
        while name in taken:
            name = f'{stem}_{number}{dot}{extension}'
            number += 1
        taken.add(name)
        names[location] = name
    os.makedirs(os.path.join(folder, 'parts'), exist_ok=True)
    relinked = 0

    def relink(page, location, prefix):
        nonlocal relinked

        def one(match):
            nonlocal relinked
            name = names.get(urllib.parse.urljoin(location, match.group(2).decode('latin-1')))
            if name is None:
                return match.group(0)
            relinked += 1
            return match.group(1) + (prefix + name).encode() + match.group(3)

        return SRC.sub(one, page)

    for part in others:
        body = part.get_payload(decode=True)
        if part.get_content_type() == 'text/html':
            body = relink(body, part['Content-Location'], '')
        with open(os.path.join(folder, 'parts', names[part['Content-Location']]), 'wb') as file:
            file.write(body)
    page = relink(root.get_payload(decode=True), root['Content-Location'], 'parts/')
    with open(os.path.join(folder, 'page.html'), 'wb') as file:
        file.write(page)
    return f'{len(others) + 1} {relinked}'
