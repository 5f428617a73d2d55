'use strict';

// Answers that do not parse, whatever their shape, and the answers of real servers on the same paths.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { quorvan, inFreshNode, python, runTask, startNodePeer, succeeds, tempFolder } = require('../../support');
const { startDovecot, users } = require('../../support/dovecot');
const { done, forgingServer, wholeFetch } = require('../../support/imap_answers');

// What a call returned, as text: the messages of a bundle, the strings of an array, or the value itself.
function shownResult(result) {
  if (result === null || result === undefined || typeof result !== 'object') return String(result);
  if ('MessageCount' in result) {
    const mimes = [];
    for (let i = 0; i < result.MessageCount; i++) mimes.push(result.GetEmail(i).GetMime());
    return mimes.join('\n');
  }
  if ('Count' in result && typeof result.GetString === 'function') {
    const texts = [];
    for (let i = 0; i < result.Count; i++) texts.push(result.GetString(i));
    return texts.join('\n');
  }
  return typeof result.Emit === 'function' ? result.Emit() : String(result);
}

const uidSet = (...uids) => {
  const set = new quorvan.MessageSet();
  set.HasUids = true;
  for (const uid of uids) set.InsertId(uid);
  return set;
};

// Each path, and the shapes of answer that it is given. An answer ends with its completion unless the path is
// IDLE, whose pushed responses need none.
const fetchShapes = {
  'a quoted string left open': '* 2 FETCH (UID 2 FLAGS () RFC822.SIZE 40 BODY[] "Hello and the rest of the mail\r\n',
  'a run of 8 MiB of atoms': '* 2 FETCH (UID 2 FLAGS () BODY[] <run q 8>\r\n',
  'the list left open': '* 2 FETCH (UID 2\r\n',
  'the list left open after the flags': '* 2 FETCH (UID 2 FLAGS (\\Seen)\r\n',
  'the flags left open': '* 2 FETCH (UID 2 FLAGS (\\Seen FORGEDFLAG\r\n',
  'a literal followed by ") " and the line end': '* 2 FETCH (UID 2 FLAGS () BODY[] {5}\r\nHello ) \r\n',
};
// ThreadCmd over the shapes of a THREAD answer that its reader cannot take.
const threadRows = () => [['ThreadCmd', / UID THREAD /.source, {
  'a word that is no number': '* THREAD (one 2)\r\n',
  'a number past 32 bits': '* THREAD (1 4294967296)\r\n',
  'a word after the groups': '* THREAD (1 2)(3) junk\r\n',
  'a literal in a group': '* THREAD (1 {1}\r\n2)\r\n',
  'a number that is 0': '* THREAD (0 1)\r\n',
  'an empty group': '* THREAD ()\r\n',
  'an empty group inside one': '* THREAD (1 ()(2))\r\n',
  // A member is an nz-number, which has no leading zero, as on every path that reads one.
  'a number with a leading zero': '* THREAD (01 2)\r\n',
  'a number with a leading zero in a group inside one': '* THREAD (1 (02)(3))\r\n',
}, (imap) => imap.ThreadCmd('REFERENCES', 'UTF-8', 'ALL', true)]];

// A THREAD answer nested `depth` deep, each group but the last holding a number and two groups, and the JSON
// that ThreadCmd makes of it.
function deepThread(depth) {
  let answer = `(${depth})`;
  let json = `[${depth}]`;
  for (let k = depth - 1; k >= 1; k--) {
    answer = `(${k} ${answer}(${depth + k}))`;
    json = `[${k},${json},[${depth + k}]]`;
  }
  return { answer: `* THREAD ${answer}\r\n`, holds: `{"threads":[${json}]}` };
}

// An e-mail of one attachment, part 2, as a fetch of its headers leaves it.
const attached = () => {
  const email = new quorvan.Email();
  email.SetFromMimeText('qvx-imap-uid: 2\r\nqvx-imap-isUid: YES\r\nqvx-imap-numAttach: 1\r\nqvx-imap-attach-nm-1: a.bin\r\n' +
    'qvx-imap-attach-sz-1: 3\r\nqvx-imap-attach-pt-1: 2\r\nqvx-imap-attach-enc-1: 7bit\r\nSubject: x\r\n\r\nx\r\n');
  return email;
};
const mime18 = 'Subject: x\r\n\r\nab\r\n';

// A shape given as { answer, holds } is one that the grammar allows: the call reads it as `holds` says, and
// the connection stays. One given as { answer, fails } is allowed too but holds no content: the call fails
// saying so, the connection stays, and what the call shows is `fails`.
const paths = [
  ['ThreadCmd, deep threads', / UID THREAD /.source, {
    'a thread nested 1,001 deep': deepThread(1001),
    'a thread nested 5,000 deep': deepThread(5000),
  }, (imap) => imap.ThreadCmd('REFERENCES', 'UTF-8', 'ALL', true)],
  // A literal8 of RFC 3516 is a string like any literal, on every path that reads one.
  ...[
    ['FetchSingleAsMime', (imap) => imap.FetchSingleAsMime(2, true)],
    ['FetchSingleBd', (imap) => {
      const bd = new quorvan.BinData();
      imap.FetchSingleBd(2, true, bd);
      return bd.GetString('utf-8');
    }],
    ['FetchSingle', (imap) => imap.FetchSingle(2, true)?.GetMime().split('\r\n\r\n').pop()],
    ['FetchBundle', (imap) => imap.FetchBundle(uidSet(2))?.GetEmail(0).GetMime().split('\r\n\r\n').pop()],
  ].map(([member, call]) => [`${member}, literal8`, wholeFetch, {
    'a literal8 body': {
      answer: `* 2 FETCH (UID 2 FLAGS () INTERNALDATE "01-Jan-2026 00:00:00 +0000" BODY[] ~{18}\r\n${mime18})\r\n`,
      holds: member.startsWith('FetchSingle') && member !== 'FetchSingle' ? mime18 : 'ab\r\n',
    },
  }, call]),
  ...[
    ['FetchAttachmentBytes', (imap) => String(imap.FetchAttachmentBytes(attached(), 0))],
    ['FetchAttachmentString', (imap) => imap.FetchAttachmentString(attached(), 0, 'utf-8')],
  ].map(([member, call]) => [`${member}, literal8`, /BODY(\.PEEK)?\[2\]/.source, {
    'a literal8 part': { answer: '* 2 FETCH (UID 2 BODY[2] ~{3}\r\nabc)\r\n', holds: 'abc' },
    'a part that is an atom': '* 2 FETCH (UID 2 BODY[2] abc)\r\n',
    'a part that is a list': '* 2 FETCH (UID 2 BODY[2] (abc))\r\n',
  }, call]),
  // A section sent as NIL (a message that another session expunged) is no content: the call fails, the
  // connection stays, and what the caller gave keeps what it held. An empty section, "" or {0}, is empty.
  ...[
    ['FetchSingleHeaderAsMime', 'HEADER', (imap) => imap.FetchSingleHeaderAsMime(2, true), 'null'],
    ['FetchAttachment', '2', (imap) => {
      const file = tempFolder().write('kept.bin', 'what was there');
      imap.FetchAttachment(attached(), 0, file);
      return fs.readFileSync(file, 'latin1');
    }, 'what was there'],
    ['FetchAttachmentBytes', '2', (imap) => String(imap.FetchAttachmentBytes(attached(), 0)), ''],
    ['FetchAttachmentBd', '2', (imap) => {
      const bd = new quorvan.BinData();
      bd.AppendString('what was there', 'utf-8');
      imap.FetchAttachmentBd(attached(), 0, bd);
      return bd.GetString('utf-8');
    }, 'what was there'],
    ['FetchAttachmentString', '2', (imap) => imap.FetchAttachmentString(attached(), 0, 'utf-8'), 'null'],
    ['FetchAttachmentSb', '2', (imap) => {
      const sb = new quorvan.StringBuilder();
      sb.Append('what was there');
      imap.FetchAttachmentSb(attached(), 0, 'utf-8', sb);
      return sb.GetAsString();
    }, 'what was there'],
    // The task forms, whose outcome is the task's.
    ['FetchAttachmentBdAsync', '2', async (imap) => {
      const bd = new quorvan.BinData();
      bd.AppendString('what was there', 'utf-8');
      const task = imap.FetchAttachmentBdAsync(attached(), 0, bd);
      await runTask(task);
      return { task, shown: bd.GetString('utf-8') };
    }, 'what was there'],
    ['FetchAttachmentStringAsync', '2', async (imap) => {
      const task = imap.FetchAttachmentStringAsync(attached(), 0, 'utf-8');
      await runTask(task);
      return { task, shown: String(task.GetResultString()) };
    }, 'null'],
    ['FetchAttachmentSbAsync', '2', async (imap) => {
      const sb = new quorvan.StringBuilder();
      sb.Append('what was there');
      const task = imap.FetchAttachmentSbAsync(attached(), 0, 'utf-8', sb);
      await runTask(task);
      return { task, shown: sb.GetAsString() };
    }, 'what was there'],
  ].map(([member, section, call, kept]) => [`${member}, NIL or empty`, section === 'HEADER' ? /BODY(\.PEEK)?\[HEADER\]/.source : /BODY(\.PEEK)?\[2\]/.source, {
    'NIL': { answer: `* 2 FETCH (UID 2 BODY[${section}] NIL)\r\n`, fails: kept },
    'nil': { answer: `* 2 FETCH (UID 2 BODY[${section}] nil)\r\n`, fails: kept },
    'NIL, then a second FETCH of its flags': { answer: `* 2 FETCH (UID 2 BODY[${section}] NIL)\r\n* 2 FETCH (UID 2 FLAGS (\\Deleted))\r\n`, fails: kept },
    'an empty string': { answer: `* 2 FETCH (UID 2 BODY[${section}] "")\r\n`, holds: '' },
    'an empty literal': { answer: `* 2 FETCH (UID 2 BODY[${section}] {0}\r\n)\r\n`, holds: '' },
  }, call]),
  ['FetchSingleBd', wholeFetch, fetchShapes, (imap) => imap.FetchSingleBd(2, true, new quorvan.BinData())],
  ['FetchSingleAsMime', wholeFetch, fetchShapes, (imap) => imap.FetchSingleAsMime(2, true)],
  ['FetchBundle', wholeFetch, fetchShapes, (imap) => imap.FetchBundle(uidSet(2))],
  ['FetchBundle without attachments', /\(UID BODYSTRUCTURE\)/.source, {
    'the list left open after the structure': '* 2 FETCH (UID 2 BODYSTRUCTURE ("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1)\r\n',
  }, (imap) => {
    imap.AutoDownloadAttachments = false;
    return imap.FetchBundle(uidSet(2));
  }],
  ['FetchFlags', /UID FETCH 2 \(UID FLAGS\)/.source, {
    'the flags left open': '* 2 FETCH (UID 2 FLAGS (\\Seen FORGEDFLAG\r\n',
    'the list left open after the flags': '* 2 FETCH (UID 2 FLAGS (\\Seen)\r\n',
    'a UID of 0': '* 2 FETCH (UID 0 FLAGS (\\Seen))\r\n',
    'a message number of 0': '* 0 FETCH (UID 2 FLAGS (\\Seen))\r\n',
  }, (imap) => imap.FetchFlags(2, true)],
  ['FetchHeaders', /BODY\.PEEK\[HEADER\]/.source, {
    'a quoted string left open': '* 2 FETCH (UID 2 FLAGS () RFC822.SIZE 10 BODY[HEADER] "Subject: open\r\n',
    'a literal followed by ") " and the line end': '* 2 FETCH (UID 2 FLAGS () BODY[HEADER] {4}\r\nS: x ) \r\n',
  }, (imap) => imap.FetchHeaders(uidSet(2))],
  ['GetMailboxStatus', / STATUS /.source, {
    'the list left open': '* STATUS INBOX (MESSAGES 3\r\n',
  }, (imap) => imap.GetMailboxStatus('INBOX')],
  ['Search', / UID SEARCH /.source, {
    'a quoted string left open': '* SEARCH 1 2 "open\r\n',
    'a list left open': '* SEARCH 2 (MODSEQ 5\r\n',
    'a word that is no number': '* SEARCH 1 2 q\r\n',
    'a number that is 0': '* SEARCH 0 2\r\n',
  }, (imap) => imap.Search('ALL', true)],
  ['ListMailboxes', / LIST /.source, {
    'a quoted name left open': '* LIST (\\HasNoChildren) "/" "INBOX\r\n',
  }, (imap) => imap.ListMailboxes('', '*')],
  // The readers of each command's values: an answer in the grammar's form whose values its command cannot
  // take closes the connection as one that does not parse.
  ...threadRows(),
  ...['GetQuotaRoot', 'GetQuota'].map((member) => [member, / GETQUOTA/.source, {
    'a usage that is no number': '* QUOTA "" (STORAGE ten 512)\r\n',
    'a resource without its limit': '* QUOTA "" (STORAGE 10)\r\n',
    'a root that is a list': '* QUOTAROOT INBOX (x)\r\n',
    'a limit past 63 bits': '* QUOTA "" (STORAGE 10 9223372036854775808)\r\n',
    // An atom ends at a space, a parenthesis or the line end: one that runs into a quoted string is two
    // values that nothing divides, not a mailbox without its root.
    'a mailbox that runs into its root': '* QUOTAROOT INBOX""\r\n',
    'a mailbox that runs into its root past a byte beyond ASCII': '* QUOTAROOT INBOX\xff""\r\n',
    'a mailbox that runs into its root past a TAB': '* QUOTAROOT INBOX\t""\r\n',
  }, (imap) => imap[member]('INBOX')]),
  ['Capability', / CAPABILITY$/.source, {
    'a capability that is a literal and one that is a quoted string': '* CAPABILITY IMAP4rev1 {4}\r\nIDLE "X"\r\n',
    'a capability that is a quoted string': '* CAPABILITY IMAP4rev1 "X"\r\n',
  }, (imap) => imap.Capability()],
  ['GetQuotaRoot, 63 bits', / GETQUOTAROOT /.source, {
    'a limit of 2^63 - 1': {
      answer: '* QUOTAROOT INBOX ""\r\n* QUOTA "" (STORAGE 12345678901 9223372036854775807)\r\n',
      holds: '{"QUOTAROOT":{"mailbox":"INBOX","root":""},"QUOTA":{"root":"","resource":"STORAGE","used":12345678901,"max":9223372036854775807}}',
    },
  }, (imap) => imap.GetQuotaRoot('INBOX')],
  // An IMAP number may have leading zeros; its value is written as JSON and XML readers take a number, and
  // what JSON.parse makes of the quota is what was read.
  ...['GetQuotaRoot', 'GetQuota'].map((member) => [`${member}, leading zeros`, / GETQUOTA/.source, {
    'a usage and a limit with leading zeros': {
      answer: '* QUOTAROOT INBOX ""\r\n* QUOTA "" (STORAGE 010 0512)\r\n',
      holds: '{"QUOTAROOT":{"mailbox":"INBOX","root":""},"QUOTA":{"root":"","resource":"STORAGE","used":10,"max":512}}',
    },
    'a usage of zeros': {
      answer: '* QUOTA "" (STORAGE 000 0000000000000000000000512)\r\n',
      holds: '{"QUOTA":{"root":"","resource":"STORAGE","used":0,"max":512}}',
    },
  }, (imap) => {
    const json = imap[member]('INBOX');
    try {
      return JSON.stringify(JSON.parse(json));
    } catch {
      return `no JSON: ${json}`;
    }
  }]),
  // The quota JSON and LastResponse read an answer as they always have, whether its lines become
  // LastResponse where they stand or, holding a literal, are shown with its bytes as " ... ".
  ...['GetQuotaRoot', 'GetQuota'].map((member) => [`${member}, with LastResponse`, / GETQUOTA/.source, {
    'roots, resources and responses of other kinds': {
      answer: '* QUOTAROOT INBOX "" "User quota"\r\n* QUOTA "a\\"b" (STORAGE 10 512 MESSAGE 1 100)\r\n* OK [ALERT] near\r\n* QUOTA "" ()\r\n',
      holds: '{"QUOTAROOT":{"mailbox":"INBOX","root":""},"QUOTA":{"root":"a\\"b","resource":"STORAGE","used":10,"max":512},"QUOTA":{}}\n' +
        '* QUOTAROOT INBOX "" "User quota"\r\n* QUOTA "a\\"b" (STORAGE 10 512 MESSAGE 1 100)\r\n* OK [ALERT] near\r\n* QUOTA "" ()\r\nTAG OK done\r\n',
    },
    'a mailbox and a root that are literals': {
      answer: '* QUOTAROOT {5}\r\nINBOX {3}\r\nx\ty\r\n* QUOTA {3}\r\nx\ty (STORAGE 7 9)\r\n',
      holds: '{"QUOTAROOT":{"mailbox":"INBOX","root":"x\\ty"},"QUOTA":{"root":"x\\ty","resource":"STORAGE","used":7,"max":9}}\n' +
        '* QUOTAROOT {5} ...  {3} ... \r\n* QUOTA {3} ...  (STORAGE 7 9)\r\nTAG OK done\r\n',
    },
  }, (imap) => `${imap[member]('INBOX')}\n${imap.LastResponse.replace(/^\w+ OK done/m, 'TAG OK done')}`]),
  ['GetMailboxStatus, leading zeros', / STATUS /.source, {
    'counts with leading zeros': {
      answer: '* STATUS INBOX (MESSAGES 010 RECENT 0 UIDNEXT 12 UIDVALIDITY 7 UNSEEN 000000000003)\r\n',
      holds: '<status messages="10" recent="0" uidnext="12" uidvalidity="7" unseen="3" />',
    },
    'a UIDNEXT with a leading zero': '* STATUS INBOX (UIDNEXT 012)\r\n',
  }, (imap) => imap.GetMailboxStatus('INBOX')],
  ...[
    ['FetchSingleBd', wholeFetch, (imap) => imap.FetchSingleBd(2, true, new quorvan.BinData())],
    ['FetchSingle', wholeFetch, (imap) => imap.FetchSingle(2, true)],
    ['FetchSingleAsMime', wholeFetch, (imap) => imap.FetchSingleAsMime(2, true)],
    ['FetchBundleAsMime', wholeFetch, (imap) => imap.FetchBundleAsMime(uidSet(2))],
    ['FetchSingleHeaderAsMime', /BODY\[HEADER\]/.source, (imap) => imap.FetchSingleHeaderAsMime(2, true)],
    ['RefetchMailFlags', /UID FETCH 2 \(UID FLAGS\)/.source, (imap) => {
      const email = new quorvan.Email();
      email.SetFromMimeText('qvx-imap-uid: 2\r\nqvx-imap-isUid: YES\r\nSubject: x\r\n\r\nx\r\n');
      return imap.RefetchMailFlags(email);
    }],
  ].map(([member, trigger, call]) => [member, trigger, {
    'a UID past 32 bits': '* 2 FETCH (UID 4294967298 FLAGS () INTERNALDATE "01-Jan-2026 00:00:00 +0000" BODY[] {5}\r\nHello BODY[HEADER] {4}\r\nS: x)\r\n',
    'a size past 32 bits': '* 2 FETCH (UID 2 FLAGS () RFC822.SIZE 4294967296 BODY[] {5}\r\nHello BODY[HEADER] {4}\r\nS: x)\r\n',
    'a UID of 0': '* 2 FETCH (UID 0 FLAGS () INTERNALDATE "01-Jan-2026 00:00:00 +0000" BODY[] {5}\r\nHello BODY[HEADER] {4}\r\nS: x)\r\n',
    'an INTERNALDATE that is no date-time': '* 2 FETCH (UID 2 FLAGS () INTERNALDATE "junk" BODY[] {5}\r\nHello BODY[HEADER] {4}\r\nS: x)\r\n',
    'an INTERNALDATE of a month that is none': '* 2 FETCH (UID 2 FLAGS () INTERNALDATE "01-Foo-2026 00:00:00 +0000" BODY[] {5}\r\nHello BODY[HEADER] {4}\r\nS: x)\r\n',
  }, call]),
  ['FetchSingleHeader', /BODY\.PEEK\[HEADER\]/.source, {
    'a UID past 32 bits': '* 2 FETCH (UID 4294967298 FLAGS () RFC822.SIZE 5 BODY[HEADER] {4}\r\nS: x)\r\n',
    'a BODYSTRUCTURE of two strings': `* 2 FETCH (UID 2 FLAGS () RFC822.SIZE 5 BODYSTRUCTURE ("text" "plain") BODY[HEADER] {4}\r\nS: x)\r\n`,
    'a disposition that is a string': `* 2 FETCH (UID 2 FLAGS () RFC822.SIZE 5 BODYSTRUCTURE ("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1 NIL "attachment" NIL NIL) BODY[HEADER] {4}\r\nS: x)\r\n`,
    'a part size that is no number': `* 2 FETCH (UID 2 FLAGS () RFC822.SIZE 5 BODYSTRUCTURE ("TEXT" "PLAIN" NIL NIL NIL "7BIT" x 1) BODY[HEADER] {4}\r\nS: x)\r\n`,
    'an ENVELOPE of two fields': `* 2 FETCH (UID 2 FLAGS () RFC822.SIZE 5 BODYSTRUCTURE ("MESSAGE" "RFC822" NIL NIL NIL "7BIT" 9 ("d" "s") ("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1) 1) BODY[HEADER] {4}\r\nS: x)\r\n`,
  }, (imap) => imap.FetchSingleHeader(2, true)],
  ['FetchHeaders', /BODY\.PEEK\[HEADER\]/.source, {
    'a UID past 32 bits': '* 2 FETCH (UID 4294967298 FLAGS () RFC822.SIZE 5 BODY[HEADER] {4}\r\nS: x)\r\n',
    'a UID of 0': '* 2 FETCH (UID 0 FLAGS () RFC822.SIZE 5 BODY[HEADER] {4}\r\nS: x)\r\n',
    'a disposition that is a string': `* 2 FETCH (UID 2 FLAGS () RFC822.SIZE 5 BODYSTRUCTURE ("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1 NIL "attachment" NIL NIL) BODY[HEADER] {4}\r\nS: x)\r\n`,
    'a BODYSTRUCTURE of two strings': `* 2 FETCH (UID 2 FLAGS () RFC822.SIZE 5 BODYSTRUCTURE ("text" "plain") BODY[HEADER] {4}\r\nS: x)\r\n`,
  }, (imap) => imap.FetchHeaders(uidSet(2))],
  ['FetchSequenceHeaders', / FETCH 1:2 /.source, {
    'a UID past 32 bits': '* 1 FETCH (UID 1 FLAGS () RFC822.SIZE 5 BODY[HEADER] {4}\r\nS: x)\r\n* 2 FETCH (UID 4294967298 FLAGS () RFC822.SIZE 5 BODY[HEADER] {4}\r\nS: x)\r\n',
  }, (imap) => imap.FetchSequenceHeaders(1, 3)],
  ['FetchBundle, a UID past 32 bits', wholeFetch, {
    'a UID past 32 bits': '* 2 FETCH (UID 4294967298 FLAGS () BODY[] {5}\r\nHello)\r\n',
    'a UID of 0': '* 2 FETCH (UID 0 FLAGS () BODY[] {5}\r\nHello)\r\n',
  }, (imap) => imap.FetchBundle(uidSet(2))],
  ...[
    ['FetchSequence', (imap) => imap.FetchSequence(1, 3)],
    ['FetchSequenceAsMime', (imap) => imap.FetchSequenceAsMime(1, 3)],
    ['FetchChunk', (imap) => imap.FetchChunk(1, 3, new quorvan.MessageSet(), new quorvan.MessageSet())],
  ].map(([member, call]) => [member, / FETCH 1 \(UID FLAGS INTERNALDATE BODY\[\]\)/.source, {
    'a UID past 32 bits': '* 1 FETCH (UID 4294967298 FLAGS () BODY[] {5}\r\nHello)\r\n',
  }, call]),
  ['FetchBundle without attachments, a structure of two strings', /\(UID BODYSTRUCTURE\)/.source, {
    'a BODYSTRUCTURE of two strings': '* 2 FETCH (UID 2 BODYSTRUCTURE ("text" "plain"))\r\n',
    'a disposition that is a string': '* 2 FETCH (UID 2 BODYSTRUCTURE ("APPLICATION" "OCTET-STREAM" NIL NIL NIL "BASE64" 4 NIL "attachment" NIL NIL))\r\n',
  }, (imap) => {
    imap.AutoDownloadAttachments = false;
    return imap.FetchBundle(uidSet(2));
  }],
  ['GetMailboxStatus, values', / STATUS /.source, {
    'a count that is no number': '* STATUS INBOX (MESSAGES x)\r\n',
    'a count past 32 bits': '* STATUS INBOX (MESSAGES 4294967296)\r\n',
    'a UIDNEXT of 0': '* STATUS INBOX (MESSAGES 3 UIDNEXT 0)\r\n',
    'a word after the list': '* STATUS INBOX (MESSAGES 3) junk\r\n',
  }, (imap) => imap.GetMailboxStatus('INBOX')],
  ['ListMailboxes, values', / LIST /.source, {
    'a flag that is a list': '* LIST (\\HasNoChildren (x)) "/" INBOX\r\n',
    'a delimiter of two characters': '* LIST (\\HasNoChildren) "//" INBOX\r\n',
    'a delimiter of an escaped letter': '* LIST (\\HasNoChildren) "\\x" INBOX\r\n',
  }, (imap) => imap.ListMailboxes('', '*')],
  ['Sort', / UID SORT /.source, {
    'a number past 32 bits': '* SORT 1 4294967296\r\n',
    'a word that is no number': '* SORT 1 q\r\n',
    'a number that is 0': '* SORT 0 2\r\n',
  }, (imap) => imap.Sort('DATE', 'UTF-8', 'ALL', true)],
  ['IdleCheck', / IDLE$/.source, {
    'a list left open': '+ idling\r\n* 3 FETCH (FLAGS (\\Seen\r\n',
    'a quoted string left open': '+ idling\r\n* 3 FETCH (UID 3 X-LABEL "open\r\n',
    'flags that hold a literal, a list and a quoted string': '+ idling\r\n* 3 FETCH (FLAGS (\\Seen {3}\r\nabc (x) "q"))\r\n',
    'an EXISTS past 32 bits': '+ idling\r\n* 4294967296 EXISTS\r\n',
    'an EXPUNGE past 32 bits': '+ idling\r\n* 42949672960 EXPUNGE\r\n',
    'a FETCH whose UID is past 32 bits': '+ idling\r\n* 3 FETCH (UID 4294967296 FLAGS (\\Seen))\r\n',
    'an EXISTS with a word after it': '+ idling\r\n* 5 EXISTS junk\r\n',
    'an EXISTS whose number is a word': '+ idling\r\n* five EXISTS\r\n',
    'a RECENT with a list after it': '+ idling\r\n* 5 RECENT (x)\r\n',
    'an EXPUNGE with a literal after it': '+ idling\r\n* 5 EXPUNGE {1}\r\nx\r\n',
    'a FETCH whose number is a word': '+ idling\r\n* five FETCH (FLAGS (\\Seen))\r\n',
    'an EXPUNGE of message 0': '+ idling\r\n* 0 EXPUNGE\r\n',
  }, (imap) => {
    succeeds(imap, imap.IdleStart());
    let pushed = '';
    // Each check returns what has come; the broken response fails one of them.
    for (let check = 0; check < 50 && pushed !== null; check++) pushed = imap.IdleCheck(1000);
    return pushed;
  }],
  // The numbers of a selection's codes, on each path that selects.
  ...[
    ['SelectMailbox', / SELECT "Other"/.source, 0, (imap) => imap.SelectMailbox('Other')],
    ['ExamineMailbox', / EXAMINE /.source, 0, (imap) => imap.ExamineMailbox('INBOX')],
    // The second SELECT of INBOX: CheckForNewEmail's own.
    ['CheckForNewEmail', / SELECT "INBOX"/.source, 1, (imap) => imap.CheckForNewEmail()],
  ].map(([member, trigger, skip, call]) => [member, trigger, {
    'a UIDNEXT past 32 bits': '* 3 EXISTS\r\n* OK [UIDNEXT 4294967296] next\r\n',
    'a UIDVALIDITY that is no number': '* 3 EXISTS\r\n* OK [UIDVALIDITY one] validity\r\n',
    'a UIDNEXT that is a list': '* OK [UIDNEXT (5)] next\r\n',
    'a UIDNEXT with letters after its digits': '* OK [UIDNEXT 12abc] next\r\n',
    'a UIDNEXT of 0': '* 3 EXISTS\r\n* OK [UIDNEXT 0] next\r\n',
    'a UIDVALIDITY of 0': '* 3 EXISTS\r\n* OK [UIDVALIDITY 0] validity\r\n',
    'an EXISTS with a word after it': '* 3 EXISTS junk\r\n',
    'an EXISTS with a list after it': '* 3 EXISTS (x)\r\n',
    'an EXISTS with a literal after it': '* 3 EXISTS {1}\r\nx\r\n',
    'an EXISTS whose number is a word': '* three EXISTS\r\n',
  }, call, skip]),
  // A selection refused part way keeps nothing of what came before the refusal.
  ...[
    ['SelectMailbox', / SELECT "Other"/.source, 0, (imap) => imap.SelectMailbox('Other')],
    ['ExamineMailbox', / EXAMINE /.source, 0, (imap) => imap.ExamineMailbox('INBOX')],
  ].map(([member, trigger, skip, call]) => [`${member}, what a refusal keeps`, trigger, {
    'a UIDNEXT of 0 after a count and a UIDVALIDITY': '* 3 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 0] n\r\n',
  }, (imap) => call(imap) || (imap.NumMessages || imap.UidValidity ? 'FORGED' : null), skip]),
  // What the grammar allows around them is read: a count that is not read, a status response whose text holds
  // the words, and the largest numbers.
  ...['SelectMailbox', 'ExamineMailbox'].map((member) => [`${member}, counts`, / (SELECT|EXAMINE) "Other"/.source, {
    'counts and codes that hold': {
      answer: '* 4294967295 EXISTS\r\n* 0 RECENT\r\n* OK EXISTS and RECENT are words here\r\n* OK [UIDNEXT 4294967295] n\r\n* OK [UIDVALIDITY 1] v\r\n',
      holds: 'true,4294967295,4294967295',
    },
  }, (imap) => [imap[member]('Other'), imap.NumMessages, imap.UidNext]]),
  // The APPENDUID code of an append's completion, on every append member.
  ...[
    ['AppendMime', (imap) => imap.AppendMime('INBOX', 'Subject: x\r\n\r\nx\r\n')],
    ['AppendMimeWithDateStr', (imap) => imap.AppendMimeWithDateStr('INBOX', 'Subject: x\r\n\r\nx\r\n', '01-Jan-2026 00:00:00 +0000')],
    ['AppendMimeWithFlags', (imap) => imap.AppendMimeWithFlags('INBOX', 'Subject: x\r\n\r\nx\r\n', true, false, false, false)],
    ['AppendMimeWithFlagsSb', (imap) => {
      const sb = new quorvan.StringBuilder();
      sb.Append('Subject: x\r\n\r\nx\r\n');
      return imap.AppendMimeWithFlagsSb('INBOX', sb, true, false, false, false);
    }],
    ['AppendMail', (imap) => {
      const email = new quorvan.Email();
      email.Subject = 'x';
      return imap.AppendMail('INBOX', email);
    }],
  ].map(([member, call]) => [member, / APPEND /.source, {
    'an APPENDUID past 32 bits': '+ go\r\nTAG OK [APPENDUID 1 4294967296] appended\r\n',
    'an APPENDUID of words': '+ go\r\nTAG OK [APPENDUID one two] appended\r\n',
    'an APPENDUID whose UID is a list': '+ go\r\nTAG OK [APPENDUID 1 (5)] appended\r\n',
    'an APPENDUID whose UID is 0': '+ go\r\nTAG OK [APPENDUID 7 0] appended\r\n',
    'an APPENDUID whose UIDVALIDITY is 0': '+ go\r\nTAG OK [APPENDUID 0 7] appended\r\n',
    // The completion's code is held to its form as an untagged one's is.
    'an APPENDUID without its "]"': '+ go\r\nTAG OK [APPENDUID 1 5\t appended\r\n',
    'an APPENDUID whose word holds a byte beyond ASCII': '+ go\r\nTAG OK [APPEND\x80UID 1 5] appended\r\n',
    'a NUL in place of the space before the code': '+ go\r\nTAG OK\x00[APPENDUID 1 5] appended\r\n',
  }, (imap) => [call(imap), imap.AppendUid]]),
  // A status response whose text begins with "[" holds a response code there, "[" atom [SP text] "]": an odd
  // byte in place of the space before it, in its word or in place of its "]" hid the UIDNEXT from the
  // selection, which succeeded without it. Every place in and around the code, a byte put in or put in place
  // of the one there: a byte that begins the text is text with no code, and the selection has no UIDNEXT.
  ...[
    ['SelectMailbox', / SELECT "Other"/.source, 0, (imap) => imap.SelectMailbox('Other'), true],
    ['ExamineMailbox', / EXAMINE /.source, 0, (imap) => imap.ExamineMailbox('INBOX'), false],
    ['CheckForNewEmail', / SELECT "INBOX"/.source, 1, (imap) => imap.CheckForNewEmail(), false],
  ].map(([member, trigger, skip, call, everywhere]) => {
    const code = '* OK [UIDNEXT 4] n';
    const shapes = {};
    for (const byte of everywhere ? ['\t', '\x00', '\x80'] : ['\t']) {
      const name = JSON.stringify(byte).slice(1, -1);
      // From the space after OK to the "]".
      for (let at = 4; at <= code.indexOf(']'); at++) {
        for (const [how, line] of [['before', code.slice(0, at) + byte + code.slice(at)], ['in place of', code.slice(0, at) + byte + code.slice(at + 1)]]) {
          const answer = `* 3 EXISTS\r\n${line}\r\n`;
          shapes[`${name} ${how} byte ${at} of ${JSON.stringify(code)}`] = at === 5 ? { answer, holds: 'true,0' } : answer;
        }
      }
    }
    if (!everywhere) {
      shapes['a NUL in place of the space before the code'] = '* 3 EXISTS\r\n* OK\x00[UIDNEXT 4] n\r\n';
      shapes['a code without its "]"'] = '* 3 EXISTS\r\n* OK [UIDNEXT 4\t n\r\n';
    }
    return [`${member}, the code of a status response`, trigger, shapes, (imap) => [Boolean(call(imap)), imap.UidNext], skip];
  }),
  // An atom that runs into a quoted string in a body structure, with a byte beyond ASCII between or nothing,
  // is two values that nothing divides: read as one, it made the structure one of other parts.
  ...[
    ['FetchSingleHeader', /BODY\.PEEK\[HEADER\]/.source, (imap) => imap.FetchSingleHeader(2, true)],
    ['FetchHeaders', /BODY\.PEEK\[HEADER\]/.source, (imap) => imap.FetchHeaders(uidSet(2))],
    ['FetchBundle without attachments', /\(UID BODYSTRUCTURE\)/.source, (imap) => {
      imap.AutoDownloadAttachments = false;
      return imap.FetchBundle(uidSet(2));
    }],
  ].map(([member, trigger, call]) => {
    const text = '("TEXT" "PLAIN" NIL NIL NIL "7BIT" 6 1 NIL NIL NIL)';
    const part = '("APPLICATION" "OCTET-STREAM" ("NAME" "r.bin") NIL NIL "BASE64" 8 NIL NIL NIL)';
    const structure = `(${text}${part} "MIXED" ("BOUNDARY" "b") NIL NIL)`;
    const header = member.startsWith('FetchBundle') ? '' : ' BODY[HEADER] {4}\r\nS: x';
    const shapes = {};
    for (const [byte, name] of [['\xff', 'a byte beyond ASCII'], ['\x80', 'a byte beyond ASCII'], ['', 'nothing']]) {
      for (const [where, from, to] of [
        ['the type', '(("TEXT"', `((X${byte}"TEXT"`],
        ['the subtype of the whole', ') "MIXED"', `) X${byte}"MIXED"`],
      ]) {
        const shown = JSON.stringify(byte).slice(1, -1);
        shapes[`an atom that runs into ${where} past ${name} ${shown}`] =
          `* 2 FETCH (UID 2 FLAGS () RFC822.SIZE 5 BODYSTRUCTURE ${structure.replace(from, to)}${header})\r\n`;
      }
    }
    return [`${member}, an atom that runs into a string`, trigger, shapes, call];
  }),
  // A body structure holds strings where the grammar has a string (a type, a subtype, an encoding, a
  // parameter's name and value, a disposition), and strings or NIL where it has an nstring (an id, a
  // description, the fields of an envelope and of its addresses): NIL or an atom in place of a string, and an
  // atom in place of an nstring, is a structure of another shape, on every member that reads one.
  ...[
    ['FetchSingleHeader', /BODY\.PEEK\[HEADER\]/.source, (imap) => imap.FetchSingleHeader(2, true)],
    ['FetchHeaders', /BODY\.PEEK\[HEADER\]/.source, (imap) => imap.FetchHeaders(uidSet(2))],
    ['FetchSequenceHeaders', /BODY\.PEEK\[HEADER\]/.source, (imap) => imap.FetchSequenceHeaders(2, 1)],
    ['FetchSingle without attachments', /\(UID BODYSTRUCTURE\)/.source, (imap) => {
      imap.AutoDownloadAttachments = false;
      return imap.FetchSingle(2, true);
    }],
    ['FetchBundle without attachments', /\(UID BODYSTRUCTURE\)/.source, (imap) => {
      imap.AutoDownloadAttachments = false;
      return imap.FetchBundle(uidSet(2));
    }],
    ['FetchSequence without attachments', /\(UID BODYSTRUCTURE\)/.source, (imap) => {
      imap.AutoDownloadAttachments = false;
      return imap.FetchSequence(2, 1);
    }],
  ].map(([member, trigger, call]) => {
    const text = '("TEXT" "PLAIN" ("CHARSET" "us-ascii") NIL NIL "7BIT" 6 1 NIL NIL NIL)';
    const part = '("APPLICATION" "OCTET-STREAM" ("NAME" "r.bin") NIL NIL "BASE64" 8 NIL ("ATTACHMENT" ("FILENAME" "r.bin")) NIL NIL)';
    const envelope = '("d" "s" (("Ann" NIL "ann" "example.test")) NIL NIL NIL NIL NIL NIL "<m@example.test>")';
    const message = `("MESSAGE" "RFC822" NIL NIL NIL "7BIT" 9 ${envelope} ("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1) 1)`;
    const structure = `(${text}${part}${message} "MIXED" ("BOUNDARY" "b") NIL NIL)`;
    const header = /Headers|SingleHeader/.test(member) ? ' BODY[HEADER] {4}\r\nS: x' : '';
    const shapes = {};
    for (const [where, from, to] of [
      ['a type of NIL', '("TEXT"', '(NIL'],
      ['a type that is an atom', '("TEXT"', '(TEXT'],
      ['a subtype of NIL', '"PLAIN" ("CHARSET"', 'NIL ("CHARSET"'],
      ['a subtype that is an atom', '"PLAIN" ("CHARSET"', 'PLAIN ("CHARSET"'],
      ['an encoding of NIL', 'NIL NIL "BASE64"', 'NIL NIL NIL'],
      ['an encoding that is an atom', 'NIL NIL "BASE64"', 'NIL NIL BASE64'],
      ['a parameter name that is an atom', '("NAME" "r.bin")', '(NAME "r.bin")'],
      ['a parameter value that is an atom', '("CHARSET" "us-ascii")', '("CHARSET" us-ascii)'],
      ['a parameter value of NIL', '("NAME" "r.bin")', '("NAME" NIL)'],
      ['a parameter without its value', '("NAME" "r.bin")', '("NAME")'],
      ['a disposition of NIL', '("ATTACHMENT" (', '(NIL ('],
      ['a disposition without its parameters', '("ATTACHMENT" ("FILENAME" "r.bin"))', '("ATTACHMENT")'],
      ['a body id that is an atom', '("CHARSET" "us-ascii") NIL NIL', '("CHARSET" "us-ascii") id NIL'],
      ['a multipart subtype of NIL', ' "MIXED" (', ' NIL ('],
      ['a multipart subtype that is an atom', ' "MIXED" (', ' MIXED ('],
      ['an envelope subject that is an atom', '("d" "s"', '("d" s'],
      ['an envelope date that is an atom', '("d" "s"', '(d "s"'],
      ['an envelope address mailbox that is an atom', '"ann" "example.test"', 'ann "example.test"'],
      ['an envelope address of three fields', '("Ann" NIL "ann" "example.test")', '("Ann" "ann" "example.test")'],
      ['an envelope message id that is an atom', '"<m@example.test>")', 'x)'],
    ]) {
      shapes[where] = `* 2 FETCH (UID 2 FLAGS () RFC822.SIZE 5 BODYSTRUCTURE ${structure.replace(from, to)}${header})\r\n`;
    }
    return [`${member}, a structure by the grammar`, trigger, shapes, call];
  }),
  // FLAGS holds flag atoms only, wherever a fetch takes them.
  ...[
    ['FetchFlags', /UID FETCH 2 \(UID FLAGS\)/.source, (imap) => imap.FetchFlags(2, true)],
    ['RefetchMailFlags', /UID FETCH 2 \(UID FLAGS\)/.source, (imap) => {
      const email = new quorvan.Email();
      email.SetFromMimeText('qvx-imap-uid: 2\r\nqvx-imap-isUid: YES\r\nSubject: x\r\n\r\nx\r\n');
      return imap.RefetchMailFlags(email);
    }],
    ['FetchSingle', wholeFetch, (imap) => imap.FetchSingle(2, true)],
    ['FetchSingleHeader', /BODY\.PEEK\[HEADER\]/.source, (imap) => imap.FetchSingleHeader(2, true)],
    ['FetchHeaders', /BODY\.PEEK\[HEADER\]/.source, (imap) => imap.FetchHeaders(uidSet(2))],
    ['FetchBundle', wholeFetch, (imap) => imap.FetchBundle(uidSet(2))],
  ].map(([member, trigger, call]) => [`${member}, flags`, trigger, {
    'flags that hold a literal, a list and a quoted string': '* 2 FETCH (UID 2 FLAGS (\\Seen {3}\r\nabc (x) "q") INTERNALDATE "01-Jan-2026 00:00:00 +0000" RFC822.SIZE 5 BODY[] {5}\r\nHello BODY[HEADER] {4}\r\nS: x)\r\n',
    // With no literal, which only the item's reader checks.
    'flags that hold a quoted string': '* 2 FETCH (UID 2 FLAGS (\\Seen "q") INTERNALDATE "01-Jan-2026 00:00:00 +0000" RFC822.SIZE 5 BODY[] "Hello" BODY[HEADER] "S: x")\r\n',
    'flags that are no list': '* 2 FETCH (UID 2 FLAGS \\Seen INTERNALDATE "01-Jan-2026 00:00:00 +0000" RFC822.SIZE 5 BODY[] "Hello" BODY[HEADER] "S: x")\r\n',
    // NIL is no flag list, and the log names the item as it names every item refused for its value.
    'flags that are NIL': {
      answer: '* 2 FETCH (UID 2 FLAGS NIL INTERNALDATE "01-Jan-2026 00:00:00 +0000" RFC822.SIZE 5 BODY[] "Hello" BODY[HEADER] "S: x")\r\n',
      said: [/item: FLAGS NIL/],
    },
  }, call]),
  ['ListMailboxes, names and flags', / LIST /.source, {
    'a flag that is a literal': '* LIST ({3}\r\nabc) "/" INBOX\r\n',
    'a flag that is a quoted string': '* LIST ("x") "/" INBOX\r\n',
    'a name that is no modified UTF-7': '* LIST (\\HasNoChildren) "/" "&Jjo"\r\n',
    // Each of these would read as a name that the server does not know by these bytes, or as none at all.
    'a name with a lone high surrogate': '* LIST () "/" "&2D0-"\r\n',
    'a name with a lone low surrogate': '* LIST () "/" "&3gA-"\r\n',
    'a name with a NUL': '* LIST () "/" "a&AAA-b"\r\n',
    'a name with printable ASCII shifted': '* LIST () "/" "&AGE-"\r\n',
    'a name with a pair split over two runs': '* LIST () "/" "&2D0-&3gA-"\r\n',
    'a name with its pair in one run': { answer: '* LIST () "/" "&2D3eAA-"\r\n', holds: '\u{1F600}' },
  }, (imap) => imap.ListMailboxes('', '*')?.GetName(0)],
  ['ListSubscribed, names and flags', / LSUB /.source, {
    'a name that is no modified UTF-7': '* LSUB () "/" "&Jjo"\r\n',
  }, (imap) => imap.ListSubscribed('', '*')],
  // One (MODSEQ n) may follow the last number, and nothing else (RFC 7162 search-sort-mod-seq); a number is
  // an nz-number, with no leading zero.
  ...[
    ['Search', / UID SEARCH /.source, (imap) => imap.Search('ALL', true)?.ToCompactString()],
    ['GetAllUids', / UID SEARCH /.source, (imap) => imap.GetAllUids()?.ToCompactString()],
    ['Sort', / UID SORT /.source, (imap) => imap.Sort('DATE', 'UTF-8', 'ALL', true)?.ToCompactString()],
    ['SearchAsync', / UID SEARCH /.source, async (imap) => {
      const task = imap.SearchAsync('ALL', true);
      await runTask(task);
      const set = new quorvan.MessageSet();
      if (task.TaskSuccess) set.LoadTaskResult(task);
      return { task, shown: task.TaskSuccess ? set.ToCompactString() : 'null' };
    }],
  ].map(([member, trigger, call]) => {
    const word = member.startsWith('Sort') ? 'SORT' : 'SEARCH';
    return [`${member}, numbers and mod-sequences`, trigger, {
      'a list that is no MODSEQ': `* ${word} 1 (2)\r\n`,
      'a MODSEQ that is no number': `* ${word} 1 (MODSEQ one)\r\n`,
      'a MODSEQ past 63 bits': `* ${word} 1 (MODSEQ 9223372036854775808)\r\n`,
      'a MODSEQ between the numbers': `* ${word} 1 (MODSEQ 5) 2\r\n`,
      'a MODSEQ before the numbers': `* ${word} (MODSEQ 5) 1 2\r\n`,
      'a MODSEQ with no number': `* ${word} (MODSEQ 5)\r\n`,
      'two MODSEQ after the numbers': `* ${word} 1 2 (MODSEQ 5) (MODSEQ 6)\r\n`,
      'a number with a leading zero': `* ${word} 01 2\r\n`,
      'a MODSEQ after the last number': { answer: `* ${word} 4 2 (MODSEQ 5)\r\n`, holds: '4,2' },
    }, call];
  }),
  // An item that cannot be NIL beside a literal that the server counted right: the log names the item, and
  // shows the line with the size that the server announced, not a miscount.
  ...[
    ['FetchSingle', wholeFetch, 'BODY[]', (imap) => imap.FetchSingle(2, true)],
    ['FetchSingleBd', wholeFetch, 'BODY[]', (imap) => imap.FetchSingleBd(2, true, new quorvan.BinData())],
    ['FetchSingleHeader', /BODY\.PEEK\[HEADER\]/.source, 'BODY[HEADER]', (imap) => imap.FetchSingleHeader(2, true)],
    ['FetchHeaders', /BODY\.PEEK\[HEADER\]/.source, 'BODY[HEADER]', (imap) => imap.FetchHeaders(uidSet(2))],
  ].map(([member, trigger, section, call]) => [`${member}, NIL items`, trigger, Object.fromEntries(
    ['RFC822.SIZE', 'INTERNALDATE'].map((item) => [`${item} NIL beside a literal`, {
      answer: `* 2 FETCH (UID 2 FLAGS () ${item} NIL ${section} {14}\r\nSubject: x\r\n\r\n)\r\n`,
      said: [/A FETCH item of the IMAP response has a value that the grammar does not allow for it/,
        new RegExp(`item: ${item.replace('.', '\\.')} NIL`), new RegExp(`${section.replace(/[[\]]/g, '\\$&')} \\{14\\}`)],
      unsaid: /more than it announced|\{0\}/,
    }])), call]),
  // A numbered response whose number is no number, on every member that fetches and every one that reads a
  // count: the answer of three messages whose second is cut off from its number closes the connection, where
  // a reader that passed the line over would give two messages.
  ...[
    ['FetchSingle', (imap) => imap.FetchSingle(2, true)],
    ['FetchSingleBd', (imap) => imap.FetchSingleBd(2, true, new quorvan.BinData())],
    ['FetchSingleAsMime', (imap) => imap.FetchSingleAsMime(2, true)],
    ['FetchSingleAsMimeSb', (imap) => imap.FetchSingleAsMimeSb(2, true, new quorvan.StringBuilder())],
    ['FetchSingleHeader', (imap) => imap.FetchSingleHeader(2, true)],
    ['FetchSingleHeaderAsMime', (imap) => imap.FetchSingleHeaderAsMime(2, true)],
    ['FetchFlags', (imap) => imap.FetchFlags(2, true)],
    ['RefetchMailFlags', (imap) => {
      const email = new quorvan.Email();
      email.SetFromMimeText('qvx-imap-uid: 2\r\nqvx-imap-isUid: YES\r\nSubject: x\r\n\r\nx\r\n');
      return imap.RefetchMailFlags(email);
    }],
    ['FetchBundle', (imap) => imap.FetchBundle(uidSet(1, 2, 3))],
    ['FetchBundleAsMime', (imap) => imap.FetchBundleAsMime(uidSet(1, 2, 3))],
    ['FetchHeaders', (imap) => imap.FetchHeaders(uidSet(1, 2, 3))],
    ['FetchHeaders of sequence numbers', (imap) => {
      const set = new quorvan.MessageSet();
      [1, 2, 3].forEach((n) => set.InsertId(n));
      return imap.FetchHeaders(set);
    }],
    ['FetchSequence', (imap) => imap.FetchSequence(1, 3)],
    ['FetchSequenceAsMime', (imap) => imap.FetchSequenceAsMime(1, 3)],
    ['FetchSequenceHeaders', (imap) => imap.FetchSequenceHeaders(1, 3)],
    ['FetchChunk', (imap) => imap.FetchChunk(1, 3, new quorvan.MessageSet(), new quorvan.MessageSet())],
    ['FetchAttachment', (imap) => imap.FetchAttachment(attached(), 0, tempFolder().path('a.bin'))],
    ['FetchAttachmentBd', (imap) => imap.FetchAttachmentBd(attached(), 0, new quorvan.BinData())],
    ['FetchAttachmentBytes', (imap) => imap.FetchAttachmentBytes(attached(), 0)],
    ['FetchAttachmentSb', (imap) => imap.FetchAttachmentSb(attached(), 0, 'utf-8', new quorvan.StringBuilder())],
    ['FetchAttachmentString', (imap) => imap.FetchAttachmentString(attached(), 0, 'utf-8')],
  ].map(([member, call]) => [`${member}, message numbers`, / FETCH /.source, Object.fromEntries(
    ['x', '-1', '+1', '1x'].map((number) => [`a message number of ${number}`, [1, 2, 3].map((n) =>
      `* ${n === 2 ? number : n} FETCH (UID ${n} FLAGS () INTERNALDATE "01-Jan-2026 00:00:00 +0000" RFC822.SIZE 18 ` +
      `BODY[] {18}\r\n${mime18} BODY[HEADER] {12}\r\nSubject: x\r\n BODY[2] {3}\r\nabc)\r\n`).join('')])), call]),
  ...[
    ['Expunge', / EXPUNGE$/.source, (imap) => imap.Expunge()],
    ['Noop', / NOOP$/.source, (imap) => imap.Noop()],
    ['SelectMailbox', / SELECT "Other"/.source, (imap) => imap.SelectMailbox('Other')],
  ].map(([member, trigger, call]) => [`${member}, the numbers of counts`, trigger, Object.fromEntries(
    ['EXPUNGE', 'EXISTS', 'RECENT'].flatMap((word) => ['x', '-1', '+1', '1x'].map((number) =>
      [`an ${word} of ${number}`, `* 1 EXPUNGE\r\n* ${number} ${word}\r\n* 2 EXISTS\r\n`]))), call]),
];

test('an answer that does not parse closes the connection on every path, however it is cut, and nothing after it is read; one that does is read', async () => {
  const rows = [];
  for (const [path, trigger, shapes, call, skip] of paths) {
    for (const [shape, given] of Object.entries(shapes)) {
      const { answer, holds, fails, said, unsaid } = typeof given === 'string' ? { answer: given } : given;
      const parts = path === 'IdleCheck' ? [answer] : [answer, done];
      // Whole, then cut in the middle of the response and after each line end.
      rows.push({ path, shape, call, trigger, skip, parts, holds, fails, said, unsaid });
      const cut = Math.floor(answer.indexOf('\r\n', 12) / 2);
      const pieces = [answer.slice(0, cut), ...answer.slice(cut).split(/(?<=\r\n)/), ...parts.slice(1)];
      rows.push({ path, shape: `${shape}, in ${pieces.length} writes`, call, trigger, skip, parts: pieces, holds, fails, said, unsaid });
    }
  }
  // Every row is tried, in plain text and over TLS, and those that went wrong are named together.
  const wrong = [];
  for (const secure of [false, true]) {
    const peer = await forgingServer(rows.map(({ trigger, skip, parts }) => ({ trigger, skip, parts })), secure);
    try {
      for (const [i, { path, shape: plainShape, call, holds, fails, said, unsaid }] of rows.entries()) {
        const shape = secure ? `${plainShape}, over TLS` : plainShape;
        const imap = Object.assign(new quorvan.Imap(), { Port: peer.port, Ssl: secure, RequireSslCertVerify: false, AutoFix: false, ReadTimeout: 20 });
        succeeds(imap, imap.Connect('127.0.0.1'));
        succeeds(imap, imap.Login(`row${i}`, 'p'));
        succeeds(imap, imap.SelectMailbox('INBOX'));
        // A task form gives its task and what it shows; its outcome is the task's.
        const outcome = await call(imap);
        const { task } = outcome ?? {};
        const result = task ? outcome.shown : outcome;
        const success = task ? task.TaskSuccess : imap.LastMethodSuccess;
        const log = task ? task.ResultErrorText : imap.LastErrorText;
        if (holds !== undefined) {
          const shown = shownResult(result);
          if (!success || !imap.IsConnected() || shown !== holds)
            wrong.push(`${path}, ${shape}: ${JSON.stringify({ success, connected: imap.IsConnected(), shown: shown.slice(0, 80) })}`);
          continue;
        }
        if (fails !== undefined) {
          const shown = shownResult(result);
          if (success || !/as NIL/.test(log) || !imap.IsConnected() || shown !== fails)
            wrong.push(`${path}, ${shape}: ${JSON.stringify({ success, connected: imap.IsConnected(), shown: shown.slice(0, 80) })}`);
          continue;
        }
        // A row that says why it fails is logged so, and nothing else.
        const failed = !success && /does not hold to the grammar|out of step/.test(log) &&
          (said ?? []).every((why) => why.test(log)) && !unsaid?.test(log);
        const closed = !imap.IsConnected();
        // Nothing forged is in what the call returned.
        const empty = !/FORGED/.test(shownResult(result));
        // The forged answer that comes after the next command is never read.
        const later = imap.FetchSingleAsMime(1, true);
        if (!failed || !closed || !empty || later !== null) {
          wrong.push(`${path}, ${shape}: ${JSON.stringify({ success: imap.LastMethodSuccess, closed, later })}`);
        }
      }
    } finally {
      await peer.stop();
    }
  }
  assert.deepEqual(wrong, [], `${wrong.length} of ${2 * rows.length} rows`);
});

test('the answers of a real server hold on the same paths', async () => {
  const server = await startDovecot();
  try {
    const imap = Object.assign(new quorvan.Imap(), { Port: server.port });
    succeeds(imap, imap.Connect('127.0.0.1'));
    succeeds(imap, imap.Login('anna', users.anna));
    succeeds(imap, imap.CreateMailbox('Shapes'));
    // Quotes, parentheses and braces in the header, a keyword and an 8-bit subject, which Dovecot sends as a
    // literal inside the envelope.
    const messages = [
      'Subject: "open (paren {5}\r\n\r\n"quoted ( body\r\n',
      'Subject: gr\u00fc\u00dfe\r\nIn-Reply-To: <1@x>\r\n\r\nsecond\r\n',
    ];
    for (const mime of messages) succeeds(imap, imap.AppendMimeWithFlags('Shapes', mime, true, true, false, false));
    succeeds(imap, imap.SelectMailbox('Shapes'));
    const all = succeeds(imap, imap.Search('ALL', true));
    assert.equal(all.Count, 2);
    succeeds(imap, imap.SetFlag(all.GetId(0), true, '$Label', 1));
    const bd = new quorvan.BinData();
    succeeds(imap, imap.FetchSingleBd(all.GetId(0), true, bd));
    assert.equal(bd.GetString('utf-8'), messages[0]);
    assert.equal(succeeds(imap, imap.FetchSingleAsMime(all.GetId(1), true)), messages[1]);
    assert.equal(succeeds(imap, imap.FetchBundle(all)).MessageCount, 2);
    assert.equal(succeeds(imap, imap.FetchHeaders(all)).MessageCount, 2);
    const flags = succeeds(imap, imap.FetchFlags(all.GetId(0), true)).split(' ');
    for (const flag of ['\\Seen', '\\Flagged', '$Label']) assert.ok(flags.includes(flag), `${flag} is not in ${flags}`);
    assert.match(succeeds(imap, imap.GetMailboxStatus('Shapes')), /messages="2"/);
    assert.equal(succeeds(imap, imap.Sort('SUBJECT', 'UTF-8', 'ALL', true)).Count, 2);
    assert.match(succeeds(imap, imap.ThreadCmd('REFERENCES', 'UTF-8', 'ALL', true)).Emit(), /^\{"threads":\[\[\d+/);
    assert.match(succeeds(imap, imap.Capability()), /^\* CAPABILITY IMAP4rev1 .*\r\n$/);
    const list = succeeds(imap, imap.ListMailboxes('', '*'));
    assert.ok(list.GetMailboxIndex('Shapes') >= 0);
    succeeds(imap, imap.IdleStart());
    const other = Object.assign(new quorvan.Imap(), { Port: server.port });
    succeeds(other, other.Connect('127.0.0.1'));
    succeeds(other, other.Login('anna', users.anna));
    succeeds(other, other.SelectMailbox('Shapes'));
    succeeds(other, other.SetFlag(all.GetId(1), true, 'Draft', 1));
    let pushed = '';
    for (let check = 0; check < 20 && !pushed.includes("<flags"); check++) pushed += succeeds(imap, imap.IdleCheck(30000));
    assert.match(pushed, /<flag>\\Draft<\/flag>/);
    succeeds(imap, imap.IdleDone());
    assert.ok(imap.IsConnected());
    succeeds(imap, imap.CloseMailbox('Shapes'));
    succeeds(imap, imap.DeleteMailbox('Shapes'));

    // A thread that branches at each of 1,100 levels, which Dovecot sends nested about a thousand deep.
    succeeds(imap, imap.CreateMailbox('Branches'));
    const reply = (id, parent, k) => `From: a@x.test\r\nSubject: t\r\nDate: Mon, 1 Jan 2024 ${String(Math.floor(k / 3600)).padStart(2, '0')}:` +
      `${String(Math.floor(k / 60) % 60).padStart(2, '0')}:${String(k % 60).padStart(2, '0')} +0000\r\nMessage-ID: <${id}@x>\r\n` +
      `${parent ? `In-Reply-To: <${parent}@x>\r\nReferences: <${parent}@x>\r\n` : ''}\r\nx\r\n`;
    succeeds(imap, imap.AppendMime('Branches', reply('a0', null, 0)));
    for (let k = 1; k <= 1100; k++) {
      succeeds(imap, imap.AppendMime('Branches', reply(`a${k}`, `a${k - 1}`, 2 * k)));
      succeeds(imap, imap.AppendMime('Branches', reply(`b${k}`, `a${k - 1}`, 2 * k + 1)));
    }
    succeeds(imap, imap.SelectMailbox('Branches'));
    const threads = succeeds(imap, imap.ThreadCmd('REFERENCES', 'UTF-8', 'ALL', true)).Emit();
    let depth = 0;
    let deepest = 0;
    for (const c of threads) depth += c === '[' ? 1 : c === ']' ? -1 : 0, deepest = Math.max(deepest, depth);
    assert.ok(deepest > 1000 && imap.IsConnected(), `nested ${deepest} deep`);
    assert.equal(threads.match(/\d+/g).length, 2201);
    succeeds(imap, imap.CloseMailbox('Branches'));

    // Messages that are no replies, which Dovecot threads as "(1)(2)(3)": both mailboxes read as imaplib
    // reads them, in plain text and over TLS.
    succeeds(imap, imap.CreateMailbox('Singles'));
    for (let k = 0; k < 40; k++) succeeds(imap, imap.AppendMime('Singles', reply(`s${k}`, null, 40 - k).replace('Subject: t', `Subject: s${k}`)));
    const secure = Object.assign(new quorvan.Imap(), { Port: server.imapsPort, Ssl: true, RequireSslCertVerify: false });
    succeeds(secure, secure.Connect('127.0.0.1'));
    succeeds(secure, secure.Login('anna', users.anna));
    const threadJson = (text) => `{"threads":[${text.trim().replace(/\)\(/g, '),(').replace(/ \(/g, ',(').replaceAll(' ', ',')
      .replaceAll('(', '[').replaceAll(')', ']')}]}`;
    const ids = (set) => Array.from({ length: set.Count }, (_, i) => set.GetId(i)).join(' ');
    for (const box of ['Branches', 'Singles']) {
      const seen = python(`import imaplib
m = imaplib.IMAP4('127.0.0.1', data['port'])
m.login(data['user'], data['password'])
m.select(data['box'])
said = lambda kind, *args: b' '.join(x for x in m.uid(kind, *args)[1] if x).decode()
print(json.dumps({'search': said('SEARCH', 'ALL'), 'sort': said('SORT', '(REVERSE DATE)', 'UTF-8', 'ALL'),
                  'thread': said('THREAD', 'REFERENCES', 'UTF-8', 'ALL')}))`, { port: server.port, user: 'anna', password: users.anna, box });
      if (box === 'Singles') assert.match(seen.thread, /^(\(\d+\)){40}$/);
      for (const client of [imap, secure]) {
        succeeds(client, client.SelectMailbox(box));
        assert.equal(ids(succeeds(client, client.Search('ALL', true))), seen.search, box);
        assert.equal(ids(succeeds(client, client.Sort('REVERSE DATE', 'UTF-8', 'ALL', true))), seen.sort, box);
        assert.equal(succeeds(client, client.ThreadCmd('REFERENCES', 'UTF-8', 'ALL', true)).Emit(), threadJson(seen.thread), box);
        succeeds(client, client.CloseMailbox(box));
      }
    }
    secure.Disconnect();
    succeeds(imap, imap.DeleteMailbox('Singles'));
    succeeds(imap, imap.DeleteMailbox('Branches'));
  } finally {
    await server.stop();
  }
});

// Each thread of a THREAD answer is read when it is first looked into. Every way of looking into the result
// reads as the same JSON loaded by JsonObject.Load: Dovecot's REFERENCES and ORDEREDSUBJECT threads of
// messages that are no replies, a chain of replies and a branching thread, each operation on a fresh result.
test('the threads of a real server read through every kind of member as the same JSON loaded', async () => {
  const server = await startDovecot();
  try {
    const imap = Object.assign(new quorvan.Imap(), { Port: server.port });
    succeeds(imap, imap.Connect('127.0.0.1'));
    succeeds(imap, imap.Login('anna', users.anna));
    succeeds(imap, imap.CreateMailbox('Threads'));
    const message = (k, subject, parent) => `From: a@x.test\r\nSubject: ${subject}\r\nDate: Mon, 1 Jan 2024 10:00:${String(k).padStart(2, '0')} +0000\r\n` +
      `Message-ID: <m${k}@x>\r\n${parent === undefined ? '' : `In-Reply-To: <m${parent}@x>\r\nReferences: <m${parent}@x>\r\n`}\r\nx\r\n`;
    // 0 alone; 1 with the chain 2, 3; 4 with the branches 5 and 6, and 7 under 6; 8 alone under a subject of 1.
    const messages = [['alone'], ['chain'], ['Re: chain', 1], ['Re: chain', 2], ['branch'], ['Re: branch', 4],
      ['Re: branch', 4], ['Re: branch', 6], ['Re: chain']];
    messages.forEach(([subject, parent], k) => succeeds(imap, imap.AppendMime('Threads', message(k, subject, parent))));
    succeeds(imap, imap.SelectMailbox('Threads'));
    // What each operation gives, then the document as it leaves it.
    const operations = {
      'Emit': (json) => json.Emit(),
      'Emit, indented': (json) => Object.assign(json, { EmitCompact: false }).Emit(),
      'EmitSb': (json) => { const sb = new quorvan.StringBuilder(); json.EmitSb(sb); return sb.GetAsString(); },
      'EmitWithSubs': (json) => json.EmitWithSubs(new quorvan.Hashtable(), false),
      'SizeOfArray': (json) => [json.SizeOfArray('threads'), json.SizeOfArray('threads[1]'), json.SizeOfArray('threads[2][1]')],
      'IntOf and JsonTypeOf': (json) => [json.IntOf('threads[1][0]'), json.IntOf('threads[2][1][0]'), json.JsonTypeOf('threads[1]'), json.JsonTypeOf('threads[1][0]')],
      'StringOf a thread': (json) => json.StringOf('threads[2]'),
      'ArrayOf and ArrayAt': (json) => { const all = json.ArrayOf('threads'); return [all.Size, all.ArrayAt(2).Emit(), all.TypeAt(0), all.IntAt(0)]; },
      'UpdateInt inside a thread': (json) => json.UpdateInt('threads[2][1][0]', 99),
      'UpdateNewArray in place of a thread': (json) => !!json.UpdateNewArray('threads[0]'),
      'AppendInt to a thread': (json) => { const thread = json.ArrayOf('threads').ArrayAt(1); return thread.AddIntAt(-1, 42); },
      'DeleteAt of a thread': (json) => json.ArrayOf('threads').DeleteAt(1),
      'Swap of threads': (json) => json.ArrayOf('threads').Swap(0, 2),
      'Clone': (json) => json.Clone().Emit(),
      'FindObjectWithMember': (json) => json.FindObjectWithMember('none'),
      'Delete of the threads': (json) => json.Delete('threads'),
      'Rename': (json) => json.Rename('threads', 'all'),
      'AppendObjectCopy': (json) => { const other = new quorvan.JsonObject(); return [other.AppendObjectCopy('t', json), other.Emit()]; },
      'Load over it': (json) => json.Load('{"a":[1]}'),
    };
    for (const algorithm of ['REFERENCES', 'ORDEREDSUBJECT']) {
      const text = succeeds(imap, imap.ThreadCmd(algorithm, 'UTF-8', 'ALL', true)).Emit();
      // Both give the message alone first, then threads of more than one message.
      assert.match(text, /^\{"threads":\[\[\d+\],\[\d+,/, algorithm);
      const shown = (value) => (value && typeof value === 'object' && 'Emit' in value ? value.Emit() : value);
      for (const [name, operation] of Object.entries(operations)) {
        const loaded = new quorvan.JsonObject();
        succeeds(loaded, loaded.Load(text));
        const threads = succeeds(imap, imap.ThreadCmd(algorithm, 'UTF-8', 'ALL', true));
        assert.deepEqual([shown(operation(threads)), threads.Emit()], [shown(operation(loaded)), loaded.Emit()], `${algorithm}, ${name}`);
      }
    }
    succeeds(imap, imap.CloseMailbox('Threads'));
    succeeds(imap, imap.DeleteMailbox('Threads'));
  } finally {
    await server.stop();
  }
});

// A thread goes back to its text only as it was read: one changed through a view, through a view of a group
// inside it or by path, and one that a view still holds, keep their changes across the rounds that make the
// unchanged ones text again. Every read and the JSON at the end are those of the same text loaded.
test('threads read one after another keep every change made through views and paths', async () => {
  let answer = '';
  for (let n = 1; n < 9000; n += 3) answer += n % 2 ? `(${n})(${n + 1})(${n + 2})` : `(${n} (${n + 1} (${n + 2})))`;
  const peer = await forgingServer([{ trigger: / UID THREAD /.source, parts: [`* THREAD ${answer}\r\n`, done] }]);
  try {
    const { same, reads } = JSON.parse(inFreshNode((quorvan, { port }) => {
      const imap = Object.assign(new quorvan.Imap(), { Port: port, AutoFix: false });
      imap.Connect('127.0.0.1');
      imap.Login('row0', 'p');
      imap.SelectMailbox('INBOX');
      const threads = imap.ThreadCmd('REFERENCES', 'UTF-8', 'ALL', true);
      const loaded = new quorvan.JsonObject();
      loaded.Load(threads.Emit());
      const seen = [threads, loaded].map((json) => {
        const all = json.ArrayOf('threads');
        const held = all.ArrayAt(5);
        const reads = [];
        for (let round = 0; round < 3; round++) {
          for (let i = 0; i < all.Size; i++) {
            const one = all.ArrayAt(i);
            if ((i + round) % 97 === 0) one.AddIntAt(-1, 1000 + i);
            if ((i + round) % 89 === 0 && one.TypeAt(1) === 4) one.ArrayAt(1).SetIntAt(0, 2000 + i);
            json.I = i;
            if ((i + round) % 83 === 0) json.UpdateInt('threads[i][0]', 3000 + i);
            reads.push(one.Size, one.IntAt(0), json.SizeOfArray('threads[i]'), json.StringOf('threads[i]'));
          }
          global.gc();
          held.AddIntAt(-1, round);
        }
        return { reads, emitted: json.Emit() };
      });
      console.log(JSON.stringify({ same: seen[0].emitted === seen[1].emitted, reads: seen[0].reads.every((read, k) => read === seen[1].reads[k]) }));
    }, { port: peer.port }, { flags: ['--expose-gc'] }));
    assert.deepEqual({ same, reads }, { same: true, reads: true });
  } finally {
    await peer.stop();
  }
});

// A copy of a THREAD answer keeps as text what the answer keeps so, short threads in the value itself, and
// reads a thread when it is looked into as the original does: the copies and the original, edited through
// views and paths after the copy, read as the same text loaded and copied. One thread is of more than 1 KB.
test('copies of a THREAD answer read and change as copies of the same JSON loaded', async () => {
  let answer = `(${Array.from({ length: 300 }, (_, k) => 20000 + k).join(' ')})`;
  for (let n = 1; n < 3000; n += 3) answer += n % 2 ? `(${n})(${n + 1})(${n + 2})` : `(${n} (${n + 1} (${n + 2})))`;
  const peer = await forgingServer([{ trigger: / UID THREAD /.source, parts: [`* THREAD ${answer}\r\n`, done] }]);
  try {
    const rows = JSON.parse(inFreshNode((quorvan, { port }) => {
      // The server answers one THREAD a session.
      const threadsAnswered = () => {
        const imap = Object.assign(new quorvan.Imap(), { Port: port, AutoFix: false });
        imap.Connect('127.0.0.1');
        imap.Login('row0', 'p');
        imap.SelectMailbox('INBOX');
        return imap.ThreadCmd('REFERENCES', 'UTF-8', 'ALL', true);
      };
      const copies = {
        Clone: (json) => json.Clone(),
        AppendArrayItems: (json) => { const array = new quorvan.JsonArray(); array.AppendArrayItems(json.ArrayOf('threads')); return array; },
        AppendArrayCopy: (json) => { const object = new quorvan.JsonObject(); object.AppendArrayCopy('threads', json.ArrayOf('threads')); return object; },
        AddArrayCopyAt: (json) => { const object = new quorvan.JsonObject(); object.AddArrayCopyAt(0, 'threads', json.ArrayOf('threads')); return object; },
        AppendObjectCopy: (json) => { const object = new quorvan.JsonObject(); object.AppendObjectCopy('all', json); return object.ObjectOf('all'); },
      };
      // The threads of a copy, which is the array itself for AppendArrayItems.
      const threadsOf = (copy) => ('ArrayOf' in copy ? copy.ArrayOf('threads') : copy);
      const rows = [];
      for (const [name, copyOf] of Object.entries(copies)) {
        const seen = [threadsAnswered(), null].map((json) => {
          if (!json) {
            json = new quorvan.JsonObject();
            json.Load(threadsAnswered().Emit());
          }
          const copy = copyOf(json);
          const reads = [];
          for (const [k, target] of [json, copy].entries()) {
            const all = threadsOf(target);
            for (let i = 0; i < all.Size; i += 7) {
              const one = all.ArrayAt(i);
              if (i % 21 === 0) one.AddIntAt(-1, 1000 + i + k);
              if (one.TypeAt(1) === 4) one.ArrayAt(1).SetIntAt(0, 2000 + i + k);
              reads.push(one.Size, one.IntAt(0), all.StringAt(i + 1));
            }
            if ('UpdateInt' in target && 'SizeOfArray' in target) {
              target.UpdateInt('threads[3][0]', 7 + k);
              reads.push(target.SizeOfArray('threads[0]'), target.IntOf('threads[5][1][0]'), target.StringOf('threads[4]'));
            }
          }
          const indented = (view) => Object.assign(view, { EmitCompact: false }).Emit();
          return { reads, texts: [json.Emit(), copy.Emit(), indented(copy), indented(json)] };
        });
        rows.push({ name, reads: seen[0].reads.every((read, k) => read === seen[1].reads[k]) && seen[0].reads.length === seen[1].reads.length,
          texts: seen[0].texts.every((text, k) => text === seen[1].texts[k]) });
      }
      console.log(JSON.stringify(rows));
    }, { port: peer.port }));
    assert.deepEqual(rows.filter(({ reads, texts }) => !reads || !texts), []);
    assert.equal(rows.length, 5);
  } finally {
    await peer.stop();
  }
});

// A message of `parts` text parts under multipart/mixed, as a mail client writes one.
function manyParts(parts) {
  const lines = [`Subject: ${parts} parts`, 'MIME-Version: 1.0', 'Content-Type: multipart/mixed; boundary="b"', ''];
  for (let n = 1; n <= parts; n++) lines.push('--b', 'Content-Type: text/plain', '', `part ${n}`);
  lines.push('--b--', '');
  return lines.join('\r\n');
}

// A message of multiparts nested `depth` deep, each holding the next and an attachment.
function nested(depth) {
  let body = 'Content-Type: text/plain\r\n\r\ninnermost\r\n';
  for (let level = depth; level >= 1; level--) {
    body = [`Content-Type: multipart/mixed; boundary="n${level}"`, '', `--n${level}`, body,
      `--n${level}`, 'Content-Type: application/octet-stream', `Content-Disposition: attachment; filename="l${level}.bin"`,
      '', 'level', `--n${level}--`, ''].join('\r\n');
  }
  return `Subject: nested ${depth}\r\nMIME-Version: 1.0\r\n${body}`;
}

// A message of messages enclosed `depth` deep, each a multipart/mixed of a text, an attachment and the next.
function enclosed(depth) {
  let message = 'Subject: innermost\r\nContent-Type: text/plain\r\n\r\nx\r\n';
  for (let level = depth; level >= 1; level--) {
    message = [level === 1 ? `Subject: enclosed ${depth}\r\nMIME-Version: 1.0` : `Subject: level ${level}`,
      `Content-Type: multipart/mixed; boundary="m${level}"`, '', `--m${level}`, 'Content-Type: text/plain', '',
      'hello', `--m${level}`, 'Content-Type: application/octet-stream',
      `Content-Disposition: attachment; filename="m${level}.bin"`, '', 'level', `--m${level}`,
      'Content-Type: message/rfc822', '', message, `--m${level}--`, ''].join('\r\n');
  }
  return message;
}

// A message of a text part and `count` attachments under multipart/mixed.
function manyAttachments(count) {
  const lines = [`Subject: ${count} attachments`, 'MIME-Version: 1.0', 'Content-Type: multipart/mixed; boundary="b"', ''];
  lines.push('--b', 'Content-Type: text/plain', '', 'body');
  for (let n = 1; n <= count; n++) {
    lines.push('--b', `Content-Type: application/octet-stream; name="a${n}.bin"`,
      `Content-Disposition: attachment; filename="a${n}.bin"`, 'Content-Transfer-Encoding: base64', '',
      Buffer.from(`attachment ${n}`).toString('base64'));
  }
  lines.push('--b--', '');
  return lines.join('\r\n');
}

test("a real server's structures of thousands of parts are read by every fetch member", async () => {
  const server = await startDovecot();
  try {
    const imap = Object.assign(new quorvan.Imap(), { Port: server.port });
    succeeds(imap, imap.Connect('127.0.0.1'));
    succeeds(imap, imap.Login('anna', users.anna));
    succeeds(imap, imap.CreateMailbox('Parts'));
    const sizes = [1000, 5000, 9990];
    const messages = sizes.map(manyParts);
    for (const mime of messages) succeeds(imap, imap.AppendMime('Parts', mime));
    succeeds(imap, imap.SelectMailbox('Parts'));
    const all = succeeds(imap, imap.Search('ALL', true));
    assert.equal(all.Count, 3);
    const subjects = (bundle) => bundle && Array.from({ length: bundle.MessageCount }, (_, i) => bundle.GetEmail(i).Subject);
    const expected = sizes.map((n) => `${n} parts`);
    for (const autoDownload of [true, false]) {
      imap.AutoDownloadAttachments = autoDownload;
      const wrong = [];
      const check = (member, got, want) => {
        if (!imap.LastMethodSuccess || JSON.stringify(got) !== JSON.stringify(want) || !imap.IsConnected())
          wrong.push(`${member}: ${JSON.stringify({ success: imap.LastMethodSuccess, got: String(got).slice(0, 80) })}`);
      };
      for (const [i, uid] of Array.from({ length: 3 }, (_, i) => [i, all.GetId(i)])) {
        check('FetchSingle', imap.FetchSingle(uid, true)?.Subject, expected[i]);
        check('FetchSingleAsMime', imap.FetchSingleAsMime(uid, true), messages[i]);
        const bd = new quorvan.BinData();
        imap.FetchSingleBd(uid, true, bd);
        check('FetchSingleBd', bd.GetString('utf-8'), messages[i]);
        check('FetchSingleHeader', imap.FetchSingleHeader(uid, true)?.Subject, expected[i]);
        check('FetchSingleHeaderAsMime', /^Subject: (.*)\r\n/.exec(imap.FetchSingleHeaderAsMime(uid, true))?.[1], expected[i]);
      }
      check('FetchHeaders', subjects(imap.FetchHeaders(all)), expected);
      check('FetchSequenceHeaders', subjects(imap.FetchSequenceHeaders(1, 3)), expected);
      check('FetchBundle', subjects(imap.FetchBundle(all)), expected);
      check('FetchBundleAsMime', Array.from({ length: 3 }, (_, i) => imap.FetchBundleAsMime(all)?.GetString(i)), messages);
      check('FetchSequence', subjects(imap.FetchSequence(1, 3)), expected);
      const sequence = imap.FetchSequenceAsMime(1, 3);
      check('FetchSequenceAsMime', Array.from({ length: 3 }, (_, i) => sequence?.GetString(i)), messages);
      const failed = new quorvan.MessageSet();
      const chunk = imap.FetchChunk(1, 3, failed, new quorvan.MessageSet());
      check('FetchChunk', [subjects(chunk), failed.Count], [expected, 0]);
      assert.deepEqual(wrong, [], `AutoDownloadAttachments ${autoDownload}`);
    }
    succeeds(imap, imap.CloseMailbox('Parts'));
    succeeds(imap, imap.DeleteMailbox('Parts'));

    // With AutoDownloadAttachments off, every attachment of a message of thousands is listed, and the last one
    // is fetched.
    succeeds(imap, imap.CreateMailbox('Attached'));
    const counts = [600, 4998];
    for (const n of counts) succeeds(imap, imap.AppendMime('Attached', manyAttachments(n)));
    succeeds(imap, imap.SelectMailbox('Attached'));
    imap.AutoDownloadAttachments = false;
    const wrong = [];
    for (const [i, n] of counts.entries()) {
      const uid = i + 1;
      const set = Object.assign(new quorvan.MessageSet(), { HasUids: false });
      set.InsertId(uid);
      for (const [member, email] of [
        ['FetchSingle', imap.FetchSingle(uid, false)],
        ['FetchSingleHeader', imap.FetchSingleHeader(uid, false)],
        ['FetchHeaders', imap.FetchHeaders(set)?.GetEmail(0)],
      ]) {
        const listed = email ? imap.GetMailNumAttach(email) : null;
        const last = email && imap.FetchAttachmentBytes(email, n - 1);
        const name = email && imap.GetMailAttachFilename(email, n - 1);
        if (listed !== n || String(last) !== `attachment ${n}` || name !== `a${n}.bin`)
          wrong.push(`${member} of ${n}: ${JSON.stringify({ listed, last: String(last), name })}`);
        // Every attachment's name and size, read one after another, each in a time that does not grow with
        // their count.
        const misread = [];
        for (let k = 0; email && k < n; k++) {
          const size = Buffer.from(`attachment ${k + 1}`).toString('base64').length;
          if (imap.GetMailAttachFilename(email, k) !== `a${k + 1}.bin` || imap.GetMailAttachSize(email, k) !== size) misread.push(k);
        }
        if (misread.length > 0) wrong.push(`${member} of ${n}: attachments ${misread.slice(0, 5)} misread`);
      }
    }
    assert.deepEqual(wrong, []);
    succeeds(imap, imap.CloseMailbox('Attached'));
    succeeds(imap, imap.DeleteMailbox('Attached'));

    // The structure is read as deep as the MIME loader reads a message, 64 levels, with every attachment; past
    // it, each fetch that takes the structure fails, the session kept, as the whole message fails to load.
    succeeds(imap, imap.CreateMailbox('Deep'));
    const depths = [41, 45, 63, 64, 65, 90, 99];
    for (const depth of depths) succeeds(imap, imap.AppendMime('Deep', nested(depth)));
    succeeds(imap, imap.SelectMailbox('Deep'));
    const deepRows = [];
    for (const [i, depth] of depths.entries()) {
      const set = Object.assign(new quorvan.MessageSet(), { HasUids: false });
      set.InsertId(i + 1);
      const read = depth <= 64;
      const described = (email) => [email?.Subject, email ? imap.GetMailNumAttach(email) : null];
      const got = {
        FetchSingleHeader: [...described(imap.FetchSingleHeader(i + 1, false)), imap.LastMethodSuccess, imap.IsConnected()],
        FetchHeaders: [...described(imap.FetchHeaders(set)?.GetEmail(0)), imap.LastMethodSuccess, imap.IsConnected()],
        FetchSequenceHeaders: [...described(imap.FetchSequenceHeaders(i + 1, 1)?.GetEmail(0)), imap.LastMethodSuccess, imap.IsConnected()],
        FetchBundle: [...described(imap.FetchBundle(set)?.GetEmail(0)), imap.LastMethodSuccess, imap.IsConnected()],
        FetchSequence: [...described(imap.FetchSequence(i + 1, 1)?.GetEmail(0)), imap.LastMethodSuccess, imap.IsConnected()],
        FetchChunk: [...described(imap.FetchChunk(i + 1, 1, new quorvan.MessageSet(), new quorvan.MessageSet())?.GetEmail(0)),
          imap.LastMethodSuccess, imap.IsConnected()],
      };
      const want = read ? [`nested ${depth}`, depth, true, true] : [undefined, null, false, true];
      const whole = imap.FetchSingle(i + 1, false);
      got.FetchSingle = [whole?.Subject, whole ? imap.GetMailNumAttach(whole) : null, imap.LastMethodSuccess, imap.IsConnected()];
      for (const [member, row] of Object.entries(got)) {
        if (JSON.stringify(row) !== JSON.stringify(want)) deepRows.push(`${member} at ${depth}: ${JSON.stringify(row)}`);
      }
    }
    assert.deepEqual(deepRows, []);
    succeeds(imap, imap.CloseMailbox('Deep'));
    succeeds(imap, imap.DeleteMailbox('Deep'));

    // Messages enclosed in messages: the structure is read to the depth that an e-mail takes (33 enclosures,
    // counted as the loader counts them) and no deeper, so a header fetch of a message that does not load fails
    // as the whole fetch does, the session kept.
    succeeds(imap, imap.CreateMailbox('Enclosed'));
    const plain = 'Subject: plain\r\n\r\nplain\r\n';
    const levels = [1, 5, 20, 21, 33, 34, 35, 41, 63];
    succeeds(imap, imap.AppendMime('Enclosed', plain));
    for (const depth of levels) succeeds(imap, imap.AppendMime('Enclosed', enclosed(depth)));
    succeeds(imap, imap.SelectMailbox('Enclosed'));
    const inEmail = (depth) => depth <= 33;
    imap.AutoDownloadAttachments = true;
    const deepWrong = [];
    for (const [i, depth] of levels.entries()) {
      const number = i + 2;
      const set = Object.assign(new quorvan.MessageSet(), { HasUids: false });
      set.InsertId(number);
      const loads = inEmail(depth);
      const header = imap.FetchSingleHeader(number, false);
      const headerGot = [header?.Subject, header && imap.GetMailNumAttach(header), imap.LastMethodSuccess,
        loads || /nested deeper/.test(imap.LastErrorText)];
      const bundled = imap.FetchHeaders(set)?.GetEmail(0);
      const bundledGot = [bundled?.Subject, bundled && imap.GetMailNumAttach(bundled), imap.LastMethodSuccess,
        loads || /nested deeper/.test(imap.LastErrorText)];
      const sequenced = imap.FetchSequenceHeaders(number, 1)?.GetEmail(0);
      const sequencedGot = [sequenced?.Subject, sequenced && imap.GetMailNumAttach(sequenced),
        imap.LastMethodSuccess, loads || /nested deeper/.test(imap.LastErrorText)];
      const whole = imap.FetchSingle(number, false);
      const wholeGot = [whole?.Subject, whole && imap.GetMailNumAttach(whole), imap.LastMethodSuccess, imap.IsConnected()];
      const want = loads ? [`enclosed ${depth}`, 1, true, true] : [undefined, undefined, false, true];
      if (JSON.stringify([headerGot, bundledGot, sequencedGot, wholeGot]) !== JSON.stringify([want, want, want, want]))
        deepWrong.push(`depth ${depth}: ${JSON.stringify({ headerGot, bundledGot, sequencedGot, wholeGot })}`);
    }
    assert.deepEqual(deepWrong, []);

    // A bundle that leaves out a message it fetched but could not make into an e-mail hands back the others
    // and fails, naming the message; the bundles of bytes and of headers hold every message.
    const count = levels.length + 1;
    const everyone = Object.assign(new quorvan.MessageSet(), { HasUids: false });
    for (let n = 1; n <= count; n++) everyone.InsertId(n);
    const bundleWrong = [];
    for (const autoDownload of [true, false]) {
      imap.AutoDownloadAttachments = autoDownload;
      // With AutoDownloadAttachments off too, a message that the loader refuses is refused by its structure.
      const unloadable = levels.flatMap((depth, i) => (inEmail(depth) ? [] : [i + 2]));
      const loaded = count - unloadable.length;
      const whole = unloadable.length === 0;
      const failed = new quorvan.MessageSet();
      const bundleRows = [
        ['FetchBundle', () => imap.FetchBundle(everyone)?.MessageCount, loaded, whole],
        ['FetchSequence', () => imap.FetchSequence(1, count)?.MessageCount, loaded, whole],
        ['FetchChunk', () => [imap.FetchChunk(1, count, failed, new quorvan.MessageSet())?.MessageCount,
          Array.from({ length: failed.Count }, (_, i) => failed.GetId(i))], [loaded, unloadable], whole],
        // Without automatic attachments the strings stop at the first message whose structure is refused
        // (the refused ones are the last).
        ['FetchBundleAsMime', () => imap.FetchBundleAsMime(everyone)?.Count, autoDownload ? count : loaded, autoDownload || whole],
        ['FetchSequenceAsMime', () => imap.FetchSequenceAsMime(1, count)?.Count, autoDownload ? count : loaded, autoDownload || whole],
        ['FetchHeaders', () => imap.FetchHeaders(everyone)?.MessageCount, loaded, whole],
        ['FetchSequenceHeaders', () => imap.FetchSequenceHeaders(1, count)?.MessageCount, loaded, whole],
      ];
      for (const [member, call, want, success] of bundleRows) {
        const got = call();
        const log = imap.LastErrorText;
        const named = success ||
          unloadable.every((n) => new RegExp(`Message (UID )?${n} (came|has a structure nested deeper)`).test(log));
        if (JSON.stringify(got) !== JSON.stringify(want) || imap.LastMethodSuccess !== success || !named ||
          !imap.IsConnected())
          bundleWrong.push(
            `${member} ${autoDownload}: ${JSON.stringify({ got, success: imap.LastMethodSuccess, named })}`);
      }
    }
    assert.deepEqual(bundleWrong, []);
    succeeds(imap, imap.CloseMailbox('Enclosed'));
    succeeds(imap, imap.DeleteMailbox('Enclosed'));
  } finally {
    await server.stop();
  }
});

// A fetch of a range or of sequence numbers asks for messages that exist: an answer short of one, though the
// server says OK, is handed back with LastMethodSuccess false, and so is a bundle of which the server refuses a
// message. A UID that the server passes over while it says OK names a message that is gone: the bundle is not
// short of it. A row's reply is its parts, or one response followed by the completion; the last item of a row
// that succeeds is true.
test('a fetch whose answer leaves out a message it asked for fails, with what came', async () => {
  const header = '* 1 FETCH (UID 1 FLAGS () RFC822.SIZE 5 BODY[HEADER] {10}\r\nSubject: a)\r\n';
  const header2 = '* 2 FETCH (UID 2 FLAGS () RFC822.SIZE 5 BODY[HEADER] {10}\r\nSubject: b)\r\n';
  const noHeader = (n) => `* ${n} FETCH (UID ${n} FLAGS () RFC822.SIZE 5 BODYSTRUCTURE ("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1))\r\n`;
  const update = (n) => `* ${n} FETCH (UID ${n} FLAGS (\\Seen))\r\n`;
  const flagged = (n) => `* ${n} FETCH (UID ${n} MODSEQ (3) FLAGS (\\Flagged \\Seen))\r\n`;
  const structure = (n) => `* ${n} FETCH (UID ${n} BODYSTRUCTURE ("TEXT" "PLAIN" ("CHARSET" "us-ascii") NIL NIL "7BIT" 1 1 NIL NIL NIL NIL))\r\n`;
  const whole = '* 1 FETCH (UID 1 FLAGS () INTERNALDATE "01-Jan-2026 00:00:00 +0000" BODY[] {14}\r\nSubject: a\r\n\r\n)\r\n';
  const sequenceSet = (...numbers) => {
    const set = Object.assign(new quorvan.MessageSet(), { HasUids: false });
    for (const n of numbers) set.InsertId(n);
    return set;
  };
  const bundles = [
    ['FetchBundle', (imap, set) => imap.FetchBundle(set)?.MessageCount],
    ['FetchBundleAsMime', (imap, set) => imap.FetchBundleAsMime(set)?.Count],
  ];
  const rows = [
    ...bundles.flatMap(([member, call]) => [
      [`${member} by sequence numbers`, / FETCH 1 \(UID FLAGS/.source, whole, (imap) => call(imap, sequenceSet(1, 2)), '1'],
      [`${member} by sequence numbers, a NO`, /^\S+ FETCH 2 \(UID FLAGS/.source, ['TAG NO gone\r\n'], (imap) => call(imap, sequenceSet(1, 2)), '0'],
      [`${member} by UIDs, a NO`, / UID FETCH 2 \(UID FLAGS/.source, ['TAG NO gone\r\n'], (imap) => call(imap, uidSet(1, 2)), '0'],
      [`${member} by UIDs, one passed over`, / UID FETCH 1 \(UID FLAGS/.source, whole, (imap) => call(imap, uidSet(1, 2)), '1', true],
    ]),
    ['FetchSequenceHeaders', / FETCH 1:2 /.source, header, (imap) => imap.FetchSequenceHeaders(1, 3)?.MessageCount, '1'],
    // A response of the message without the header that was asked for describes nothing of it; an update of
    // its flags beside the header it did send is no such answer.
    ['FetchSingleHeader, no header', /BODY\.PEEK\[HEADER\]/.source, noHeader(1),
      (imap) => imap.FetchSingleHeader(1, false) && 'an e-mail', 'null'],
    ['FetchSingleHeader, an update first', /BODY\.PEEK\[HEADER\]/.source, update(1) + header,
      (imap) => imap.FetchSingleHeader(1, false)?.Subject, 'a', true],
    ['FetchHeaders by UIDs, no header', /BODY\.PEEK\[HEADER\]/.source, header + noHeader(2),
      (imap) => imap.FetchHeaders(uidSet(1, 2))?.MessageCount, '1'],
    ['FetchHeaders by UIDs, updates around the headers', /BODY\.PEEK\[HEADER\]/.source,
      update(1) + header + header2 + update(2), (imap) => imap.FetchHeaders(uidSet(1, 2))?.MessageCount, '2', true],
    ['FetchSequenceHeaders, no header', / FETCH 1:2 /.source, header + noHeader(2),
      (imap) => imap.FetchSequenceHeaders(1, 2)?.MessageCount, '1'],
    // An update of a message that was not asked for, as Dovecot sends one with QRESYNC when another session
    // changes its flags, fails nothing (RFC 3501 7.4.2); the same update of a message asked for is all that
    // came of it.
    ...[
      ['FetchHeaders by UIDs', (imap) => imap.FetchHeaders(uidSet(1))?.MessageCount],
      ['FetchHeaders by sequence numbers', (imap) => imap.FetchHeaders(sequenceSet(1))?.MessageCount],
      ['FetchSequenceHeaders', (imap) => imap.FetchSequenceHeaders(1, 1)?.MessageCount],
    ].map(([member, call]) => [`${member}, an update of a message not asked for`, /BODY\.PEEK\[HEADER\]/.source,
      header + flagged(2), call, '1', true]),
    ['FetchSingleHeader, an update of a message not asked for', /BODY\.PEEK\[HEADER\]/.source, header + flagged(2),
      (imap) => imap.FetchSingleHeader(1, false)?.Subject, 'a', true],
    ...[
      ['FetchBundle', (imap) => imap.FetchBundle(uidSet(1))?.MessageCount],
      ['FetchSequence', (imap) => imap.FetchSequence(1, 1)?.MessageCount],
      ['FetchChunk', (imap) => imap.FetchChunk(1, 1, new quorvan.MessageSet(), new quorvan.MessageSet())?.MessageCount],
      ['FetchSequenceAsMime', (imap) => imap.FetchSequenceAsMime(1, 1)?.Count],
    ].map(([member, call]) => [`${member} without attachments, an update of a message not asked for`,
      /FETCH 1 \(UID BODYSTRUCTURE\)/.source, structure(1) + flagged(2),
      (imap) => call(Object.assign(imap, { AutoDownloadAttachments: false })), '1', true]),
    ['FetchHeaders by UIDs, an update of a message asked for', /BODY\.PEEK\[HEADER\]/.source, header + flagged(2),
      (imap) => imap.FetchHeaders(uidSet(1, 2))?.MessageCount, '1'],
    ['FetchSequenceHeaders, an update of a message asked for', / FETCH 1:2 /.source, header + flagged(2),
      (imap) => imap.FetchSequenceHeaders(1, 2)?.MessageCount, '1'],
    ['FetchHeaders by sequence numbers', /BODY\.PEEK\[HEADER\]/.source, header, (imap) => {
      const set = Object.assign(new quorvan.MessageSet(), { HasUids: false });
      set.InsertId(1);
      set.InsertId(2);
      return imap.FetchHeaders(set)?.MessageCount;
    }, '1'],
    ['FetchSequence', / FETCH 1 \(UID FLAGS/.source, whole, (imap) => imap.FetchSequence(1, 3)?.MessageCount, '1'],
    ['FetchChunk', / FETCH 1 \(UID FLAGS/.source, whole, (imap) => imap.FetchChunk(1, 3, new quorvan.MessageSet(), new quorvan.MessageSet())?.MessageCount, '1'],
    ['FetchSequenceAsMime', / FETCH 1 \(UID FLAGS/.source, whole, (imap) => imap.FetchSequenceAsMime(1, 3)?.Count, '1'],
  ];
  const peer = await forgingServer(rows.map(([, trigger, reply]) => ({ trigger, parts: Array.isArray(reply) ? reply : [reply, done] })));
  const wrong = [];
  try {
    for (const [i, [member, , , call, count, success = false]] of rows.entries()) {
      const imap = Object.assign(new quorvan.Imap(), { Port: peer.port, AutoFix: false, ReadTimeout: 20 });
      succeeds(imap, imap.Connect('127.0.0.1'));
      succeeds(imap, imap.Login(`row${i}`, 'p'));
      succeeds(imap, imap.SelectMailbox('INBOX'));
      const got = String(call(imap));
      if (imap.LastMethodSuccess !== success || got !== count || !imap.IsConnected())
        wrong.push(`${member}: ${JSON.stringify({ success: imap.LastMethodSuccess, got, connected: imap.IsConnected() })}`);
    }
  } finally {
    await peer.stop();
  }
  assert.deepEqual(wrong, []);
});

// A mailbox of messages 1 to 3, each of UID equal to its number, whose message 2 the server answers for in one
// of three ways whenever a command asks for its content (its whole body or its header; a structure alone is
// always sent): passed over while it says OK, sent with NIL in place of the content and OK (as a server
// sends a message that another session expunged), or refused with NO. A user "shapeN" gets shape N.
function expungingServer(shapes) {
  return startNodePeer(
    (shapes) =>
      require('net').createServer((socket) => {
        let shape = null;
        let buffered = '';
        socket.on('error', () => {});
        socket.write('* OK [CAPABILITY IMAP4rev1 UIDPLUS] ready\r\n');
        const ids = (text) => text.split(',').flatMap((range) => {
          const [from, to = from] = range.split(':').map(Number);
          return Array.from({ length: to - from + 1 }, (_, k) => from + k).filter((n) => n >= 1 && n <= 3);
        });
        socket.on('data', (data) => {
          buffered += data.toString('latin1');
          for (let end; (end = buffered.indexOf('\r\n')) >= 0; buffered = buffered.slice(end + 2)) {
            const line = buffered.slice(0, end);
            const tag = line.split(' ')[0];
            const login = /^\S+ LOGIN "?shape(\d+)/.exec(line);
            if (login) shape = shapes[Number(login[1])];
            const fetch = /^\S+ (?:UID )?FETCH (\S+) (.*)$/.exec(line);
            if (/^\S+ (SELECT|EXAMINE)/.test(line)) {
              socket.write(`* 3 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 4] n\r\n${tag} OK [READ-WRITE] done\r\n`);
            } else if (fetch) {
              const items = fetch[2];
              const content = /BODY(\.PEEK)?\[(HEADER)?\]/.test(items);
              let refused = false;
              for (const n of ids(fetch[1])) {
                const mime = `Subject: m${n}\r\n\r\nbody ${n}\r\n`;
                const header = `Subject: m${n}\r\n\r\n`;
                const structure = `BODYSTRUCTURE ("TEXT" "PLAIN" ("CHARSET" "us-ascii") NIL NIL "7BIT" ${8 + String(n).length} 1 NIL NIL NIL NIL)`;
                const gone = content && n === 2;
                if (gone && shape === 'no') refused = true;
                if (gone && shape !== 'nil') continue;
                const nil = gone && shape === 'nil';
                if (/HEADER/.test(items)) {
                  socket.write(`* ${n} FETCH (UID ${n} FLAGS () RFC822.SIZE ${mime.length} ${structure} BODY[HEADER] ${nil ? 'NIL' : `{${header.length}}\r\n${header}`})\r\n`);
                } else if (content) {
                  socket.write(`* ${n} FETCH (UID ${n} FLAGS () INTERNALDATE "01-Jan-2026 00:00:00 +0000" BODY[] ${nil ? 'NIL' : `{${mime.length}}\r\n${mime}`})\r\n`);
                } else if (/BODYSTRUCTURE/.test(items)) {
                  socket.write(`* ${n} FETCH (UID ${n} ${structure})\r\n`);
                } else {
                  socket.write(`* ${n} FETCH (UID ${n} RFC822.SIZE ${mime.length})\r\n`);
                }
              }
              socket.write(refused ? `${tag} NO gone\r\n` : `${tag} OK done\r\n`);
            } else {
              socket.write(`${tag} OK done\r\n`);
            }
          }
        });
      }),
    shapes,
  );
}

// Every bundle member takes one rule, with automatic attachments or without, whichever command reads the
// content: a message that was asked for by its UID and that the server passes over, or sends without its
// content, while it says OK, is gone and only left out; any other message that does not come leaves the
// bundle short, handed back with LastMethodSuccess false. Asked for by sequence numbers, a bundle without
// automatic attachments reads the structures by sequence number and the bodies by UID, and is short all the
// same.
test('every bundle member fails when a message it asked for does not come, but a UID that is gone', async () => {
  const set = (hasUids) => {
    const s = Object.assign(new quorvan.MessageSet(), { HasUids: hasUids });
    for (const n of [1, 2, 3]) s.InsertId(n);
    return s;
  };
  const subjects = (bundle) => bundle && Array.from({ length: bundle.MessageCount }, (_, i) => bundle.GetEmail(i).Subject);
  const strings = (array) => array && Array.from({ length: array.Count }, (_, i) => /Subject: (\S+)/.exec(array.GetString(i))?.[1]);
  const members = [
    ['FetchBundle by UIDs', true, (imap) => subjects(imap.FetchBundle(set(true)))],
    ['FetchBundle by sequence numbers', false, (imap) => subjects(imap.FetchBundle(set(false)))],
    ['FetchBundleAsMime by UIDs', true, (imap) => strings(imap.FetchBundleAsMime(set(true)))],
    ['FetchBundleAsMime by sequence numbers', false, (imap) => strings(imap.FetchBundleAsMime(set(false)))],
    ['FetchHeaders by UIDs', true, (imap) => subjects(imap.FetchHeaders(set(true)))],
    ['FetchHeaders by sequence numbers', false, (imap) => subjects(imap.FetchHeaders(set(false)))],
    ['FetchSequenceHeaders', false, (imap) => subjects(imap.FetchSequenceHeaders(1, 3))],
    ['FetchSequence', false, (imap) => subjects(imap.FetchSequence(1, 3))],
    ['FetchChunk', false, (imap) => {
      const failed = new quorvan.MessageSet();
      const got = subjects(imap.FetchChunk(1, 3, failed, new quorvan.MessageSet()));
      return got && [...got, `failed ${Array.from({ length: failed.Count }, (_, i) => failed.GetId(i))}`];
    }],
    // Its strings stop at the first message that does not come.
    ['FetchSequenceAsMime', false, (imap) => strings(imap.FetchSequenceAsMime(1, 3)), ['m1']],
  ];
  const shapes = ['passed over', 'nil', 'no'];
  const rows = shapes.flatMap((shape) => [true, false].flatMap((auto) => members.map((member) => ({ shape, auto, member }))));
  const peer = await expungingServer(shapes);
  const wrong = [];
  try {
    for (const { shape, auto, member: [name, byUid, call, short] } of rows) {
      const imap = Object.assign(new quorvan.Imap(), { Port: peer.port, AutoFix: false, ReadTimeout: 20 });
      succeeds(imap, imap.Connect('127.0.0.1'));
      succeeds(imap, imap.Login(`shape${shapes.indexOf(shape)}`, 'p'));
      succeeds(imap, imap.SelectMailbox('INBOX'));
      imap.AutoDownloadAttachments = auto;
      const got = call(imap);
      const gone = byUid && shape !== 'no';
      const want = short ?? (name === 'FetchChunk' ? ['m1', 'm3', 'failed 2'] : ['m1', 'm3']);
      if (JSON.stringify(got) !== JSON.stringify(want) || imap.LastMethodSuccess !== gone || !imap.IsConnected())
        wrong.push(`${name}, ${shape}, AutoDownloadAttachments ${auto}: ${JSON.stringify({ got, success: imap.LastMethodSuccess })}`);
    }
  } finally {
    await peer.stop();
  }
  assert.deepEqual(wrong, []);
});
