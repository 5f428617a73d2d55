'use strict';

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { quorvan, run, tempFolder } = require('../support');

const { Global, Log } = quorvan;

test('all Global objects share their settings', () => {
  for (const [name, initial, written, read = written] of [
    ['AnsiCodePage', 1252, 932, 1252],
    ['DefaultNtlmVersion', 2, 7],
    ['MaxThreads', 100, -7, 1],
    ['MaxThreads', 1, 501, 500],
    ['PreferIpv6', false, true],
    ['ThreadPoolLogPath', '', '  ', ''],
  ]) {
    assert.equal(new Global()[name], initial, name);
    new Global()[name] = written;
    assert.equal(new Global()[name], read, name);
  }
});

test('the pool log takes lines until the pool is finalized', () => {
  const folder = tempFolder();
  const settings = new Global();
  settings.ThreadPoolLogPath = folder.path('pool.log');
  assert.ok(settings.ThreadPoolLogLine('100%') && settings.FinalizeThreadPool());
  assert.equal(settings.ThreadPoolLogLine('late'), false);
  assert.match(folder.read('pool.log', 'utf8'), /^\d{4}-\d\d-\d\dT[\d:]{8}\.\d{3} ThreadPool: Info: 100%\r\n$/);
});

test('a Log adds up its entries until it is cleared', () => {
  const log = new Log();
  log.LogInfo('earlier');
  log.Clear('Trace');
  log.EnterContext('step');
  log.LogDataMax('cut', 'abcdef', 3);
  log.LogDataMax('between characters', 'aé€', 4);
  log.LogDataHex('none', Buffer.alloc(0));
  log.LogDataBase64('bytes', Buffer.from('A'));
  log.LogInt64('big number', 2 ** 40);
  log.LogDateTime('now', true);
  log.LeaveContext();
  log.LeaveContext();
  log.LogError('after');

  assert.match(
    log.LastErrorText,
    /^Trace:\s+step:\s+cut: abc\.\.\.\s+between_characters: aé\.\.\.\s+none: \(empty\)\s+bytes: QQ==\s+big_number: 1099511627776\s+now: .* GMT\s+--step\s+after\s+--Trace\s*$/,
  );
});

test('the XML form is well-formed whatever is logged', () => {
  const log = new Log();
  for (const hostile of ['', '1<a b="', ']]>&', '\x01']) {
    log.Clear(hostile);
    log.EnterContext(hostile);
    log.LogData(hostile, hostile);
    log.LogError(hostile);
    run('xmllint', ['--noout', '-'], { input: log.LastErrorXml });
  }
});
