# Python's email package as a peer: composes messages, and lists what it reads in one.
#   compose PATH       writes a message with nested parts, several charsets and transfer encodings
#   dump PATH [bare]   one line for each entity: type|filename|decoded body in hex|charset ("bare" leaves
#                      the charset out); text has LF line ends
#   bodies             prints, as JSON, messages of each body shape with what Python reads in them
import codecs
import collections
import email
import email.encoders
import json
import email.policy
import sys
from email.message import EmailMessage, MIMEPart
from email.mime.base import MIMEBase
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText


def compose(path):
    message = EmailMessage()
    message['From'] = 'Zoë Ångström <zoe@example.org>'
    message['To'] = '"Doe, Jane" <jane@example.org>, bob@example.net'
    message['Subject'] = 'Größenordnung — ' + 'lange Zeile ' * 8
    message.set_content('Hello, plain world.\nSecond line with trailing blank \n' + '=' * 90 + '\n')

    alternative = MIMEPart()
    alternative.set_content('Grüße aus Köln\n' * 40, subtype='plain', charset='iso-8859-1', cte='quoted-printable')
    alternative.add_alternative('<p>Привет</p>\n', subtype='html', charset='koi8-r', cte='base64')
    message.make_mixed()
    message.attach(alternative)

    related = MIMEPart()
    related.set_content('<img src="cid:pic@x">\n', subtype='html', charset='utf-8', cte='8bit')
    picture = bytes(range(256)) * 3
    related.add_related(picture, maintype='image', subtype='png', cid='<pic@x>', cte='base64')
    message.attach(related)

    attachment = MIMEPart()
    binary = bytes((i * 7 + 3) % 256 for i in range(5000)) + b'\r\n--not a delimiter\r\n\x00\x00'
    attachment.set_content(binary, maintype='application', subtype='octet-stream',
                           filename='Übersicht der Jahresergebnisse für das Geschäftsjahr 2026 (endgültig).bin')
    message.attach(attachment)

    latin = MIMEPart()
    latin.set_content('Café crème, naïve façade\r\n'.encode('iso-8859-1'), maintype='text', subtype='plain',
                      cte='8bit', disposition='inline', filename='café.txt')
    latin.replace_header('Content-Type', 'text/plain; charset="iso-8859-1"')
    message.attach(latin)

    inner = EmailMessage()
    inner['Subject'] = 'Attached ünïcode'
    inner.set_content('inner body\n')
    wrapper = MIMEPart()
    wrapper.set_content(inner)
    message.attach(wrapper)

    with open(path, 'wb') as out:
        out.write(message.as_bytes(policy=email.policy.SMTP))


def body_of(part):
    if part.get_content_type() == 'message/rfc822':
        return part.get_payload(0)['subject'].encode('utf-8')
    if part.get_content_maintype() == 'text':
        return part.get_content().replace('\r\n', '\n').encode('utf-8')
    return part.get_payload(decode=True) or b''


def dump(path, bare):
    with open(path, 'rb') as file:
        message = email.message_from_binary_file(file, policy=email.policy.default)
    for part in message.walk():
        fields = [part.get_content_type(), part.get_filename() or '']
        fields.append('' if part.is_multipart() and part.get_content_type() != 'message/rfc822'
                      else body_of(part).hex())
        if not bare:
            charset = part.get_content_charset()
            fields.append(codecs.lookup(charset).name if charset else '')
        print('|'.join(fields))
        if part.get_content_type() == 'message/rfc822':
            break_inner(part)


def break_inner(part):
    # walk() would go on into the attached message, which the reader under test keeps whole.
    part.set_payload([])


PNG = [b'\x89PNG\r\n\x1a\n' + bytes([n]) * 40 for n in range(3)]


def body_shapes():
    shapes = {}
    plain = 'Grüße, plain line one\nline two\n'
    html = '<html><head><meta charset="utf-8"></head><body><p>Grüße €</p></body></html>\n'

    alternative = EmailMessage()
    alternative.set_content(plain, cte='base64')
    alternative.add_alternative(html, subtype='html')
    shapes['alternative'] = alternative

    html_only = EmailMessage()
    html_only.set_content(html, subtype='html', cte='quoted-printable')
    shapes['html-only'] = html_only

    mixed = EmailMessage()
    mixed.set_content('first text\n')
    mixed.add_attachment(b'%PDF-1.4\n', maintype='application', subtype='pdf', filename='doc.pdf')
    mixed.add_attachment('third text\n', disposition='inline')
    mixed.add_attachment('an attached note\n', filename='note.txt')
    shapes['mixed'] = mixed

    report = MIMEMultipart('report', report_type='delivery-status')
    report.attach(MIMEText('The message could not be delivered.\n', 'plain', 'utf-8'))
    status = MIMEBase('text', 'rfc822-headers')
    status.set_payload('Reporting-MTA: dns; mx.example.org\n')
    report.attach(status)
    shapes['report'] = report

    forwarded = MIMEMultipart('mixed')
    forwarded.attach(email.message_from_bytes(report.as_bytes()))
    pdf = MIMEBase('application', 'pdf')
    pdf.set_payload(b'%PDF-1.4\n')
    email.encoders.encode_base64(pdf)
    pdf.add_header('Content-Disposition', 'attachment', filename='bounce.pdf')
    forwarded.attach(pdf)
    shapes['mixed-report'] = forwarded

    nul = EmailMessage()
    # Not UTF-8: a loaded UTF-8 text loses its NUL bytes already.
    nul.set_content('before\x00after\n', charset='us-ascii', cte='base64')
    shapes['nul'] = nul

    pictures = EmailMessage()
    pictures.set_content('see the pictures\n')
    pictures.add_alternative('<p><img src="cid:inline@x"></p>\n', subtype='html')
    pictures.get_payload()[1].add_related(PNG[0], maintype='image', subtype='png', cid='<inline@x>',
                                          disposition='inline')
    for n in (1, 2):
        pictures.add_attachment(PNG[n], maintype='image', subtype='png', filename=f'p{n}.png')
    shapes['pictures'] = pictures

    out = {}
    for name, message in shapes.items():
        mime = message.as_bytes(policy=email.policy.SMTP)
        read = email.message_from_bytes(mime, policy=email.policy.default)
        out[name] = {'mime': mime.decode('latin-1'), 'plain': text_of(read, 'plain'),
                     'html': text_of(read, 'html'), 'leaves': leaves(read)}
    print(json.dumps(out))


def text_of(message, subtype):
    body = message.get_body(preferencelist=(subtype,))
    return body.get_content() if body else None


def leaves(message):
    # Breadth first, as the parts of a type are numbered.
    found, queue = [], collections.deque(message.iter_parts() if message.is_multipart() else [message])
    while queue:
        part = queue.popleft()
        if part.is_multipart():
            queue.extend(part.iter_parts())
            continue
        decoded = part.get_payload(decode=True) or b''
        found.append({'type': part.get_content_type(), 'disposition': part.get_content_disposition(),
                      'attachment': part.is_attachment(), 'hex': decoded.hex(),
                      'text': part.get_content() if part.get_content_maintype() == 'text' else None})
    return found


if __name__ == '__main__':
    if sys.argv[1] == 'bodies':
        body_shapes()
        sys.exit(0)
    if sys.argv[1] == 'compose':
        compose(sys.argv[2])
    else:
        dump(sys.argv[2], len(sys.argv) > 3)
