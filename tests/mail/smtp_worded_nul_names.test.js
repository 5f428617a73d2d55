'use strict';

// A sender's or a reply's name that only an encoded word of its line gives a NUL
// (`=?utf-8?Q?x=00y?= <a@example.test>`) goes on the wire in that word, as it came: no NUL stands on the line.
// The e-mail that an XML loader gives back writes and sends the same line, never the word quoted, which every
// reader would take for a name of its own.

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { quorvan, succeeds, tempFolder } = require('../support');
const { startPostfix } = require('../support/postfix');

const folder = tempFolder();
const reloads = {
  'the direct load': (e) => e,
  LoadXmlString: (e) => {
    const r = new quorvan.Email();
    succeeds(r, r.LoadXmlString(succeeds(e, e.GetXml())));
    return r;
  },
  'SaveXml, LoadXml': (e) => {
    const file = folder.path('reloaded.xml');
    succeeds(e, e.SaveXml(file));
    const r = new quorvan.Email();
    succeeds(r, r.LoadXml(file));
    return r;
  },
};

let postfix;
before(async () => { postfix = await startPostfix(); });
after(async () => postfix?.stop());

test('a From, Reply-To or Sender whose word gives a NUL is written and sent as the direct load does after every XML reload', () => {
  const line = '=?utf-8?Q?x=00y?= <a@example.test>';
  for (const field of ['From', 'Reply-To', 'Sender']) {
    const head = field === 'From' ? '' : 'From: ann@example.com\r\n';
    const mime = Buffer.from(`${head}To: bob@example.org\r\n${field}: ${line}\r\nSubject: worded\r\n\r\nbody\r\n`);
    for (const [loader, reload] of Object.entries(reloads)) {
      const where = `${field}, ${loader}`;
      const loaded = new quorvan.Email();
      succeeds(loaded, loaded.SetFromMimeBytes(mime));
      const e = reload(loaded);
      assert.equal(e.GetHeaderField(field), line, where);
      const written = succeeds(e, e.GetMime()).split('\r\n').find((l) => l.toLowerCase().startsWith(`${field.toLowerCase()}:`));
      assert.equal(written.slice(field.length + 2), line, where);
      const known = new Set(postfix.queued());
      const mailman = Object.assign(new quorvan.MailMan(), { SmtpHost: '127.0.0.1', SmtpPort: postfix.port });
      succeeds(mailman, mailman.SendEmail(e), where);
      const added = postfix.heldSince(known);
      assert.equal(added.length, 1, where);
      const arrived = postfix.content(added[0].queue_id);
      assert.ok(!arrived.includes('\0'), where);
      assert.ok(arrived.split('\n').some((l) => l.toLowerCase() === `${field.toLowerCase()}: ${line.toLowerCase()}`), `${where}: ${arrived}`);
    }
  }
});
