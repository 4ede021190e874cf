// Message records as the server stores and sends them: one line of twelve TAB-separated
// fields, field 0 the record marker. The same rules as the programs' own record code.

export const ALL_GROUPS = '全グループ';
export const RECORD_MARKER = '■';
// The server keeps at most this many characters (UTF-16 units) of a message's text...
export const MAX_MESSAGE_LENGTH = 4000;
// ...and refuses a request with a longer value in any other field.
export const MAX_TEXT_LENGTH = 255;
// The names of the request of registMessage, in the order of the record's fields 1 to 11.
export const REQUEST_KEYS = ['dateTime', 'dataType', 'messageText', 'groupName', 'keyword',
                             'level', 'randam', 'pcName', 'macAddr', 'ipAddr', 'senderName'];

const QUOTE = '"';
const TAB = '\t';
const isBlank = (c) => c >= '\u0001' && c <= '\u0020';

// A line to its fields. Strict: fields end at TAB only, and a trailing TAB gives a last
// empty field. Loose: every run of blanks and control characters separates, and is skipped.
// A field that starts with a double quote runs to the closing quote; doubled quotes inside
// stand for one.
export function tabSplit(line, loose = false) {
  const fields = [];
  const n = line.length;
  let i = 0;
  const skipBlanks = () => {
    if (loose) while (i < n && isBlank(line[i])) ++i;
  };
  skipBlanks();
  while (i < n) {
    let field = '';
    if (line[i] === QUOTE) {
      ++i;
      while (i < n) {
        if (line[i] === QUOTE) {
          if (line[i + 1] === QUOTE) {
            field += QUOTE;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += line[i++];
      }
    } else {
      const start = i;
      while (i < n && !(loose ? isBlank(line[i]) : line[i] === TAB)) ++i;
      field = line.slice(start, i);
    }
    fields.push(field);
    if (loose) {
      skipBlanks();
    } else if (i < n && line[i] === TAB) {
      if (i === n - 1) fields.push('');
      ++i;
    }
  }
  return fields;
}

// The lines of list text (each ended by CR LF; a lone LF or CR also ends one).
export function linesOf(text) {
  return text.split(/\r\n|\r|\n/).filter((line) => line !== '');
}

// A message as typed, to the one field the server stores: every line break becomes one
// form feed, and blanks, control characters and line breaks at the end go.
export function memoToText(memo) {
  return memo
    .replace(/\r\n|\r|\n/g, '\r\n')
    .replace(/[\u0000-\u0020]+$/, '')
    .replace(/\r\n/g, '\f');
}

// A stored message text back to lines.
export const textToMemo = (text) => text.replaceAll('\f', '\n');

// The fields of a record line the page uses; null for a line that is not a record.
export function parseRecord(line) {
  const f = tabSplit(line);
  if (f[0] !== RECORD_MARKER) return null;
  const field = (i) => f[i] ?? '';
  const level = /^-?\d+$/.test(field(6)) ? Number(field(6)) : -1;
  return {
    line,
    dateTime: field(1),
    text: textToMemo(field(3)),
    group: field(4),
    keyword: field(5),
    level,
    randam: field(7),
    pcName: field(8),
    sender: field(11),
    key: recordKey(field(1), field(7)),
  };
}

// What identifies a record: its time and its randam.
export const recordKey = (dateTime, randam) => `${dateTime}\t${randam}`;

// Whether a poll of `group` selects a record: every record for all groups (or no group);
// else the records of that group, of all groups and of no group.
export function reaches(group, record) {
  if (group === '' || group === ALL_GROUPS) return true;
  return record.group === '' || record.group === ALL_GROUPS || record.group === group;
}

// Newest first: whole lines compared by UTF-16 units, greater first, as the server sorts.
export const newestFirst = (a, b) => (a < b ? 1 : a > b ? -1 : 0);

const DAY_MS = 86400000;
// Days from 1899-12-30 to 1970-01-01.
const UNIX_EPOCH_DAY = 25569;

// "yyyy/mm/dd hh:mm:ss" (or with ".zzz") to the wire's date-time value, a day count since
// 1899-12-30 with the time of day as the fraction, computed as the server computes it so
// that the two agree to the bit (the server finds a record by this value). NaN for text of
// another form.
export function dateTimeValue(text) {
  const m = /^(\d{1,4})\/(\d{1,2})\/(\d{1,2}) (\d{1,2}):(\d{1,2}):(\d{1,2})(?:\.(\d{1,3}))?$/.exec(text);
  if (!m) return NaN;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number);
  const msec = m[7] ? Number(m[7].padEnd(3, '0')) : 0;
  const civil = new Date(0);
  civil.setUTCFullYear(year, month - 1, day);
  if (civil.getUTCFullYear() !== year || civil.getUTCMonth() !== month - 1 ||
      civil.getUTCDate() !== day || hour > 23 || minute > 59 || second > 59) {
    return NaN;
  }
  const date = Math.round(civil.getTime() / DAY_MS) + UNIX_EPOCH_DAY;
  const time = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / DAY_MS;
  return date >= 0 ? date + time : date - time;
}
