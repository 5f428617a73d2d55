'use strict';

// A multipart request's boundary, however it is given, is one that a reader takes: one that is empty or ends
// in a blank fails the request before it connects; an ordinary one arrives with every part, as Python's reader finds them.

const assert = require('node:assert/strict');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { python, quorvan, startPeer } = require('../../support');

let server;
before(async () => {
  server = await startPeer('/usr/bin/python3', (port) => [path.join(__dirname, 'boundary_peer.py'), String(port)]);
});
after(async () => server?.stop());

// Each way a boundary reaches the request, and the request sent through Http.
const ways = {
  'HttpRequest.Boundary': (request, boundary) => { request.Boundary = boundary; },
  'HttpRequest.ContentType': (request, boundary) => { request.ContentType = `multipart/form-data; boundary="${boundary}"`; },
  'Rest Content-Type': 'Rest',
};

// Rest writes its parts from the part headers, its boundary from the Content-Type.
function restPost(boundary) {
  const rest = new quorvan.Rest();
  assert.ok(rest.Connect('127.0.0.1', server.port, false, false), rest.LastErrorText);
  rest.AddHeader('Content-Type', `multipart/form-data; boundary="${boundary}"`);
  for (const [index, [name, value]] of [['a', 'one'], ['b', 'two']].entries()) {
    rest.PartSelector = String(index + 1);
    rest.AddHeader('Content-Disposition', `form-data; name="${name}"`);
    rest.SetMultipartBodyString(value);
  }
  rest.PartSelector = '0';
  const body = rest.FullRequestMultipart('POST', '/');
  return [rest, body === null ? null : JSON.parse(body)];
}

function post(give, boundary) {
  if (give === 'Rest') return restPost(boundary);
  const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'POST', Path: '/', ContentType: 'multipart/form-data' });
  request.AddParam('a', 'one');
  request.AddParam('b', 'two');
  give(request, boundary);
  const http = new quorvan.Http();
  const response = http.SynchronousRequest('127.0.0.1', server.port, false, request);
  return [http, response && JSON.parse(response.BodyStr)];
}

test('a boundary that is empty or ends in a blank fails the request on every way it is given; ordinary ones arrive whole', () => {
  const rows = [];
  for (const [way, give] of Object.entries(ways)) {
    for (const boundary of ['a ', 'a\t', 'abc  ', ...(way.startsWith('HttpRequest') ? [' '] : []),
      ...(way === 'HttpRequest.ContentType' ? [''] : [])]) {
      const [http, answer] = post(give, boundary);
      rows.push([way, JSON.stringify(boundary), answer === null && /boundary (is empty or )?ends in a blank/.test(http.LastErrorText)]);
    }
    for (const boundary of ['a', 'a b', '----=_Part_1', "'()+_,-./:=?"]) {
      const [http, answer] = post(give, boundary);
      assert.ok(answer, `${way} ${boundary}\n${http.LastErrorText}`);
      assert.equal(answer.boundary, boundary, way);
      assert.equal(answer.parts.length, 2, `${way} ${boundary}`);
      assert.deepEqual(answer.defects, [], `${way} ${boundary}`);
    }
  }
  assert.deepEqual(rows.filter(([, , failed]) => !failed), []);
});

// A quote or a backslash is no boundary character: readers take it for the parameter's quoting and find no
// parts, so every way a boundary is given refuses it, escaped or not; Rest's empty or blank one is no cue to
// add a boundary of its own beside it.
test('a boundary holding a quote or a backslash, and an empty one given to Rest, fail the request', () => {
  const rows = [];
  const rest = (typeValue, member = 'FullRequestMultipart') => () => {
    const request = new quorvan.Rest();
    assert.ok(request.Connect('127.0.0.1', server.port, false, false), request.LastErrorText);
    request.AddHeader('Content-Type', typeValue);
    request.PartSelector = '1';
    request.AddHeader('Content-Disposition', 'form-data; name="a"');
    request.SetMultipartBodyString('one');
    request.PartSelector = '0';
    const sent = request[member]('POST', '/');
    return [request, sent === false ? null : sent];
  };
  const http = (set) => () => {
    const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'POST', Path: '/', ContentType: 'multipart/form-data' });
    request.AddParam('a', 'one');
    set(request);
    const client = new quorvan.Http();
    return [client, client.SynchronousRequest('127.0.0.1', server.port, false, request)];
  };
  const cases = [
    ['Rest empty', rest('multipart/form-data; boundary=""'), /boundary is empty/],
    ['Rest blank', rest('multipart/form-data; boundary=" "'), /boundary is empty/],
    ['Rest escaped quotes', rest('multipart/form-data; boundary="\\"q\\""'), /quote or a backslash/],
    ['Rest inner quote', rest('multipart/form-data; boundary=a"b'), /quote or a backslash/],
    ['Rest backslash', rest('multipart/form-data; boundary="a\\\\b"'), /quote or a backslash/],
    ['Rest.SendReqMultipart empty', rest('multipart/form-data; boundary=""', 'SendReqMultipart'), /boundary is empty/],
    ['Rest.SendReqMultipart quote', rest('multipart/form-data; boundary=a"b', 'SendReqMultipart'), /quote or a backslash/],
    ['HttpRequest.Boundary quotes', http((r) => { r.Boundary = '"q"'; }), /quote or a backslash/],
    ['HttpRequest.Boundary inner quote', http((r) => { r.Boundary = 'a"b'; }), /quote or a backslash/],
    ['HttpRequest.Boundary backslash', http((r) => { r.Boundary = 'a\\b'; }), /quote or a backslash/],
    ['HttpRequest.ContentType quote', http((r) => { r.ContentType = 'multipart/form-data; boundary=a"b'; }), /quote or a backslash/],
    // A quoted string after the token is read into the boundary by some readers and not by others.
    ['Rest quoted string after', rest('multipart/form-data; boundary=b1 "x"'), /quote or a backslash/],
    ['HttpRequest.ContentType quoted string after', http((r) => { r.ContentType = 'multipart/form-data; boundary="b1" "x"'; }), /quote or a backslash/],
  ];
  for (const [name, send, message] of cases) {
    const [client, answer] = send();
    rows.push([name, answer === null && message.test(client.LastErrorText)]);
  }
  // Mime and Email take the same rule where a caller gives a boundary in a Content-Type, and refuse a TAB and
  // 8-bit text too, which the e-mail's header writer would turn into a blank or an encoded word where its
  // delimiters keep the bytes.
  const noBoundaryByte = /control character or a byte outside ASCII/;
  for (const [boundary, reason] of [['"q"', /quote or a backslash/], ['a\\b', /quote or a backslash/], ['a\tb', noBoundaryByte], ['a\u00e9b', noBoundaryByte], ['a\u65e5', noBoundaryByte]]) {
    const typeValue = `multipart/mixed; boundary="${boundary.replace(/["\\]/g, '\\$&')}"`;
    const mime = new quorvan.Mime();
    rows.push([`Mime.SetHeaderField ${boundary}`, mime.SetHeaderField('Content-Type', typeValue) === false && reason.test(mime.LastErrorText)]);
    rows.push([`Mime.AddHeaderField ${boundary}`, mime.AddHeaderField('Content-Type', typeValue) === false]);
    const email = new quorvan.Email();
    email.AddHeaderField('Content-Type', typeValue);
    const logged = reason.test(email.LastErrorText);
    rows.push([`Email.AddHeaderField ${boundary}`, logged && /^text\/plain/.test(email.GetHeaderField('Content-Type'))]);
  }
  assert.deepEqual(rows.filter(([, refused]) => !refused), []);
});

// A caller's boundary goes only in the one form that every reader ends at the same place: `boundary=` and a
// token, or a quoted string, of the boundary characters, with nothing but blanks after it up to its ';'. A
// comment beside it (compat32 reads `b1 (c)` whole, policy.default reads `b1`), a special character unquoted
// (policy.default reads `b1/x` as `b1`), other text, or an extended form whose pieces are no such token, fails
// the call before it connects, with a log line; the plain forms, a boundary chosen here and one given by
// `Boundary` go out and both of Python's readers find every part under the same boundary, at the top and one
// level down.
test('a boundary that readers would end at different places fails on every path; plain ones are read alike', () => {
  const refused = ['b1 (c)', 'b1(c)', '"b1" (c)', '(c)b1', '(c) b1', 'b1 (c', 'b1 (c)(d)', 'b1 (c) ; x=(d) y',
    'b1 x', 'b1(c)x', 'b1 (c) x', 'b1\tx', '*=\'\'b1 x', '*0=b1 x; boundary*1=y', '*=\'\'b1(c)x',
    'b1/x', 'b1,x', 'b1?x', 'b1:x', 'b1=x', 'b1@x', 'b1[x]', 'b1<x>', ' (c) = b1', 'b'.repeat(71),
    // Some readers cut at every ';' outside quotes, inside a comment too, and take a boundary from there.
    'x=(c; boundary=zz) y',
    // A mark of the extended form unquoted, in a plain value or a piece: policy.default ends the value there.
    "b1'x", "b1'", "''b1", 'b1*x', 'b1%x', "*=''b1'x", "*=''b1*x", "*0=b1'; boundary*1=x",
    // A quote inside a comment or a backslash in another parameter: compat32 reads a quoted string over the
    // ';' and finds no boundary, or another one.
    'x=y (a"); boundary=b1; z=w (")', 'x=y (c;"); boundary=b1; z="(;"', 'x=y(c"; boundary=zz); boundary=b1',
    'x="a\\\\"; boundary=b1', 'x="a\\\\"; boundary=b1; y="z"', 'x=a\\"; boundary=b1; y="',
    // Sections that compat32 and policy.default join differently: a gap, a second charset, two spellings of
    // the name, blanks around the '*' or the '='.
    '*0=b1; boundary*2=x', '*0=b1; boundary*1=x; boundary*3=y', "*0=b1; boundary*1*=''x", "*1*=''x; boundary*0=b1",
    '*0=b1; BOUNDARY*1=x', "* =''b1", " *=''b1", '*0 =b1; boundary*1=x',
    // Where no boundary stands for us: one that a reader taking no quoted pairs, or no comments, finds behind a
    // backslash or a quote in a comment (compat32 reads b1 in the third), and a backslash or a quote inside a
    // comment beside which the boundary added would be read apart (compat32 finds none after x=(a"b)).
    'x="a\\"; boundary=b1; y=\\""', 'x=( "; boundary=b1; y=" )', 'x=(\\\\"; boundary=b1; y=")', 'x="\\"; boundary=b1"',
    'x=(a"b)', 'x="a\\\\b"',
    // A piece led by a blank that compat32 strips beside the space and TAB (a vertical tab, a form feed, 0x1C
    // to 0x1F): it reads a boundary there that others do not, and two with the one added.
    'x=(\\\\";\vboundary=b1; y=")', 'x=y;\vboundary=b1', 'x=y;\fboundary=b1', 'x=y;\x1fboundary=b1', 'x=y (c; \x1dboundary=b1)'];
  const goes = { b1: 'b1', '"b1"': 'b1', 'b1 ; x=y': 'b1', 'b1\t': 'b1', '"b1 (c)"': 'b1 (c)', '"a/b:c=d?"': 'a/b:c=d?',
    "*=''b1": 'b1', '*0=b1; boundary*1=x': 'b1x', ['b'.repeat(70)]: 'b'.repeat(70), '': null,
    'x="a; boundary=zz"': null, '"b1\'x"': "b1'x", "*=''b1%27x": "b1'x", "*0*=''b1; boundary*1*=x%41": 'b1xA',
    "*=us-ascii'en'b1": 'b1', 'x="a(b"; boundary=b1': 'b1', 'x=a (c (d)) ; boundary=b1': 'b1' };
  const typeOf = (shape) => shape === '' ? 'multipart/form-data'
    : `multipart/form-data; ${/^[* ]|^x=/.test(shape) ? shape.startsWith('x=') ? '' : 'boundary' : 'boundary='}${shape}`;
  const boundaryOf = (type) => type.replace('multipart/form-data', 'multipart/mixed');
  const http = (how) => (type) => {
    const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'POST', Path: '/', ContentType: type });
    request.AddParam('a', 'one');
    request.AddParam('b', 'two');
    if (how === 'text') {
      const text = request.GenerateRequestText();
      return [request, text, text];
    }
    const client = new quorvan.Http();
    const response = client.SynchronousRequest('127.0.0.1', server.port, false, request);
    return [client, response && JSON.parse(response.BodyStr)];
  };
  const rest = (member, depth) => (type) => {
    const request = new quorvan.Rest();
    assert.ok(request.Connect('127.0.0.1', server.port, false, false), request.LastErrorText);
    const base = depth ? '1.' : '';
    if (depth) {
      request.AddHeader('Content-Type', 'multipart/form-data; boundary=top');
      request.PartSelector = '1';
      request.AddHeader('Content-Type', boundaryOf(type));
    } else {
      request.AddHeader('Content-Type', type);
    }
    for (const [index, [name, value]] of [['a', 'one'], ['b', 'two']].entries()) {
      request.PartSelector = base + (index + 1);
      request.AddHeader('Content-Disposition', `form-data; name="${name}"`);
      request.SetMultipartBodyString(value);
    }
    request.PartSelector = '';
    if (member === 'FullRequestMultipart') {
      const body = request.FullRequestMultipart('POST', '/');
      return [request, body === null ? null : JSON.parse(body)];
    }
    if (!request.SendReqMultipart('POST', '/')) return [request, null];
    // Sent: what the peer answers, if it could read it at all.
    return [request, request.ReadResponseHeader() === 200 ? JSON.parse(request.ReadRespBodyString()) : {}];
  };
  const paths = {
    'Http.SynchronousRequest': http('send'),
    'HttpRequest.GenerateRequestText': http('text'),
    'Rest.FullRequestMultipart depth 0': rest('FullRequestMultipart', 0),
    'Rest.SendReqMultipart depth 0': rest('SendReqMultipart', 0),
    'Rest.FullRequestMultipart depth 1': rest('FullRequestMultipart', 1),
    'Rest.SendReqMultipart depth 1': rest('SendReqMultipart', 1),
  };
  // Both readers find the same boundaries and both parts under them.
  const readAlike = (answer, boundary) => {
    if (!answer.readers) return false;
    const { compat32, default: modern } = answer.readers;
    return JSON.stringify(compat32) === JSON.stringify(modern) && modern.leaves.join() === 'one,two' &&
      (boundary === null || modern.boundaries.at(-1) === boundary) && modern.parts.at(-1) === 2;
  };
  const rows = [];
  for (const [path, send] of Object.entries(paths)) {
    for (const shape of refused) {
      const [client, answer] = send(typeOf(shape));
      if (answer !== null || !/boundary/.test(client.LastErrorText)) rows.push(`${path} ${JSON.stringify(shape)}: sent`);
    }
    for (const [shape, boundary] of Object.entries(goes)) {
      const [client, answer, text] = send(typeOf(shape));
      const held = path.endsWith('GenerateRequestText')
        ? typeof text === 'string' && (boundary === null ? /boundary=/ : /boundary\*?(0\*?)?=/).test(text)
        : answer !== null && readAlike(answer, boundary);
      if (!held) rows.push(`${path} ${JSON.stringify(shape)}: ${JSON.stringify(answer?.readers ?? null)} ${answer ? '' : client.LastErrorText.slice(-300)}`);
    }
  }
  // `Boundary` is written quoted where it is no token: every shape above, given there, is either refused or
  // read alike; the boundary characters go, the others fail.
  for (const boundary of [...refused, ...Object.keys(goes)].filter((shape) => shape && !/^\*|^x=/.test(shape))) {
    const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'POST', Path: '/', ContentType: 'multipart/form-data' });
    request.AddParam('a', 'one');
    request.AddParam('b', 'two');
    request.Boundary = boundary;
    const client = new quorvan.Http();
    const response = client.SynchronousRequest('127.0.0.1', server.port, false, request);
    const bchars = /^[0-9A-Za-z'()+_,\-./:=? ]{0,69}[0-9A-Za-z'()+_,\-./:=?]$/.test(boundary);
    const answer = response && JSON.parse(response.BodyStr);
    if (bchars ? !answer || !readAlike(answer, boundary) : answer !== null) rows.push(`HttpRequest.Boundary ${JSON.stringify(boundary)}: ${JSON.stringify(answer?.readers ?? null)}`);
  }
  assert.equal(rows.length, 0, `${rows.length} rows:\n${rows.join('\n')}`);
});

// EntireHeader shows the Content-Type that would go: where the boundary, given or beside the caller's type, is
// refused, nothing goes and the type is shown as the caller gave it, with no boundary parameter left empty.
test('EntireHeader over a refused boundary shows the type without one; an ordinary one shows the boundary sent', () => {
  const rows = [];
  // The type and Boundary given, and the type shown: refused ones (nothing is sent), then ordinary ones.
  const refusedCases = [
    ['multipart/form-data; x=(a"b)', '', 'multipart/form-data; x=(a"b)'],
    ['multipart/form-data; x=(\\\\"; boundary=b1; y=")', '', 'multipart/form-data; x=(\\\\"; boundary=b1; y=")'],
    ['multipart/form-data; boundary=b1 (c)', '', 'multipart/form-data; boundary=b1 (c)'],
    ['multipart/form-data', 'b1@x', 'multipart/form-data'],
    ['multipart/form-data; charset=utf-8', 'a"b', 'multipart/form-data; charset=utf-8'],
    ['', 'b1 ', 'multipart/form-data'],
  ];
  const sentCases = [
    ['multipart/form-data', 'b1', /^multipart\/form-data; boundary=b1$/],
    ['multipart/form-data; charset=utf-8', '', /^multipart\/form-data; charset=utf-8; boundary=-+\d+$/],
    ['', '', /^multipart\/form-data; boundary=-+\d+$/],
  ];
  const request = (type, boundary) => {
    const r = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'POST', Path: '/', ContentType: type, Boundary: boundary });
    r.AddStringForUpload('f', 'a.txt', 'one', 'utf-8');
    return r;
  };
  for (const [type, boundary, shown] of refusedCases) {
    const r = request(type, boundary);
    const header = r.EntireHeader;
    if (header !== `Content-Type: ${shown}\r\n` || r.GenerateRequestText() !== null) rows.push(`${JSON.stringify(type)} Boundary=${JSON.stringify(boundary)}: ${JSON.stringify(header)}`);
  }
  for (const [type, boundary, form] of sentCases) {
    const r = request(type, boundary);
    const header = r.EntireHeader.replace(/^Content-Type: |\r\n$/g, '');
    const line = (r.GenerateRequestText() ?? '').split('\r\n').find((l) => l.startsWith('Content-Type: '))?.slice(14);
    if (!form.test(header) || !form.test(line)) rows.push(`${JSON.stringify(type)} Boundary=${JSON.stringify(boundary)}: ${JSON.stringify([header, line])}`);
  }
  assert.deepEqual(rows, []);
});

// A boundary given in the extended form is read as the readers read it, its pieces joined and decoded: the
// parts go under it and no plain one is added beside it; a value that names it twice, or whose decoded form
// is refused as a plain one would be, fails the request before it connects.
test('a boundary given in the extended form is the one the parts go under, and is checked as it is read', () => {
  const send = {
    'HttpRequest.ContentType': (typeValue) => {
      const request = Object.assign(new quorvan.HttpRequest(), { HttpVerb: 'POST', Path: '/', ContentType: typeValue });
      request.AddParam('a', 'one');
      request.AddParam('b', 'two');
      const http = new quorvan.Http();
      const response = http.SynchronousRequest('127.0.0.1', server.port, false, request);
      return [http, response && JSON.parse(response.BodyStr)];
    },
    'Rest.FullRequestMultipart': (typeValue) => restSend(typeValue, 'FullRequestMultipart'),
    'Rest.SendReqMultipart': (typeValue) => restSend(typeValue, 'SendReqMultipart'),
  };
  function restSend(typeValue, member) {
    const rest = new quorvan.Rest();
    assert.ok(rest.Connect('127.0.0.1', server.port, false, false), rest.LastErrorText);
    rest.AddHeader('Content-Type', typeValue);
    for (const [index, [name, value]] of [['a', 'one'], ['b', 'two']].entries()) {
      rest.PartSelector = String(index + 1);
      rest.AddHeader('Content-Disposition', `form-data; name="${name}"`);
      rest.SetMultipartBodyString(value);
    }
    rest.PartSelector = '0';
    const sent = rest[member]('POST', '/');
    if (member === 'FullRequestMultipart') return [rest, sent === null ? null : JSON.parse(sent)];
    return [rest, sent === false ? null : sent];
  }
  const goes = [
    ["boundary*=''abc", 'abc'],
    ["boundary*=utf-8''a%20b", 'a b'],
    ['boundary*0=ab; boundary*1=cd', 'abcd'],
    ['boundary*0*=us-ascii\'\'ab; boundary*1="c d"', 'abc d'],
  ];
  const refused = [
    ["boundary*=utf-8''a%22b", /quote or a backslash/],
    ["boundary*=''a%5Cb", /quote or a backslash/],
    ["boundary*=''a%0D%0Ab", /CR, LF or NUL/],
    ["boundary*=''a%00b", /CR, LF or NUL/],
    ["boundary*=utf-8''a%C3%A9", /byte outside ASCII/],
    ['boundary="a\u00e9"', /byte outside ASCII/],
    ["boundary*=''ab%20", /ends in a blank/],
    ["boundary=a; boundary*=''b", /names its boundary twice/],
    ['boundary*0=a; boundary*0=b', /names its boundary twice/],
    ["boundary=x; boundary*0*=''a; boundary*1=b", /names its boundary twice/],
  ];
  const rows = [];
  for (const [way, post] of Object.entries(send)) {
    for (const [parameters, boundary] of goes) {
      // SendReqMultipart sends alone; its answer is read by another call.
      if (way === 'Rest.SendReqMultipart') continue;
      const [client, answer] = post(`multipart/form-data; ${parameters}`);
      rows.push([way, parameters, answer !== null && answer.boundary === boundary && answer.parts.length === 2 &&
        !/;\s*boundary=/i.test(answer.type) && answer.defects.length === 0 || client.LastErrorText.slice(-400)]);
    }
    for (const [parameters, reason] of refused) {
      const [client, answer] = post(`multipart/form-data; ${parameters}`);
      rows.push([way, parameters, answer === null && reason.test(client.LastErrorText) || client.LastErrorText.slice(-400)]);
    }
  }
  assert.deepEqual(rows.filter(([, , held]) => held !== true), []);
});

// A boundary is a parameter value, which holds no encoded word (RFC 2046's bchars include '=' and '?'): one
// that looks like a word is written as given, in the Content-Type and in every delimiter line, on every way a
// caller gives it and through every writer, and Python's email and our own reload find each part under it.
test('a boundary that looks like an encoded word is written as given and divides the parts', () => {
  const boundaries = ['=?utf-8?Q?a=C3=A9b?=', '=?iso-8859-1?B?YWI=?=', 'abc-123'];
  const emailOf = (set) => (boundary) => {
    const email = new quorvan.Email();
    Object.assign(email, { From: 'a@example.test', Subject: 's', Body: 'one' });
    email.AddTo('', 'b@example.test');
    email.AddStringAttachment('t.txt', 'two');
    set(email, `multipart/mixed; boundary="${boundary}"`);
    return email;
  };
  const mimeOf = (set) => (boundary) => {
    const mime = new quorvan.Mime();
    mime.NewMultipartMixed();
    for (const text of ['one', 'two']) {
      const part = new quorvan.Mime();
      part.SetBody(text);
      mime.AppendPart(part);
    }
    set(mime, `multipart/mixed; boundary="${boundary}"`);
    return mime;
  };
  const ways = {
    'Email.AddHeaderField': emailOf((e, v) => e.AddHeaderField('Content-Type', v)),
    'Email.AddHeaderField2': emailOf((e, v) => e.AddHeaderField2('Content-Type', v)),
    'Mime.SetHeaderField': mimeOf((m, v) => m.SetHeaderField('Content-Type', v)),
  };
  const writers = {
    Email: {
      GetMimeBinary: (e) => e.GetMimeBinary(),
      GetMime: (e) => Buffer.from(e.GetMime(), 'latin1'),
      'XML round': (e) => {
        const again = new quorvan.Email();
        assert.ok(again.SetFromXmlText(e.GetXml()), again.LastErrorText);
        return again.GetMimeBinary();
      },
    },
    Mime: {
      GetMimeBytes: (m) => m.GetMimeBytes(),
      GetMime: (m) => Buffer.from(m.GetMime(), 'latin1'),
      'XML round': (m) => {
        const again = new quorvan.Mime();
        assert.ok(again.LoadXml(m.GetXml()), again.LastErrorText);
        return again.GetMimeBytes();
      },
    },
  };
  const rows = [];
  for (const [way, make] of Object.entries(ways)) {
    const kind = way.split('.')[0];
    for (const boundary of boundaries) {
      for (const [writer, write] of Object.entries(writers[kind])) {
        const object = make(boundary);
        const bytes = write(object);
        const reloaded = kind === 'Email' ? new quorvan.Email() : new quorvan.Mime();
        const found = kind === 'Email'
          ? reloaded.SetFromMimeBytes(bytes) && reloaded.NumAttachments
          : reloaded.LoadMimeBytes(bytes) && reloaded.NumParts;
        rows.push({ row: `${way} ${writer} ${boundary}`, ok: object.LastMethodSuccess !== false, found, hex: bytes.toString('hex') });
      }
    }
  }
  const read = python(`
import email
out = []
for raw in data:
    m = email.message_from_bytes(bytes.fromhex(raw))
    out.append([m.get_boundary(), len(m.get_payload()) if m.is_multipart() else 0, [type(d).__name__ for d in m.defects]])
print(json.dumps(out))`, rows.map(({ hex }) => hex));
  const failed = rows.filter(({ row, ok, found }, i) => {
    const [boundary, parts, defects] = read[i];
    return !(ok && boundary === row.split(' ').pop() && parts === 2 && defects.length === 0 &&
      found === (row.startsWith('Email') ? 1 : 2));
  }).map(({ row, found }) => [row, found, read[rows.findIndex((r) => r.row === row)]]);
  assert.deepEqual(failed, []);
});

// The structured MIME fields take no encoded words either: an identifier goes as it stands, however it is
// set, and reads back as given.
test('a Content-ID that looks like an encoded word goes as given', () => {
  const id = '<=?utf-8?Q?x?=@example.test>';
  const email = () => {
    const e = new quorvan.Email();
    Object.assign(e, { From: 'a@example.test', Subject: 's', Body: 'one' });
    e.AddTo('', 'b@example.test');
    e.AddStringAttachment('t.txt', 'two');
    return e;
  };
  const mime = (set) => () => {
    const m = new quorvan.Mime();
    m.SetBody('one');
    assert.ok(set(m), m.LastErrorText);
    return [m.GetMimeBytes(), m.GetHeaderField('Content-ID')];
  };
  const ways = {
    'Email.AddAttachmentHeader': () => {
      const e = email();
      e.AddAttachmentHeader(0, 'Content-ID', id);
      return [e.GetMimeBinary(), e.GetAttachmentHeader(0, 'Content-ID')];
    },
    'Mime.SetHeaderField': mime((m) => m.SetHeaderField('Content-ID', id)),
    'Mime.AddHeaderField': mime((m) => m.AddHeaderField('Content-ID', id)),
  };
  const rows = Object.entries(ways).map(([way, make]) => [way, ...make()]);
  const read = python(`
import email
out = []
for raw in data:
    m = email.message_from_bytes(bytes.fromhex(raw))
    out.append((m.get_payload(1) if m.is_multipart() else m)['Content-ID'])
print(json.dumps(out))`, rows.map(([, bytes]) => bytes.toString('hex')));
  assert.deepEqual(rows.map(([way, , got], i) => [way, read[i], got]), rows.map(([way]) => [way, id, id]));
});
