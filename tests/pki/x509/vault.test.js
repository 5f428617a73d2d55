'use strict';

// `XmlCertVault`, with Node reading and writing the document's compressed and enciphered parts.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const { test } = require('node:test');
const zlib = require('node:zlib');
const { quorvan, fails, succeeds, tempFolder } = require('../../support');
const { makeRoot } = require('../../support/certificates');

const folder = tempFolder();
const root = makeRoot('/CN=Root');
const intermediate = root.issueCa('/CN=Intermediate');
const leaf = intermediate.issue('/CN=Leaf/emailAddress=Leaf@Example.com', { key: 'rsa' });

const contents = (xml, tag) => [...xml.matchAll(new RegExp(`<${tag}>([^<]*)<`, 'g'))].map((match) => match[1]);

function decipher(base64, password) {
  const md5 = (text) => crypto.createHash('md5').update(text).digest();
  const key = Buffer.concat([md5(password), md5(Buffer.from(password).toString('base64'))]);
  const aes = crypto.createDecipheriv('aes-256-cbc', key, Buffer.alloc(16));
  return Buffer.concat([aes.update(base64, 'base64'), aes.final()]);
}

function leafUsing(vault) {
  const cert = new quorvan.Cert();
  cert.LoadPem(leaf.pem);
  succeeds(cert, cert.UseCertVault(vault));
  return cert;
}

test('a vault is saved and loaded with its keys', () => {
  const vault = Object.assign(new quorvan.XmlCertVault(), { MasterPassword: 'mäster' });
  succeeds(vault, vault.AddCertFile(root.path));
  succeeds(vault, vault.AddCertEncoded(intermediate.der.toString('hex'), 'hex'));
  succeeds(vault, vault.AddCertBinary(leaf.der));

  // The key comes later, for a certificate that is already there.
  const encryption = { type: 'pkcs8', format: 'pem', cipher: 'aes-128-cbc', passphrase: 'pem secret' };
  const pem = leaf.pem + crypto.createPrivateKey(leaf.keyPem).export(encryption);
  fails(vault, vault.AddPemFile(pem, 'wrong'));
  succeeds(vault, vault.AddPemFile(pem, 'pem secret'));
  assert.doesNotMatch(vault.LastErrorText, /BEGIN|MII/);
  succeeds(vault, vault.SaveXml(folder.path('vault.xml')));

  const xml = folder.read('vault.xml', 'utf8');
  const ders = contents(xml, 'compressedDer').map((text) => zlib.inflateRawSync(Buffer.from(text, 'base64')));
  assert.deepEqual(ders, [root.der, intermediate.der, leaf.der]);
  assert.deepEqual(contents(xml, 'email'), ['leaf@example.com']);
  assert.equal(`${decipher(contents(xml, 'encryptedPassword')[0], 'mäster')}`, 'pem secret');
  const keyDer = crypto.createPrivateKey(leaf.keyPem).export({ type: 'pkcs1', format: 'der' });
  assert.deepEqual(decipher(contents(xml, 'encryptedPrivKey')[0], 'mäster'), keyDer);

  const again = new quorvan.XmlCertVault();
  succeeds(again, again.LoadXmlFile(folder.path('vault.xml')));
  assert.equal(again.MasterPassword, 'brevoni');
  assert.deepEqual([leafUsing(again).GetCertChain().NumCerts, leafUsing(again).HasPrivateKey()], [3, false]);
  again.MasterPassword = 'mäster';
  assert.deepEqual(leafUsing(again).ExportPrivateKey().GetPkcs1(), keyDer);
});

test('namesakes are all kept, and earlier documents stay findable', () => {
  const vault = new quorvan.XmlCertVault();
  const empty = vault.GetXml();
  succeeds(vault, vault.AddCertString(makeRoot('/CN=Intermediate').pem));
  succeeds(vault, vault.AddCertChain(leaf.cert().GetCertChain()));
  succeeds(vault, vault.AddCert(root.cert()));
  assert.equal(contents(vault.GetXml(), 'subjectDN').length, 4);

  succeeds(vault, vault.LoadXml(empty));
  assert.equal(vault.GetXml(), empty);
  assert.ok(leafUsing(vault).VerifySignature());
});

test('a PFX goes in by every way', () => {
  const path = leaf.pfxPath('secret');
  const bytes = fs.readFileSync(path);
  const pfx = new quorvan.Pfx();
  pfx.LoadPfxFile(path, 'secret');

  const ways = {
    AddPfx: [pfx],
    AddPfxBinary: [bytes, 'secret'],
    AddPfxEncoded: [bytes.toString('base64'), 'base64', 'secret'],
    AddPfxFile: [path, 'secret'],
  };
  for (const [method, args] of Object.entries(ways)) {
    const vault = new quorvan.XmlCertVault();
    succeeds(vault, vault[method](...args));
    assert.deepEqual([leafUsing(vault).GetCertChain().NumCerts, leafUsing(vault).HasPrivateKey()], [3, true], method);
  }
});

test('bad input fails', () => {
  const vault = new quorvan.XmlCertVault();
  const cert = leaf.cert();
  fails(cert, cert.UseCertVault(vault));
  fails(vault, vault.AddCertEncoded('', 'base64'), '0 bytes after decoding..');
  fails(vault, vault.LoadXml('no document'));

  const holding = (der) =>
    `<vault><certFiles><cert><compressedDer>${zlib.deflateRawSync(der).toString('base64')}</compressedDer></cert></certFiles></vault>`;
  succeeds(vault, vault.LoadXml(holding(root.der)));
  fails(vault, vault.LoadXml(holding(Buffer.concat([root.der, Buffer.alloc(16 << 20)]))), 'Failed to extract cert DER');
  fails(vault, vault.AddPemFile(root.path, ''), 'No pfxFiles child found.');
  const group = '<pfxFiles><pfx><encryptedPassword>AA==</encryptedPassword></pfx></pfxFiles>';
  fails(vault, vault.LoadXml(`<vault><certFiles/>${group}</vault>`), 'A pfx entry of the vault has no certs child.');
});
