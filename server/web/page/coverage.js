// How far each message got: "配信 n/m　既読 k" under every message on screen (loaded when it
// comes into view, and again every half minute while it stays there), and on a click the
// list of the PCs it is meant for, as the server's 配信状況 window shows it.

import { call } from './wire.js';
import { dateTimeValue, linesOf } from './records.js';

const PARALLEL = 3;
const REFRESH_MS = 30000;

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

export function countsText(entries) {
  const delivered = entries.filter((e) => e.delivered).length;
  const read = entries.filter((e) => e.read).length;
  return `配信 ${delivered}/${entries.length}　既読 ${read}`;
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
    this.queue = [];
    this.running = 0;
    this.observer = new IntersectionObserver((changes) => {
      for (const change of changes) {
        if (change.isIntersecting) {
          this.onScreen.add(change.target);
          this.request(change.target);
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
  }

  // Loads the counts of the messages on screen again.
  refresh() {
    this.onScreen.forEach((card) => this.request(card));
  }

  request(card) {
    if (!this.queue.includes(card)) this.queue.push(card);
    this.next();
  }

  async next() {
    while (this.running < PARALLEL && this.queue.length > 0) {
      const card = this.queue.shift();
      const record = this.records.get(card);
      if (!record) continue;
      ++this.running;
      try {
        this.show(card, await deliveryList(record));
      } catch (error) {
        // 500: the server no longer holds the message; anything else: tried again later.
        if (error.status === 500) card.querySelector('.coverage').hidden = true;
      } finally {
        --this.running;
      }
    }
  }

  show(card, entries) {
    const button = card.querySelector('.coverage');
    button.textContent = countsText(entries);
    button.setAttribute('aria-label', `${countsText(entries)}（配信状況を開く）`);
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
      count.textContent = countsText(entries);
    } catch (error) {
      rows.replaceChildren();
      count.textContent = `配信状況を読めません: ${error.message}`;
    }
  }
}
