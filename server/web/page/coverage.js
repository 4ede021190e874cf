// How far each message got: "配信 n/m　既読 k" under every message on screen, asked for in one
// light call (getDeliveryCounts) for all of them when they come into view and again every
// half minute while they stay there; on a click the list of the PCs a message is meant for
// (getDeliveryList), as the server's 配信状況 window shows it.

import { call } from './wire.js';
import { dateTimeValue, linesOf } from './records.js';

const REFRESH_MS = 30000;
// Keys per call: the server answers at most 200.
const KEYS_PER_CALL = 100;

// The audience as getDeliveryList answers it: name=value lines, a blank line after each PC.
export function parseDeliveryList(text) {
  const entries = [];
  for (const block of text.split(/\r\n\r\n|\n\n/)) {
    const entry = {};
    for (const line of linesOf(block)) {
      const at = line.indexOf('=');
      if (at > 0 && !(line.slice(0, at) in entry)) entry[line.slice(0, at)] = line.slice(at + 1);
    }
    if (Object.keys(entry).length > 0) entries.push(entry);
  }
  return entries;
}

// The counts of a list of PCs.
export function countsOf(entries) {
  return {
    delivered: entries.filter((e) => e.delivered).length,
    audience: entries.length,
    read: entries.filter((e) => e.read).length,
  };
}

export const countsText = ({ delivered, audience, read }) =>
  `配信 ${delivered}/${audience}　既読 ${read}`;

// A getDeliveryCounts answer: per key "<delivered>/<audience>/<read>", or null for a key of
// no message.
export function parseCounts(text) {
  const counts = new Map();
  for (const line of linesOf(text)) {
    const at = line.indexOf('=');
    if (at < 0) continue;
    const m = /^(\d+)\/(\d+)\/(\d+)$/.exec(line.slice(at + 1));
    counts.set(line.slice(0, at),
               m ? { delivered: Number(m[1]), audience: Number(m[2]), read: Number(m[3]) } : null);
  }
  return counts;
}

function deliveryList(record) {
  return call('getDeliveryList', [dateTimeValue(record.dateTime), Number(record.randam)])
      .then(parseDeliveryList);
}

export class Coverage {
  constructor(dialog) {
    this.dialog = dialog;
    this.records = new Map(); // card -> record
    this.onScreen = new Set();
    this.wanted = new Set(); // cards whose counts are to be asked for
    this.asking = false;
    this.observer = new IntersectionObserver((changes) => {
      for (const change of changes) {
        if (change.isIntersecting) {
          this.onScreen.add(change.target);
          this.request([change.target]);
        } else {
          this.onScreen.delete(change.target);
        }
      }
    });
    setInterval(() => {
      if (document.visibilityState === 'visible') this.refresh();
    }, REFRESH_MS);
    this.dialog.querySelector('.update').addEventListener('click', () => this.fillDialog());
  }

  watch(card, record) {
    if (Number.isNaN(dateTimeValue(record.dateTime)) || !/^-?\d+$/.test(record.randam)) return;
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'coverage';
    button.hidden = true;
    button.addEventListener('click', () => this.open(record));
    card.querySelector('.actions').prepend(button);
    this.records.set(card, record);
    this.observer.observe(card);
  }

  unwatch(card) {
    this.observer.unobserve(card);
    this.records.delete(card);
    this.onScreen.delete(card);
    this.wanted.delete(card);
  }

  // Loads the counts of the messages on screen again.
  refresh() {
    this.request(this.onScreen);
  }

  // Asks for the counts of these cards, together with the others that come into view at
  // the same moment: one call for all of them.
  request(cards) {
    for (const card of cards) this.wanted.add(card);
    if (this.asking) return;
    this.asking = true;
    setTimeout(() => this.ask(), 0);
  }

  async ask() {
    while (this.wanted.size > 0) {
      const cards = [...this.wanted].slice(0, KEYS_PER_CALL).filter((c) => this.records.has(c));
      for (const card of cards) this.wanted.delete(card);
      if (cards.length === 0) continue;
      const keys = cards.map((card) => this.records.get(card).key);
      try {
        const counts = parseCounts(await call('getDeliveryCounts', [keys.join('\r\n')]));
        cards.forEach((card, i) => this.show(card, counts.get(keys[i])));
      } catch {
        break; // asked again at the next refresh
      }
    }
    this.wanted.clear();
    this.asking = false;
  }

  // null counts: the server no longer holds the message.
  show(card, counts) {
    const button = card.querySelector('.coverage');
    if (!button) return;
    if (!counts) {
      button.hidden = true;
      return;
    }
    button.textContent = countsText(counts);
    button.setAttribute('aria-label', `${countsText(counts)}（配信状況を開く）`);
    button.hidden = false;
  }

  open(record) {
    this.current = record;
    this.dialog.querySelector('.message-line').textContent =
      `${record.dateTime}　${record.text.split('\n')[0]}`;
    this.fillDialog();
    this.dialog.showModal();
  }

  async fillDialog() {
    const rows = this.dialog.querySelector('tbody');
    const count = this.dialog.querySelector('.count');
    try {
      const entries = await deliveryList(this.current);
      rows.replaceChildren(...entries.map((e) => {
        const row = document.createElement('tr');
        for (const value of [e.hostName, e.sender, e.groupName, e.delivered, e.read]) {
          const cell = document.createElement('td');
          cell.textContent = value ?? '';
          row.append(cell);
        }
        return row;
      }));
      count.textContent = countsText(countsOf(entries));
    } catch (error) {
      rows.replaceChildren();
      count.textContent = `配信状況を読めません: ${error.message}`;
    }
  }
}
