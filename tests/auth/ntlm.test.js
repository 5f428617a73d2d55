'use strict';

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan, fails, runText, startNodePeer, succeeds, tempFolder } = require('../support');

const ntlm = (settings) => Object.assign(new quorvan.Ntlm(), { EncodingMode: 'hex' }, settings);
const element = (xml, tag) => new RegExp(`<${tag}>(.*)</${tag}>`).exec(xml)[1];

// The values of MS-NLMP, section 4.2.1.
const user = { UserName: 'User', Domain: 'Domain', Password: 'Password', Workstation: 'COMPUTER', ClientChallenge: 'aa'.repeat(8) };
const server = { TargetName: 'Server', NetBiosComputerName: 'Server', NetBiosDomainName: 'Domain', ServerChallenge: '0123456789abcdef' };
const type1 = ntlm().GenType1();
const type2 = (settings) => ntlm({ ...server, ...settings }).GenType2(type1);

function responses(client, challenge) {
  const xml = client.ParseType3(succeeds(client, client.GenType3(challenge)));
  return [element(xml, 'lmChallengeResponse'), element(xml, 'ntChallengeResponse')];
}

function patched(hex, edit) {
  const bytes = Buffer.from(hex, 'hex');
  edit(bytes);
  return bytes.toString('hex');
}

test('NTLMv1 gives the responses of MS-NLMP, and never logs them', () => {
  const nt = '67C43011F30298A2AD35ECE64F16331C44BDBED927841F94';
  for (const [Flags, expected] of [
    ['AH', ['98DEF7B87F88AA5DAFE2DF779688A172DEF11C7D5CCDEF13', nt]],
    ['AHI', [nt, nt]],
    ['AHQ', ['AA'.repeat(8) + '00'.repeat(16), '7537F803AE367128CA458204BDE7CAF81E97ED2683267232']],
  ]) {
    const client = ntlm({ ...user, NtlmVersion: 1, Flags: 'AH', VerboseLogging: true });
    assert.deepEqual(responses(client, type2({ Flags })), expected);
    client.GenType3(type2({ Flags }));
    assert.ok(!client.LastErrorText.toUpperCase().includes(expected[1]));
  }
});

test('NTLMv2 gives the responses of MS-NLMP for the time of a loaded answer', () => {
  const client = ntlm(user);
  const answer = client.GenType3(type2());
  const ntOffset = (bytes) => bytes.readUInt32LE(24);

  const bytes = Buffer.from(answer, 'hex');
  const unixSeconds = Number(bytes.readBigUInt64LE(ntOffset(bytes) + 24) / 10_000_000n) - 11_644_473_600;
  assert.ok(Math.abs(unixSeconds - Date.now() / 1000) < 3600);

  client.ClientChallenge = '';
  succeeds(client, client.LoadType3(patched(answer, (bytes) => bytes.writeBigUInt64LE(0n, ntOffset(bytes) + 24))));
  assert.equal(client.ClientChallenge, 'AA'.repeat(8));
  const [lm, nt] = responses(client, type2());
  assert.equal(lm, '86C35097AC9CEC102554764A57CCCC19AAAAAAAAAAAAAAAA');
  assert.equal(nt.slice(0, 32), '68CD0AB851E51C96AABC927BEBEF6A1C');
});

test('NTLMv2 is answered unless NtlmVersion is 1, with the proof that HMAC-MD5 gives', () => {
  const { createHmac } = require('node:crypto');
  const hmac = (key, ...parts) => createHmac('md5', key).update(Buffer.concat(parts)).digest();
  const ntHash = Buffer.from('a4f49c406510bdcab6824ee7c30fd852', 'hex'); // MD4 of "Password"
  const key = hmac(ntHash, Buffer.from('USERDomain', 'utf16le'));

  for (const [NtlmVersion, expected] of [[undefined, 2], [0, 2], [3, 2], [2, 2], [1, 1]]) {
    const client = ntlm({ ...user, ...(NtlmVersion === undefined ? {} : { NtlmVersion }) });
    assert.equal(client.NtlmVersion, expected);
    const nt = Buffer.from(responses(client, type2())[1], 'hex');
    if (expected === 1) {
      assert.equal(nt.length, 24);
      continue;
    }
    assert.ok(nt.length > 24, `${NtlmVersion}`);
    const proof = hmac(key, Buffer.from(server.ServerChallenge, 'hex'), nt.subarray(16));
    assert.deepEqual(nt.subarray(0, 16), proof, `${NtlmVersion}`);
  }
});

test('curl logs in to a server built on Ntlm', async () => {
  const { port } = await startNodePeer((_, { Ntlm }) =>
    require('http').createServer(({ headers, socket }, response) => {
      const message = headers.authorization.slice('NTLM '.length);
      const ntlm = Object.assign(new Ntlm(), { TargetName: 'T', NetBiosComputerName: 'C', NetBiosDomainName: 'D' });
      if (!socket.challenge) {
        ntlm.SetFlag('T', true);
        socket.challenge = ntlm.GenType2(message);
        return response.writeHead(401, { 'WWW-Authenticate': `NTLM ${socket.challenge}` }).end();
      }
      Object.assign(ntlm, { NtlmVersion: 2, Password: 'secret' }).LoadType3(message);
      const accepted = ntlm.CompareType3(message, ntlm.GenType3(socket.challenge));
      response.end(accepted ? `${ntlm.Domain}/${ntlm.UserName}` : 'refused');
    }),
  );
  const logIn = (login) => runText('curl', ['-s', '--noproxy', '*', '--ntlm', '-u', login, `http://127.0.0.1:${port}/`]);
  assert.equal(logIn('Office\\ann:secret'), 'Office/ann');
  assert.equal(logIn('Office\\ann:wrong'), 'refused');
});

test('the NTLM client of python3-ntlm-auth logs in with a name and a password beyond ASCII', () => {
  // Python takes MD4 from OpenSSL's legacy provider.
  const config = tempFolder().write('openssl.cnf', [
    'openssl_conf = init', '[init]', 'providers = providers', '[providers]', 'default = on', 'legacy = on',
    '[on]', 'activate = 1',
  ].join('\n'));
  const program = `
import base64, json, sys
from ntlm_auth.ntlm import NtlmContext
answers = []
for level, challenge in json.load(sys.stdin):
    context = NtlmContext('Ännа', 'päss Жw', 'Office', 'WS', ntlm_compatibility=level)
    context.step()
    answers.append(base64.b64encode(context.step(base64.b64decode(challenge))).decode())
print(json.dumps(answers))`;

  // Levels 0, 1 and 3 send LM and NTLMv1 responses, the session response, and NTLMv2.
  const levels = [[0, 1], [1, 1], [3, 2]];
  const challenges = levels.map(() => {
    const server = Object.assign(new quorvan.Ntlm(), { TargetName: 'T', NetBiosComputerName: 'C', NetBiosDomainName: 'D' });
    server.SetFlag('T', true);
    return server.GenType2(server.GenType1());
  });
  const input = JSON.stringify(levels.map(([level], index) => [level, challenges[index]]));
  const env = { ...process.env, OPENSSL_CONF: config };
  const answers = JSON.parse(runText('/usr/bin/python3', ['-c', program], { input, env }));

  levels.forEach(([level, NtlmVersion], index) => {
    for (const [Password, accepted] of [['päss Жw', true], ['pass Жw', false]]) {
      const ntlm = Object.assign(new quorvan.Ntlm(), { NtlmVersion, Password });
      succeeds(ntlm, ntlm.LoadType3(answers[index]));
      assert.deepEqual([ntlm.UserName, ntlm.Domain], ['Ännа', 'Office']);
      assert.equal(ntlm.CompareType3(answers[index], ntlm.GenType3(challenges[index])), accepted, `level ${level}`);
    }
  });
});

test('names travel in UTF-16 or in the OEM code page', () => {
  for (const [Flags, UserName, wire] of [['AHU', 'Жé<', '1604E9003C00'], ['BH', 'é', '82']]) {
    const answer = ntlm({ ...user, Flags, UserName }).GenType3(type2({ Flags }));
    assert.ok(answer.includes(wire));
    const reader = ntlm();
    succeeds(reader, reader.LoadType3(answer));
    assert.deepEqual([reader.UserName, reader.Domain, reader.Workstation, reader.Flags], [UserName, 'Domain', 'COMPUTER', Flags]);
  }
});

test('messages read as XML', () => {
  assert.equal(type1, `4E544C4D535350000100000007820800${'00'.repeat(16)}`);
  const client = ntlm({ Domain: 'R&D' });
  assert.equal(
    client.ParseType1(client.GenType1()),
    '<?xml version="1.0" encoding="utf-8" ?>\r\n<ntmlType1>\r\n\t<flags>00089207</flags>\r\n' +
      '\t<flagChars>ABCHKMQ</flagChars>\r\n\t<domain>R&amp;D</domain>\r\n\t<workstation></workstation>\r\n</ntmlType1>\r\n',
  );

  const xml = client.ParseType2(type2({ DnsComputerName: 'a.example', DnsDomainName: 'example' }));
  const tags = ['targetName', 'netBiosComputerName', 'netBiosDomainName', 'dnsComputerName', 'dnsDomainName', 'serverChallenge'];
  assert.deepEqual(tags.map((tag) => element(xml, tag)), ['Server', 'Server', 'Domain', 'a.example', 'example', '0123456789ABCDEF']);
});

test('each flag letter has its bit', () => {
  const bitNumbers = [0, 1, 2, 4, 5, 6, 7, 9, 10, 11, 12, 13, 15, 16, 17, 18, 19, 20, 22, 23, 25, 29, 30, 31];
  [...'ABCDEFGHIJKLMNOPQRSTUVWX'].forEach((Flags, index) => {
    assert.equal(Buffer.from(type2({ Flags }), 'hex').readUInt32LE(20), 2 ** bitNumbers[index], Flags);
  });

  const client = ntlm({ Flags: 'BAq' });
  assert.ok(client.SetFlag('QX', true) && client.SetFlag('A', false) && client.SetFlag('c', true) && client.SetFlag('', true));
  assert.equal(client.Flags, 'BQ');
});

test('properties keep to their ranges, and a random challenge is not stored', () => {
  const object = ntlm({ NtlmVersion: 3, ClientChallenge: '010203', ServerChallenge: '11'.repeat(10), EncodingMode: 'hex', Password: 'pä' });
  assert.deepEqual(
    [object.NtlmVersion, object.OemCodePage, object.ClientChallenge, object.ServerChallenge, object.Password],
    [2, 437, '0102030000000000', '11'.repeat(8), 'pä'],
  );
  Object.assign(object, { ServerChallenge: '', TargetName: 'T' });
  assert.notEqual(object.GenType2(type1), object.GenType2(type1));
  assert.equal(object.ServerChallenge, '');
});

test('an old challenge without target information is answered', () => {
  const client = ntlm({ ...user, NtlmVersion: 1 });
  const head = (targetName) => `4E544C4D5353500002000000${targetName}020200000123456789ABCDEF`;
  for (const challenge of [head('00'.repeat(8)), head('1400140020000000') + '41'.repeat(20)]) {
    assert.equal(responses(client, challenge)[1], '67C43011F30298A2AD35ECE64F16331C44BDBED927841F94');
  }
});

test('broken messages are refused', () => {
  const object = ntlm({ ...user, NtlmVersion: 1 });
  const type3 = object.GenType3(type2());
  const pointedAway = (message, descriptor) => patched(message, (bytes) => bytes.writeUInt32LE(0xffffffff, descriptor + 4));

  for (const [method, message, reason] of [
    ['ParseType1', type1.slice(0, -2), 'TYPE1 message is not long enough.'],
    ['ParseType1', type2(), 'TYPE1 message type not equal to 1'],
    ['ParseType1', pointedAway(type1, 24), 'Failed to get workstation name'],
    ['GenType2', '00'.repeat(32), 'Expected TYPE1 message to begin with NTLMSSP.'],
    ['GenType2', type1, 'requires that a target name be supplied'],
    ['GenType3', type2().slice(0, 62), 'TYPE2 message is not long enough.'],
    ['GenType3', type2().slice(0, -2), 'Failed to get target info data'],
    ['ParseType2', pointedAway(type2(), 12), 'Failed to get target name'],
    ['ParseType3', type3.slice(0, 126), 'TYPE3 message is not long enough.'],
    ['ParseType3', pointedAway(type3, 52), 'encrypted random session key'],
    ['LoadType3', patched(type3, (bytes) => bytes.writeUInt16LE(0, 12)), 'LM Challenge Response not large enough.'],
  ]) {
    fails(object, object[method](message), reason);
  }

  // Responses that differ are an answer; a message that cannot be read leaves nothing to compare.
  const otherType3 = ntlm({ ...user, Password: 'Other', NtlmVersion: 1 }).GenType3(type2());
  for (const [second, same, answered] of [[type3, true, true], [otherType3, false, true], ['zz', false, false]]) {
    assert.equal(object.CompareType3(type3, second), same);
    assert.equal(object.LastMethodSuccess, answered);
  }

  Object.assign(object, { UserName: 'x'.repeat(32768), TargetName: 'T', DnsDomainName: 'example' });
  fails(object, object.GenType3(type2()), 'longer than 65535 bytes');
  fails(object, object.GenType2(type1), 'NetBiosComputerName and NetBiosDomainName must be specified.');
});

test('a name that the OEM code page cannot carry whole fails the message; in UTF-16 it goes', () => {
  for (const [field, value] of [['Domain', '日本x'], ['Workstation', 'W😀']]) {
    const client = ntlm({ [field]: value });
    fails(client, client.GenType1(), 'Charset: windows-1252');
  }
  for (const [Flags, UserName, reason] of [['BH', '日本x', 'Charset: ibm437'], ['BH', 'Жx', 'Charset: ibm437'], ['AHU', '日本x', null]]) {
    const client = ntlm({ ...user, Flags, UserName });
    const answer = client.GenType3(type2({ Flags }));
    if (reason) {
      fails(client, answer, reason);
      continue;
    }
    const reader = ntlm();
    succeeds(reader, reader.LoadType3(succeeds(client, answer)));
    assert.equal(reader.UserName, UserName);
  }

  // Read back, a name that is not text in its code page fails the message rather than name another account.
  const type1With = ntlm({ Domain: 'RxD' }).GenType1();
  const reader = ntlm();
  succeeds(reader, reader.ParseType1(type1With));
  fails(reader, reader.ParseType1(type1With.replace('527844', '528144')), 'Charset: windows-1252');
  const type3 = ntlm({ ...user, Flags: 'AHU', UserName: 'Uxy' }).GenType3(type2({ Flags: 'AHU' }));
  fails(reader, reader.LoadType3(type3.replace('550078007900', '550000D87900')), 'Charset: unicode');
});
