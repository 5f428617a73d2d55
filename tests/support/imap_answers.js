'use strict';

// What the tests of IMAP answers share: a server that forges its answers, and the growth of a fresh process's
// peak memory with the size of an answer.

const assert = require('node:assert/strict');
const { inFreshNode, startNodePeer } = require('.');
const { makeSelfSigned } = require('./certificates');

// A server whose user "rowN" gets the answer of row N to the first command that matches the row's `trigger`
// (after the row's `skip` such commands, answered as any other), written in the row's parts, each once the one
// before has gone. Every command after it is answered with a
// FETCH of message 1 that says "FORGED!" and that command's completion: what a session reads there if it took
// the broken answer for a whole one. "TAG" stands for the tag, "<run WORD N>" for N MiB of WORD and a space
// over and over, "<count N>" for N MiB of the numbers from 1 up, each followed by a space, "<lines N>" for
// N MiB of FETCH responses of message 2, each with a thousand flags, "<short N>" for N MiB of short FETCH
// responses of the messages from 1 up ("<short N uid>": of only their UIDs), "<apart N>" for a set of N MiB of UIDs none of which touches another
// ("10000001,10000003" and on), "<after N>" for N MiB of them whose UID comes after a literal
// of one byte, "<mailboxes N>" for N MiB of LIST responses of the mailboxes "mb1"
// up, "<parts N>" for a BODYSTRUCTURE of N MiB of text parts,
// "<attachments N>" for one of a text part and N MiB of attachments, and "<threads N SHAPE>" for N MiB of
// THREAD groups: of three messages, "(1 (2)(3))" and on ("triples"), of one ("singles", "(1)(2)"), of two
// under a parent that is missing ("pairs", "((1)(2))"), one thread of every message ("flat", "(1 2 3)"), of
// five nested in each other ("nested", "(1 (2 (3 (4 (5)))))"), or a single, a pair and a triple in turn
// ("mixed"), or a message and 200 replies ("replies"),
// and "<quotas N>" for N MiB of QUOTA responses of the root "", each of one resource ("<quotas N literal>":
// the root "" written as a literal). A part `{ line, mib }` is `mib` MiB of the one line over and over,
// written as the client takes it. A part `{ wait }` waits for a line from the client that matches the pattern
// `wait` (the answer to a continuation, or the end of a literal): until the row's last such part, what the
// client sends is taken as such lines, not as commands. A selection finds the row's `exists` messages (2
// unless it says).
// With `secure`, the server speaks TLS from the start, with a certificate of its own.
let identity;

// A thread of more than 1 KB: a message and its 200 replies, each a group of its own, as the forging server
// writes "<threads N replies>".
function replies(n) {
  return `(${n} ${Array.from({ length: 200 }, (_, k) => `(${n + 1 + k})`).join('')})`;
}

function forgingServer(rows, secure = false) {
  identity ??= secure ? makeSelfSigned('/CN=127.0.0.1', { key: 'rsa', san: 'IP:127.0.0.1' }) : undefined;
  const keys = secure ? { cert: identity.path, key: identity.keyPath } : null;
  return startNodePeer(
    ({ rows, keys }) =>
      (keys
        ? (listener) => require('tls').createServer({ cert: require('fs').readFileSync(keys.cert), key: require('fs').readFileSync(keys.key) }, listener)
        : (listener) => require('net').createServer(listener))((socket) => {
        let buffered = '';
        let row = null;
        let skipped = 0;
        let armed = false;
        let held = null;
        // The client's lines that `wait` parts take, and the part that waits for one.
        let heard = [];
        let waits = 0;
        let waiting = null;
        socket.on('error', () => {});
        socket.write('* OK ready\r\n');
        socket.on('data', (data) => {
          buffered += data.toString('latin1');
          for (let end; (end = buffered.indexOf('\r\n')) >= 0; buffered = buffered.slice(end + 2)) {
            const line = buffered.slice(0, end);
            const tag = line.split(' ')[0];
            const login = /^\S+ LOGIN "?row(\d+)/.exec(line);
            if (login) row = rows[Number(login[1])];
            if (armed && waits > 0) {
              heard.push(line);
              waiting?.();
            } else if (armed) {
              const forged = `* 1 FETCH (UID 1 FLAGS () RFC822.SIZE 7 BODY[] {7}\r\nFORGED!)\r\n${tag} OK done\r\n`;
              // What answers a command sent during a flood follows the flood.
              if (held) held.push(forged);
              else socket.write(forged);
            } else if (row && !login && new RegExp(row.trigger).test(line) && skipped++ >= (row.skip ?? 0)) {
              armed = true;
              waits = row.parts.filter((part) => part.wait).length;
              const counting = (mib) => {
                const numbers = [];
                for (let n = 1, size = 0; size < mib << 20; n++, size += String(n).length + 1) numbers.push(n);
                return `${numbers.join(' ')} `;
              };
              const parts = row.parts.map((part) => typeof part === 'object' ? part :
                part
                  .replaceAll('TAG', tag)
                  .replace(/<run (\S+) (\d+)>/g, (_, word, mib) => `${word} `.repeat(Math.floor((Number(mib) << 20) / (word.length + 1))))
                  .replace(/<count (\d+)>/g, (_, mib) => counting(Number(mib)))
                  .replace(/<lines (\d+)>/g, (_, mib) => {
                    const line = `* 2 FETCH (UID 2 FLAGS (${'q '.repeat(999)}q))\r\n`;
                    return line.repeat(Math.floor((Number(mib) << 20) / line.length));
                  })
                  .replace(/<short (\d+)( uid)?>/g, (_, mib, bare) => {
                    const lines = [];
                    for (let n = 1, size = 0; size < Number(mib) << 20; n++) {
                      lines.push(bare ? `* ${n} FETCH (UID ${n})\r\n` : `* ${n} FETCH (UID ${n} FLAGS (\\Seen))\r\n`);
                      size += lines[lines.length - 1].length;
                    }
                    return lines.join('');
                  })
                  .replace(/<apart (\d+)>/g, (_, mib) => {
                    const uids = [];
                    for (let uid = 10000001, size = 0; size < Number(mib) << 20; uid += 2, size += 9) uids.push(uid);
                    return uids.join(',');
                  })
                  .replace(/<after (\d+)>/g, (_, mib) => {
                    const lines = [];
                    for (let n = 1, size = 0; size < Number(mib) << 20; n++) {
                      lines.push(`* ${n} FETCH (BODY[HEADER.FIELDS (X)] {1}\r\nx UID ${n})\r\n`);
                      size += lines[lines.length - 1].length;
                    }
                    return lines.join('');
                  })
                  .replace(/<attachments (\d+)>/g, (_, mib) => {
                    const part = '("APPLICATION" "OCTET-STREAM" ("NAME" "a.bin") NIL NIL "BASE64" 20 NIL ("ATTACHMENT" ("FILENAME" "a.bin")) NIL NIL)';
                    const text = '("TEXT" "PLAIN" ("CHARSET" "us-ascii") NIL NIL "7BIT" 1 1 NIL NIL NIL NIL)';
                    return `(${text}${part.repeat(Math.floor((Number(mib) << 20) / part.length))} "MIXED" ("BOUNDARY" "b") NIL NIL NIL)`;
                  })
                  .replace(/<mailboxes (\d+)>/g, (_, mib) => {
                    const lines = [];
                    for (let n = 1, size = 0; size < Number(mib) << 20; n++) {
                      lines.push(`* LIST (\\HasNoChildren) "/" mb${n}\r\n`);
                      size += lines[lines.length - 1].length;
                    }
                    return lines.join('');
                  })
                  .replace(/<quotas (\d+)( literal)?>/g, (_, mib, literal) => {
                    const lines = [];
                    for (let n = 1, size = 0; size < Number(mib) << 20; n++) {
                      lines.push(`* QUOTA ${literal ? '{0}\r\n' : '""'} (STORAGE ${n} 512)\r\n`);
                      size += lines[lines.length - 1].length;
                    }
                    return lines.join('');
                  })
                  .replace(/<threads (\d+) (\w+)>/g, (_, mib, shape) => {
                    const groups = [];
                    const [width, group] = {
                      triples: [3, (n) => `(${n} (${n + 1})(${n + 2}))`],
                      singles: [1, (n) => `(${n})`],
                      pairs: [2, (n) => `((${n})(${n + 1}))`],
                      flat: [1, (n) => (n === 1 ? `(${n}` : ` ${n}`)],
                      nested: [5, (n) => `(${n} (${n + 1} (${n + 2} (${n + 3} (${n + 4})))))`],
                      mixed: [6, (n) => `(${n})((${n + 1})(${n + 2}))(${n + 3} (${n + 4})(${n + 5}))`],
                      replies: [201, (n) => `(${n} ${Array.from({ length: 200 }, (_, k) => `(${n + 1 + k})`).join('')})`],
                    }[shape];
                    for (let n = 1, size = 0; size < Number(mib) << 20; n += width) {
                      groups.push(group(n));
                      size += groups[groups.length - 1].length;
                    }
                    return groups.join('') + (shape === 'flat' ? ')' : '');
                  })
                  .replace(/<parts (\d+)>/g, (_, mib) => {
                    const part = '("TEXT" "PLAIN" ("CHARSET" "us-ascii") NIL NIL "7BIT" 1 1 NIL NIL NIL NIL)';
                    return `(${part.repeat(Math.floor((Number(mib) << 20) / part.length))} "MIXED" ("BOUNDARY" "b") NIL NIL NIL)`;
                  }));
              const more = () => {
                if (parts.length === 0) return;
                const part = parts.shift();
                if (typeof part === 'string') return socket.write(part, more);
                if (part.wait) {
                  waiting = () => {
                    const at = heard.findIndex((line) => new RegExp(part.wait).test(line));
                    if (at < 0) return;
                    heard = heard.slice(at + 1);
                    waiting = null;
                    waits--;
                    more();
                  };
                  return waiting();
                }
                // A flood: `mib` MiB of `line` over and over, a MiB at a time, as the client takes it.
                const chunk = part.line.repeat(Math.ceil((1 << 20) / part.line.length));
                let left = part.mib;
                held = [];
                const next = () => {
                  if (left-- > 0 && !socket.destroyed) return socket.write(chunk, next);
                  parts.unshift(...held);
                  held = null;
                  more();
                };
                next();
              };
              more();
            } else if (/^\S+ (SELECT|EXAMINE)/.test(line)) {
              socket.write(`* ${row?.exists ?? 2} EXISTS\r\n${tag} OK [READ-WRITE] done\r\n`);
            } else if (line !== 'DONE') {
              socket.write(`${tag} OK done\r\n`);
            }
          }
        });
      }),
    { rows, keys },
  );
}

// The completion of a command, and the command that fetches message 2 whole.
const done = 'TAG OK done\r\n';
const wholeFetch = /^\S+ UID FETCH 2 \(UID FLAGS INTERNALDATE BODY\[\]\)/.source;

// The growth of a process's peak memory from an answer of 8 MiB to one of 32 MiB (or of the two `sizes`), in
// MiB per MiB, each size in a fresh Node logged in first, and what the call returned at each size. "<N>" in a
// reply stands for the size; a shape's `parts(N)` gives the parts of an answer of N MiB instead.
async function peakGrowth(shapes, sizes = [8, 32]) {
  const rows = Object.values(shapes).flatMap(({ trigger, reply, parts }) =>
    sizes.map((mib) => ({ trigger, parts: parts ? parts(mib) : [reply.replace('<N>', mib), done] })));
  const peer = await forgingServer(rows);
  try {
    return Object.keys(shapes).map((shape, s) => {
      const runs = [0, 1].map((k) =>
        JSON.parse(inFreshNode((quorvan, { port, row, call }) => {
          const imap = Object.assign(new quorvan.Imap(), { Port: port, AutoFix: false, ReadTimeout: 60 });
          imap.Connect('127.0.0.1');
          imap.Login(`row${row}`, 'p');
          imap.SelectMailbox('INBOX');
          const before = process.resourceUsage().maxRSS;
          const result = String(new Function('imap', 'quorvan', `return ${call}`)(imap, quorvan));
          console.log(JSON.stringify({ peak: process.resourceUsage().maxRSS - before, result }));
        }, { port: peer.port, row: 2 * s + k, call: shapes[shape].call })));
      return {
        shape,
        growth: (runs[1].peak - runs[0].peak) / 1024 / (sizes[1] - sizes[0]),
        // The peak at each size, per MiB of that answer.
        atSize: runs.map((run, k) => run.peak / 1024 / sizes[k]),
        results: runs.map((run) => run.result),
      };
    });
  } finally {
    await peer.stop();
  }
}

// Every thread of a THREAD answer read in turn, through a view of each (ArrayAt) or by path. A thread that a
// view looked into goes back to its text once no view holds it and nothing changed it, and a path reads a
// small thread aside, so reading them all costs about what reading the last one does, not an array for each
// thread. The result is the threads' sizes and first numbers, summed. The groups are those that `names` lists,
// each read in every way.
async function threadsReadInTurn(t, names) {
  const thread = "imap.ThreadCmd('REFERENCES', 'UTF-8', 'ALL', true)";
  const reads = {
    'views': `(() => { const all = ${thread}.ArrayOf('threads'); let sum = 0; ` +
      'for (let i = 0; i < all.Size; i++) { const one = all.ArrayAt(i); sum += one.Size + one.IntAt(0); } return `${all.Size} ${sum}`; })()',
    'paths': `(() => { const json = ${thread}; const n = json.SizeOfArray('threads'); let sum = 0; ` +
      "for (json.I = 0; json.I < n; json.I++) sum += json.SizeOfArray('threads[i]') + json.IntOf('threads[i][0]'); return `${n} ${sum}`; })()",
    // A path read of a thread that a view has read changes nothing in it.
    'views, then paths': `(() => { const json = ${thread}; const all = json.ArrayOf('threads'); let sum = 0; ` +
      "for (json.I = 0; json.I < all.Size; json.I++) sum += all.ArrayAt(json.I).Size + json.IntOf('threads[i][0]'); return `${all.Size} ${sum}`; })()",
    // Views of the last group inside each thread (null for a thread of one message).
    'views inside threads': `(() => { const all = ${thread}.ArrayOf('threads'); let sum = 0; ` +
      'for (let i = 0; i < all.Size; i++) { const one = all.ArrayAt(i); one.ArrayAt(one.Size - 1); sum += one.Size + one.IntAt(0); } return `${all.Size} ${sum}`; })()',
    // A search that finds nothing, then views.
    'FindObjectWithMember': `(() => { const json = ${thread}; if (json.FindObjectWithMember('x')) return 'found'; const all = json.ArrayOf('threads'); let sum = 0; ` +
      'for (let i = 0; i < all.Size; i++) { const one = all.ArrayAt(i); sum += one.Size + one.IntAt(0); } return `${all.Size} ${sum}`; })()',
  };
  // The width of a group, its text and its size as an array.
  const every = {
    singles: [1, (n) => `(${n})`, 1],
    triples: [3, (n) => `(${n} (${n + 1})(${n + 2}))`, 3],
    nested: [5, (n) => `(${n} (${n + 1} (${n + 2} (${n + 3} (${n + 4})))))`, 2],
    // Read through in one pass when it is looked into, its groups kept as their text.
    replies: [201, replies, 201],
  };
  const groups = Object.fromEntries(names.map((name) => [name, every[name]]));
  const shapes = Object.fromEntries(Object.keys(groups).flatMap((shape) => Object.entries(reads).map(([read, call]) =>
    [`${shape}, by ${read}`, { trigger: / UID THREAD /.source, reply: `* THREAD <threads <N> ${shape}>\r\n`, call }])));
  const sizes = [8, 32];
  const growths = await peakGrowth(shapes, sizes);
  for (const { shape, growth, atSize } of growths)
    t.diagnostic(`${shape}: ${growth.toFixed(2)} MiB of peak memory per MiB of answer (${atSize.map((x) => x.toFixed(2)).join(' and ')} at ${sizes.join(' and ')} MiB)`);
  for (const { shape, results } of growths) {
    const [width, group, size] = groups[shape.split(',')[0]];
    assert.deepEqual(results, sizes.map((mib) => {
      let count = 0;
      let sum = 0;
      for (let n = 1, bytes = 0; bytes < mib << 20; n += width, count++) {
        bytes += group(n).length;
        sum += size + n;
      }
      return `${count} ${sum}`;
    }), shape);
  }
  // Groups of one message of 9 bytes or so cost about four times their bytes before any is read (see the
  // test of every shape of answer); the views wait for the collector, some MiB that do not grow with the answer. A thread of more
  // than 1 KB stays read once it is looked into, a value of 16 bytes for each group beside its text (some 12
  // MiB for each MiB when each group was an array of its own).
  assert.deepEqual(growths.filter(({ shape, growth }) => growth > (shape.startsWith('replies') ? 4.6 : 4.1))
    .map(({ shape, growth }) => `${shape}: ${growth.toFixed(2)}`), []);
}

module.exports = { done, forgingServer, peakGrowth, replies, threadsReadInTurn, wholeFetch };
