'use strict';

// The OAuth 2.0 flow, with Node's fetch as the browser and a local token endpoint.
const assert = require('node:assert/strict');
const net = require('node:net');
const { before, test } = require('node:test');
const { quorvan, fails, runTask, succeeds } = require('../../support');
const { startRestEcho, startTokenEndpoint } = require('./peers');

let tokens;
let echo;
before(async () => ([tokens, echo] = await Promise.all([startTokenEndpoint(), startRestEcho()])));

const newFlow = (path = '/json', properties = {}) =>
  Object.assign(new quorvan.OAuth2(), {
    AuthorizationEndpoint: 'https://auth.example/authorize?tenant=t1',
    TokenEndpoint: `http://127.0.0.1:${tokens.port}${path}`,
    ClientId: 'client',
    ClientSecret: 'secret',
    Scope: 'openid email',
    ...properties,
  });

/** Runs the flow, with the browser's redirect built from the URL by `redirect`, and waits for its end. */
async function run(oauth, redirect = (url) => `?code=${url.searchParams.get('code_challenge')}&state=${url.searchParams.get('state')}`) {
  const url = new URL(succeeds(oauth, oauth.StartAuth()));
  const target = new URL(url.searchParams.get('redirect_uri'));
  const page = await (await fetch(`http://127.0.0.1:${target.port}/${redirect(url)}`)).text();
  const task = oauth.MonitorAsync();
  await runTask(task);
  return { url, page };
}

test('the code is exchanged with PKCE, and the token signs Rest requests', async () => {
  const oauth = newFlow('/json', { CodeChallenge: true });
  const { url, page } = await run(oauth);
  assert.equal(url.searchParams.get('tenant'), 't1');
  assert.equal(url.search.split('?').length, 2);
  assert.deepEqual(
    ['response_type', 'scope', 'client_id', 'code_challenge_method'].map((name) => url.searchParams.get(name)),
    ['code', 'openid email', 'client', 'S256'],
  );
  assert.match(url.searchParams.get('redirect_uri'), /^http:\/\/localhost:\d+\/$/);
  assert.equal(url.searchParams.get('state').length, 43);
  assert.equal(page, oauth.RedirectAllowHtml);
  assert.equal(oauth.AuthFlowState, 3, oauth.FailureInfo);
  assert.deepEqual([oauth.AccessToken, oauth.RefreshToken, oauth.TokenType], ['at-1', 'rt-1', 'Bearer']);
  assert.doesNotMatch(oauth.FailureInfo, /\bsecret\b|at-1|code_verifier: [^*]/);

  const rest = new quorvan.Rest();
  succeeds(rest, rest.Connect('127.0.0.1', echo.port, false, false));
  succeeds(rest, rest.SetAuthOAuth2(oauth));
  assert.equal(JSON.parse(succeeds(rest, rest.FullRequestNoBody('GET', '/'))).headers.authorization, 'Bearer at-1');
  oauth.TokenType = 'MAC';
  fails(rest, rest.FullRequestNoBody('GET', '/'), 'Unrecognized token type');
});

test('answers as a form or under data, a form_post redirect, and a denied or foreign redirect', async () => {
  for (const path of ['/form', '/data']) {
    const oauth = newFlow(path);
    await run(oauth, (url) => `?code=plain-code&state=${url.searchParams.get('state')}`);
    assert.equal(oauth.AccessToken, 'at-1', path);
  }

  const posted = newFlow('/json', { ResponseMode: 'form_post' });
  const url = new URL(succeeds(posted, posted.StartAuth()));
  assert.equal(url.searchParams.get('response_mode'), 'form_post');
  const redirect = new URL(url.searchParams.get('redirect_uri'));
  await fetch(`http://127.0.0.1:${redirect.port}/`, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: `code=plain-code&state=${url.searchParams.get('state')}`,
  });
  await runTask(posted.MonitorAsync());
  assert.equal(posted.AuthFlowState, 3, posted.FailureInfo);
  assert.equal(posted.GetRedirectRequestParam('code'), 'plain-code');

  for (const redirect of [() => '?error=access_denied', () => '?code=plain-code&state=forged']) {
    const oauth = newFlow();
    const { page } = await run(oauth, redirect);
    assert.equal(oauth.AuthFlowState, 4);
    assert.equal(page, oauth.RedirectDenyHtml);
    assert.equal(oauth.AccessToken, '');
  }

  const refused = newFlow();
  await run(refused, (url) => `?code=wrong-code&state=${url.searchParams.get('state')}`);
  assert.equal(refused.AuthFlowState, 5);
  assert.match(refused.FailureInfo, /Response status code: 400\r\n[^]*Response Body:\r\n\{"error":"invalid_grant"/);

  const tokenless = newFlow('/empty');
  await run(tokenless, (url) => `?code=plain-code&state=${url.searchParams.get('state')}`);
  assert.equal(tokenless.AuthFlowState, 5);
  assert.match(tokenless.FailureInfo, /no access token/);
});

test('the listener is on loopback only, outlives a silent connection, and can be cancelled', async () => {
  const oauth = newFlow('/json', { IdleTimeoutMs: 100 });
  const url = new URL(succeeds(oauth, oauth.StartAuth()));
  const port = Number(new URL(url.searchParams.get('redirect_uri')).port);
  const address = require('node:os').networkInterfaces();
  const external = Object.values(address).flat().find((a) => a.family === 'IPv4' && !a.internal);
  if (external) {
    const refused = await new Promise((resolve) => net.connect(port, external.address).on('connect', () => resolve(false)).on('error', () => resolve(true)));
    assert.ok(refused, 'the listener answers on another interface');
  }

  // A client that connects and says nothing, and one that sends garbage, leave the flow waiting.
  const silent = net.connect(port, '127.0.0.1');
  await new Promise((resolve) => silent.on('connect', resolve));
  silent.end();
  await new Promise((resolve) => net.connect(port, '127.0.0.1').on('connect', function () { this.end('HELLO\r\n\r\n'); }).on('close', resolve));
  assert.equal(oauth.AuthFlowState, 1);
  await fetch(`http://127.0.0.1:${port}/?code=plain-code&state=${url.searchParams.get('state')}`);
  await runTask(oauth.MonitorAsync());
  assert.equal(oauth.AuthFlowState, 3, oauth.FailureInfo);

  const cancelled = newFlow();
  succeeds(cancelled, cancelled.StartAuth());
  succeeds(cancelled, cancelled.Cancel());
  await runTask(cancelled.MonitorAsync());
  assert.equal(cancelled.AuthFlowState, 5);
  assert.match(cancelled.FailureInfo, /Application cancelled/);
});

// The answer goes to the parser of answers as it came: bytes that are not UTF-8, a control character that
// RFC 8259 asks to be escaped, and a text cut short fail the call with the reason and the offset in the
// answer as received, blanks before it counted, and change no token. AccessTokenResponse is the answer's
// text, or empty where it is not text.
test('a token answer that is not UTF-8 JSON text is refused with the offset of the byte', async () => {
  const json = encodeURIComponent('application/json');
  const hex = (text) => Buffer.from(text, 'latin1').toString('hex');
  const rows = [
    ['UTF-8 letters', `/raw/${json}/${Buffer.from('{"access_token":"\u65e5\u672c","token_type":"Bearer"}').toString('hex')}`, '\u65e5\u672c', null, true],
    ['an escaped TAB', `/raw/${json}/${hex('{"access_token":"a\\tb"}')}`, 'a\tb', null, true],
    ['FF in access_token', `/raw/${json}/${hex('{"access_token":"a\xffb"}')}`, 'old', 18, false],
    ['Latin-1 in refresh_token', `/raw/${json}/${hex('{"access_token":"a","refresh_token":"ca\xe9"}')}`, 'old', 39, false],
    ['an encoded surrogate in token_type', `/raw/${json}/7b226163636573735f746f6b656e223a2261222c22746f6b656e5f74797065223a22eda080227d`, 'old', 34, false],
    ['a form answer', `/raw/text%2Fplain/${hex('access_token=a\xffb')}`, 'old', 14, false],
    ['a raw NUL in access_token', `/raw/${json}/${hex('{"access_token":"a\0b"}')}`, 'old', 18, true],
    ['a raw 01 and TAB in access_token', `/raw/${json}/${hex('{"access_token":"a\x01\tb"}')}`, 'old', 18, true],
    ['a raw LF in token_type', `/raw/${json}/${hex('{"access_token":"a","token_type":"Bear\ner"}')}`, 'old', 38, true],
    ['a NUL between members', `/raw/${json}/${hex('{"access_token":"a",\0"token_type":"b"}')}`, 'old', 20, true],
    ['cut inside a character', `/raw/${json}/${hex('{"access_token":"a\xe6\x97')}`, 'old', 18, false],
    ['cut inside a string', `/raw/${json}/${hex('{"access_token":"ab')}`, 'old', 19, true],
    ['a raw 01 after CR LF and blanks', `/raw/${json}/${hex('\r\n  {"access_token":"a\x01b"}')}`, 'old', 22, true],
    ['a form answer after CR LF and a blank', `/raw/text%2Fplain/${hex('\r\n access_token=a\xffb')}`, 'old', 17, false],
  ];
  const seen = rows.map(([what, path]) => {
    const oauth = newFlow(path, { AccessToken: 'old', RefreshToken: 'r' });
    const ok = oauth.RefreshAccessToken();
    const offset = /offset: (\d+)/.exec(oauth.LastErrorText);
    return [what, ok, oauth.AccessToken, oauth.RefreshToken, offset && Number(offset[1]), oauth.AccessTokenResponse];
  });
  const answer = (path) => Buffer.from(path.split('/').at(-1), 'hex').toString();
  assert.deepEqual(seen, rows.map(([what, path, token, offset, isText]) => [what, offset === null, token, 'r', offset, isText ? answer(path) : '']));

  for (const [row, reason] of [[rows[2], 'The JSON is not UTF-8 text'], [rows[6], 'control character that is not escaped'], [rows[12], 'control character that is not escaped']]) {
    const exchanged = newFlow(row[1]);
    await run(exchanged, (url) => `?code=plain-code&state=${url.searchParams.get('state')}`);
    assert.equal(exchanged.AuthFlowState, 5);
    assert.match(exchanged.FailureInfo, new RegExp(`${reason}[^]*offset: ${row[3]}\\b`));
    assert.deepEqual([exchanged.AccessToken, exchanged.AccessTokenResponse], ['', row[4] ? answer(row[1]) : '']);
  }
});

test('a refresh keeps the old refresh token, and a refused one changes no token', async () => {
  // Blanks around a setting are trimmed; a line end is kept, and refused below.
  const oauth = newFlow('/json', { ClientId: ' client\t', RefreshToken: ' r2 ' });
  assert.deepEqual([oauth.ClientId, oauth.RefreshToken], ['client', 'r2']);
  succeeds(oauth, oauth.RefreshAccessToken());
  assert.deepEqual([oauth.AccessToken, oauth.RefreshToken], ['new-for-r2', 'r2']);
  oauth.RefreshToken = 'bad';
  fails(oauth, oauth.RefreshAccessToken(), 'refused');
  assert.deepEqual([oauth.AccessToken, oauth.RefreshToken], ['new-for-r2', 'bad']);
  assert.doesNotMatch(oauth.LastErrorText, /new-for-r2/);

  // Cut at the NUL, or trimmed of its line end, the refresh token would be "r2" and be accepted.
  for (const settings of [{ RefreshToken: 'r2\u0000junk' }, { RefreshToken: 'r2', ClientSecret: 'pw\r\n-9' },
    { ClientSecret: 'pw', RefreshToken: 'r2\r\n' }, { RefreshToken: 'r2', ClientId: 'client\n' }]) {
    Object.assign(oauth, settings);
    fails(oauth, oauth.RefreshAccessToken(), 'holds CR, LF or NUL; nothing was sent');
    assert.equal(oauth.AccessToken, 'new-for-r2');
    assert.doesNotMatch(oauth.LastErrorText, /r2|pw/);
  }
});

test('the endpoints and the callback are read as written, without blanks or a byte-order mark, and none with a line end', async () => {
  const marked = (url) => `\ufeff ${url}\t`;
  const free = net.createServer().listen(0, '127.0.0.1');
  await new Promise((resolve) => free.once('listening', resolve));
  const port = free.address().port;
  await new Promise((resolve) => free.close(resolve));
  const callback = `http://127.0.0.1:${port}/cb`;
  const oauth = newFlow('/json', { AuthorizationEndpoint: marked('https://auth.example/authorize?tenant=t1'),
    AppCallbackUrl: marked(callback), TokenEndpoint: marked(`http://127.0.0.1:${tokens.port}/json`), CodeChallenge: true,
    ListenPort: port });
  const started = succeeds(oauth, oauth.StartAuth());
  assert.ok(started.startsWith('https://auth.example/authorize?tenant=t1&response_type=code&'), started);
  const url = new URL(started);
  assert.equal(url.searchParams.get('redirect_uri'), callback);
  await fetch(`${callback}?code=${url.searchParams.get('code_challenge')}&state=${url.searchParams.get('state')}`)
    .then((answer) => answer.text());
  await runTask(oauth.MonitorAsync());
  assert.equal(oauth.AuthFlowState, 3, oauth.FailureInfo);
  assert.equal(new URLSearchParams(JSON.parse(oauth.AccessTokenResponse).seen).get('redirect_uri'), callback);
  oauth.RefreshToken = 'r3';
  succeeds(oauth, oauth.RefreshAccessToken());
  assert.equal(oauth.AccessToken, 'new-for-r3');

  for (const bad of ['\r\n', '\n', '\u0000']) {
    for (const setting of ['AuthorizationEndpoint', 'AppCallbackUrl']) {
      const flow = newFlow('/json', { [setting]: `http://h.test/a${bad}X: y` });
      fails(flow, flow.StartAuth(), 'holds CR, LF or NUL');
      assert.equal(flow.AuthFlowState, 0, setting);
    }
    const refresh = newFlow('/json', { TokenEndpoint: `http://127.0.0.1:${tokens.port}/json${bad}X: y`, RefreshToken: 'r3' });
    fails(refresh, refresh.RefreshAccessToken(), 'holds CR, LF or NUL');
    assert.equal(refresh.AccessToken, '');
  }
});
