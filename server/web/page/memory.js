// What the browser remembers between visits: the sender's name, the group shown, the
// server's send token once asked for, and the messages posted from this browser (by time
// and randam), which it may delete.

const SENDER = 'qelm.sender';
const GROUP = 'qelm.group';
const OWN = 'qelm.own';
const TOKEN = 'qelm.token';
// Enough for days of posting; the oldest are forgotten first.
const MAX_OWN = 1000;

function read(key, fallback) {
  try {
    return localStorage.getItem(key) ?? fallback;
  } catch {
    return fallback; // storage switched off: nothing is remembered
  }
}

function write(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch {
    // storage full or switched off: the page works on without remembering
  }
}

export const sender = () => read(SENDER, '');
export const rememberSender = (name) => write(SENDER, name);
export const group = () => read(GROUP, '');
export const rememberGroup = (name) => write(GROUP, name);
export const token = () => read(TOKEN, '');
export const rememberToken = (value) => write(TOKEN, value);

function ownKeys() {
  try {
    const keys = JSON.parse(read(OWN, '[]'));
    return Array.isArray(keys) ? keys.filter((k) => typeof k === 'string') : [];
  } catch {
    return [];
  }
}

export const ownSet = () => new Set(ownKeys());

export function rememberOwn(key) {
  const keys = ownKeys().filter((k) => k !== key);
  keys.push(key);
  write(OWN, JSON.stringify(keys.slice(-MAX_OWN)));
}

export function forgetOwn(key) {
  write(OWN, JSON.stringify(ownKeys().filter((k) => k !== key)));
}
