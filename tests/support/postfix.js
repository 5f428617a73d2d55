'use strict';

// Postfix's SMTP server on loopback, as an instance of its own with its configuration and queue in a temporary
// folder. It relays for loopback clients and puts every message it accepts on hold, so that a test can read the
// envelope that it queued.

const fs = require('node:fs');
const path = require('node:path');
const { run, startPeer, tempFolder } = require('.');

// The services that a message needs on its way into the queue.
const services = [
  'cleanup unix n - n - 0 cleanup',
  'qmgr unix n - n 300 1 qmgr',
  'pickup unix n - n 60 1 pickup',
  'rewrite unix - - n - - trivial-rewrite',
  'bounce unix - - n - 0 bounce',
  'defer unix - - n - 0 bounce',
  'trace unix - - n - 0 bounce',
  'verify unix - - n - 1 verify',
  'flush unix n - n 1000? 0 flush',
  'proxymap unix - - n - - proxymap',
  'showq unix n - n - - showq',
  'error unix - - n - - error',
  'retry unix - - n - - error',
  'discard unix - - n - - discard',
  'anvil unix - - n - 1 anvil',
  'scache unix - - n - 1 scache',
  'postlog unix-dgram n - n - 1 postlogd',
];

/**
 * Starts a server; `held(atLeast)` lists the messages it queued (waiting, within bounds, for `atLeast` of
 * them), each with its envelope as postcat prints it, `heldSince(known)` those that came after a `queued()`
 * listing, `queued(atLeast)` their queue ids alone, `content(queueId)` gives one's text, and `arrived(marks)`
 * the text of the one that holds `marks` (a text or a list of texts: any of them; '' for none, and
 * `{ expected: false }` for one that should not have come, which is not waited for). `settings` are lines added to main.cf.
 */
async function startPostfix(settings = '') {
  const folder = tempFolder();
  fs.chmodSync(folder.path(''), 0o755);
  const dir = folder.path('');
  const config = folder.path('config');
  fs.mkdirSync(config);
  for (const name of ['queue', 'data']) fs.mkdirSync(folder.path(name));
  run('chown', ['postfix', folder.path('data')]);
  fs.writeFileSync(path.join(config, 'main.cf'), `compatibility_level = 3.6
queue_directory = ${dir}/queue
data_directory = ${dir}/data
maillog_file = ${dir}/maillog
maillog_file_prefixes = ${dir}
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
myhostname = mx.test
mydestination =
mynetworks = 127.0.0.0/8
alias_maps =
alias_database =
smtpd_relay_restrictions = permit_mynetworks, reject
smtpd_recipient_restrictions = check_client_access static:HOLD
smtpd_delay_reject = yes
${settings}`);
  const args = (port) => {
    fs.writeFileSync(path.join(config, 'master.cf'), [`127.0.0.1:${port} inet n - n - - smtpd`, ...services].join('\n') + '\n');
    run('/usr/sbin/postfix', ['-c', config, 'check']);
    return ['-d', '-c', config];
  };
  // The master process in the foreground, in the group of processes that the tests end.
  const peer = await startPeer('/usr/lib/postfix/sbin/master', args);
  const listed = () =>
    JSON.parse(`[${run('/usr/sbin/postqueue', ['-c', config, '-j']).toString().trim().split('\n').filter(Boolean).join(',')}]`);
  const settled = (atLeast = 0) => {
    // Every message goes to the hold queue, but only after the server has answered: a listing made while one
    // moves there could show it twice or not at all, so it is read once all have arrived, and, where the
    // caller knows how many to expect, once that many are listed. One for this server's own domain (Postmaster)
    // has no transport here and stays deferred, where it has arrived as well.
    let queue = listed();
    const unsettled = () => queue.some((entry) => !['hold', 'deferred'].includes(entry.queue_name)) ||
      new Set(queue.map((entry) => entry.queue_id)).size < atLeast;
    for (let tries = 0; tries < 400 && unsettled(); tries++) {
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 25);
      queue = listed();
    }
    return [...new Map(queue.map((entry) => [entry.queue_id, entry])).values()];
  };
  const withEnvelope = (entry) => ({
    ...entry,
    envelope: run('/usr/sbin/postcat', ['-c', config, '-e', '-q', entry.queue_id]).toString(),
  });
  const held = (atLeast = 0) => settled(atLeast).map(withEnvelope);
  // What `held()` lists less the queue ids of `known` (a Set, as `queued()` gave them), only their envelopes read.
  const heldSince = (known) => settled().filter((entry) => !known.has(entry.queue_id)).map(withEnvelope);
  // The header and body of a queued message as Postfix stores them, each line ended by LF.
  const content = (id) => run('/usr/sbin/postcat', ['-c', config, '-h', '-b', '-q', id]).toString('latin1');
  const queued = (atLeast = 0) => settled(atLeast).map((entry) => entry.queue_id);
  // The text of each queued message, read once: the queue is listed again only when no text read holds a mark.
  // A listing reads the queue's folders one after another, so a message that moves between them while it is
  // made can be missing from one: a message expected is looked for again, within bounds.
  const texts = new Map();
  const arrived = (marks, { expected = true } = {}) => {
    const wanted = [marks].flat();
    const find = () => [...texts.values()].find((text) => wanted.some((mark) => text.includes(mark)));
    for (let tries = 0; tries < (expected ? 80 : 1) && !find(); tries++) {
      if (tries) Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 25);
      for (const id of queued()) if (!texts.has(id)) texts.set(id, content(id));
    }
    return find() ?? '';
  };
  return Object.assign(peer, { held, heldSince, queued, content, arrived, log: () => fs.readFileSync(folder.path('maillog'), 'utf8') });
}

module.exports = { startPostfix };
