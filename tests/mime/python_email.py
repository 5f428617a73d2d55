# Python's email package as a peer: composes messages, and lists what it reads in one.
#   compose PATH       writes a message with nested parts, several charsets and transfer encodings
#   dump PATH [bare]   one line for each entity: type|filename|decoded body in hex|charset ("bare" leaves
#                      the charset out); text has LF line ends
import codecs
import email
import email.policy
import sys
from email.message import EmailMessage, MIMEPart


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


if __name__ == '__main__':
    if sys.argv[1] == 'compose':
        compose(sys.argv[2])
    else:
        dump(sys.argv[2], len(sys.argv) > 3)
