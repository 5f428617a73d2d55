'use strict';

const assert = require('node:assert/strict');
const { test } = require('node:test');

const { quorvan, python } = require('../support');

const { DtObj, QvDateTime } = quorvan;

const seconds = (text) => Date.parse(text) / 1000;

function at(text) {
  const date = new QvDateTime();
  assert.ok(date.SetFromUnixTime64(false, seconds(text)));
  return date;
}

const describeInPython = `
import datetime, email.utils, zoneinfo
times = [datetime.datetime.fromtimestamp(t, zoneinfo.ZoneInfo(data['zone'])) for t in data['instants']]
print(json.dumps([[email.utils.format_datetime(t), t.isoformat(), t.utcoffset().total_seconds(), int(bool(t.dst()))]
                  for t in times]))`;

// Every half hour round the changes of the clocks in these zones, and some far dates.
const changes = ['03-10T07', '11-03T06', '03-31T01', '10-27T01', '04-06T15', '10-05T15'];
const instants = changes
  .flatMap((change) => [-3, -2, -1, 0, 1, 2, 3].map((step) => seconds(`2024-${change}:00Z`) + step * 1800))
  .concat(['1950-02-28T23:59:59Z', '1969-12-31T23:59:59Z', '2000-02-29T12:00Z', '2150-07-01T12:00Z'].map(seconds));

for (const zone of ['America/New_York', 'Europe/Berlin', 'Australia/Lord_Howe', 'Asia/Kathmandu']) {
  test(`local time in ${zone} agrees with Python, and no getter moves the instant`, () => {
    process.env.TZ = zone;
    const expected = python(describeInPython, { zone, instants });

    instants.forEach((instant, index) => {
      const [rfc822, iso, offset] = expected[index];
      const date = new QvDateTime();
      date.SetFromDateTime(true, new Date(instant * 1000));

      assert.deepEqual(
        [date.GetAsRfc822(true), date.GetAsTimestamp(true), date.UtcOffset, date.IsDst],
        expected[index],
      );
      assert.equal(date.GetAsUnixTime64(true), instant + offset);
      date.GetAsDosDate(true);
      date.GetAsOleDate(true);
      assert.equal(date.GetAsDateTime(true).getTime(), instant * 1000);

      assert.ok(date.SetFromRfc822(rfc822));
      assert.equal(date.GetAsUnixTime64(false), instant);
      assert.ok(date.SetFromTimestamp(iso));
      assert.equal(date.GetAsUnixTime64(false), instant);

      // A reading that the clock shows twice, or never, is taken as Date takes it.
      date.SetFromUnixTime64(true, instant + offset + 3600);
      const reading = new Date((instant + offset + 3600) * 1000).toISOString().slice(0, -1);
      assert.equal(date.GetAsUnixTime64(false), seconds(reading));
    });
  });
}

test('days are local, seconds are not, and neither wraps', () => {
  process.env.TZ = 'Europe/Berlin';
  const date = at('2024-03-30T11:00Z');
  assert.ok(date.AddDays(1));
  assert.equal(date.GetAsIso8601('DD/MM hh:mmTZD', true), '31/03 12:00+0200');
  assert.equal(date.DiffSeconds(at('2024-03-30T11:00Z')), 23 * 3600);
  assert.equal(date.AddDays(3e6), false);
  assert.equal(date.GetAsTimestamp(false), '2024-03-31T10:00:00Z');

  const early = at('1970-01-01T00:00:05Z');
  early.AddSeconds(-10);
  assert.equal(early.GetAsUnixTimeStr(false), '-5');

  const late = at('2200-01-01T00:00Z');
  assert.equal(late.DiffSeconds(early), 0);
  assert.ok(at('2100-01-01T00:00Z').GetAsUnixTime(false) < 0);
  assert.deepEqual([late.ExpiresWithin(100000, ' Days '), late.ExpiresWithin(100000, 'weeks')], [true, false]);
  assert.deepEqual([early.OlderThan(1, 'hour'), early.OlderThan(100000, 'days')], [true, false]);
  assert.equal(late.SetFromDateTime(false, new Date(NaN)), false);
  assert.equal(late.Serialize(), '2200 1 1 0 0 0 1');
});

test('the number forms', () => {
  const cases = [
    ['OleDate', 45296.75, '2024-01-05T18:00:00Z'],
    ['OleDate', -1.25, '1899-12-29T06:00:00Z'],
    ['DosDate', 0x582553c0, '2024-01-05T10:30:00Z'],
    ['DateTimeTicks', 621355968000000000, '1970-01-01T00:00:00Z'],
    ['UnixTime', -1, '2106-02-07T06:28:15Z'],
  ];
  const date = new QvDateTime();
  for (const [form, number, text] of cases) {
    assert.ok(date[`SetFrom${form}`](false, number));
    assert.deepEqual([date.GetAsTimestamp(false), date[`GetAs${form}`](false)], [text, number]);
  }

  date.SetFromNtpTime(0);
  assert.equal(date.SetFromOleDate(false, 3e6), false);
  assert.equal(date.GetAsRfc822(false), 'Thu, 07 Feb 2036 06:28:16 GMT');
  assert.equal(at('2024-01-05T10:29:59Z').GetAsDosDate(false), 0x582553c0);
  assert.equal(at('1979-06-01T00:00Z').GetAsDosDate(false), 0x00c10000);
});

test('the text readers are lenient, but refuse what does not exist', () => {
  const date = new QvDateTime();
  const readable = [
    ['Rfc822', '"Sunday, 06-Nov-94 08:49:37 GMT"', '1994-11-06T08:49:37Z'],
    ['Rfc822', 'Nov 6 49 8:49:37 XYZ', '2049-11-06T08:49:37Z'],
    ['Rfc822', '06 Okt 1994 8:49 pm CST', '1994-10-07T02:49:00Z'],
    ['Rfc822', '06 Nov 1994 12:30 am Eastern Standard Time', '1994-11-06T05:30:00Z'],
    ['Rfc822', '06 Nov 1994 08:49:37 -05:30', '1994-11-06T14:19:37Z'],
    ['Rfc822', '2024-01-05T10:30:00.123Z', '2024-01-05T10:30:00Z'],
    ['Timestamp', '20240105T103000+01', '2024-01-05T09:30:00Z'],
    ['Timestamp', '700105103000Z', '2070-01-05T10:30:00Z'],
  ];
  for (const [form, text, expected] of readable) {
    assert.ok(date[`SetFrom${form}`](text), text);
    assert.equal(date.GetAsTimestamp(false), expected);
  }

  for (const text of ['2024-01-05', '2024-01-05T10:30Z', '2023-02-29T00:00:00Z', '2024-01-05T25:00:00Z']) {
    assert.equal(date.SetFromTimestamp(text), false, text);
  }

  const refused = [
    ['32 Nov 1994 08:49:37', /day out of range/],
    ['06 Foo 1994 08:49:37', /monthAbbrev: foo/],
    ['06 Nov 1994', /HH:MM:SS not found/],
    ['31 Feb 1994 08:49:37', /no such date/],
    ['06 Nov 1994 25:49:37', /no such date/],
  ];
  for (const [text, reason] of refused) {
    assert.equal(date.SetFromRfc822(text), false);
    assert.match(date.LastErrorText, reason);
    assert.ok(date.GetAsUnixTime64(false) > seconds('2024-01-01') && date.ExpiresWithin(0, 'seconds'));
  }
});

test('DtObj holds any numbers until it is serialized', () => {
  const fields = new DtObj();
  assert.equal(fields.Serialize(), '1900 1 1 0 0 0 0');

  Object.assign(fields, { StructTmYear: 123, StructTmMonth: 12, Minute: 75, Utc: true });
  const date = new QvDateTime();
  assert.ok(date.SetFromDtObj(fields));
  assert.equal(date.GetDtObj(false).Serialize(), '2024 1 1 1 15 0 1');
  assert.equal(fields.Serialize(), '2023 12 1 0 59 0 1');

  fields.DeSerialize('2020 6');
  assert.equal(fields.Serialize(), '2020 6 1 0 59 0 0');
  date.DeSerialize('2020 6');
  assert.equal(date.Serialize(), '2024 1 1 1 15 0 1');
});
