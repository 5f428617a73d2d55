# An aiosmtpd server for the SMTP tests: STARTTLS or implicit TLS, LOGIN and PLAIN through the
# authenticator, CRAM-MD5 and XOAUTH2 as handler methods, and refusals of recipients that begin with "bad".
# Later arguments: "smtputf8" has it offer SMTPUTF8 (RFC 6531), which aiosmtpd leaves off by default, and
# "no8bitmime" has it leave out 8BITMIME (RFC 6152), which aiosmtpd offers by default.
import asyncio
import base64
import hmac
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

mode, port, folder, cert, key = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
smtputf8 = 'smtputf8' in sys.argv[6:]
eight_bit = 'no8bitmime' not in sys.argv[6:]
USER, PASSWORD, TOKEN = 'ann', 'secret pw', 'token-123'


def authenticator(server, session, envelope, mechanism, auth_data):
    if isinstance(auth_data, LoginPassword):
        ok = auth_data.login == USER.encode() and auth_data.password == PASSWORD.encode()
        return AuthResult(success=ok, handled=False, auth_data=USER)
    return AuthResult(success=False, handled=False)


class Handler:
    count = 0

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        offered = [line for line in responses[:-1] if eight_bit or line[4:] != '8BITMIME']
        return offered + ['250-PIPELINING', responses[-1]]

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith('bad'):
            return '550 5.1.1 No such user'
        envelope.rcpt_tos.append(address)
        return '250 OK'

    async def handle_DATA(self, server, session, envelope):
        Handler.count += 1
        with open(os.path.join(folder, f'{Handler.count}.eml'), 'wb') as out:
            # The parameters of MAIL FROM, where there were any, after the login.
            options = ' ' + ','.join(envelope.mail_options) if envelope.mail_options else ''
            out.write(f'{envelope.mail_from} {",".join(envelope.rcpt_tos)} {session.auth_data!r}{options}\n'.encode())
            out.write(envelope.original_content)
        return '250 2.0.0 Queued'

    async def auth_CRAM__MD5(self, server, args):
        challenge = b'<1896.697170952@localhost>'
        answer = await server.challenge_auth(base64.b64encode(challenge).decode(), encode_to_b64=False)
        user, _, digest = answer.partition(b' ')
        expected = hmac.new(PASSWORD.encode(), challenge, 'md5').hexdigest().encode()
        return AuthResult(success=user == USER.encode() and hmac.compare_digest(digest, expected),
                          handled=False, auth_data=USER)

    async def auth_XOAUTH2(self, server, args):
        fields = base64.b64decode(args[-1]).split(b'\x01')
        if fields[0] == b'user=' + USER.encode() and fields[1] == b'auth=Bearer ' + TOKEN.encode():
            return AuthResult(success=True, auth_data=USER)
        # RFC 7628: the error goes in a 334 challenge, and the client's empty answer draws the refusal.
        await server.challenge_auth(base64.b64encode(b'{"status":"401"}').decode(), encode_to_b64=False)
        return AuthResult(success=False, handled=False)


context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(cert, key)
handler = Handler()


def factory():
    return SMTP(handler, tls_context=context if mode == 'starttls' else None, authenticator=authenticator,
                auth_require_tls=False, hostname='mx.test', enable_SMTPUTF8=smtputf8)


async def main():
    server = await asyncio.get_running_loop().create_server(
        factory, '127.0.0.1', port, ssl=context if mode == 'implicit' else None)
    async with server:
        await server.serve_forever()


asyncio.run(main())
