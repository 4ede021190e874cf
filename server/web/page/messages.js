// The list of messages, newest first, as the history windows show them: icon, time, group,
// keyword, sender and the text with its line breaks. Every record is kept; those that the
// chosen group's poll would not select are hidden. Messages that arrive while the page is
// open are marked new until the user has seen them.

import { newestFirst, parseRecord, reaches } from './records.js';

const ICON_COUNT = 16;

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

export class MessageList {
  // onDelete(record): the user asked to delete an own message. coverage: watch(card, record)
  // and unwatch(card) follow the delivery counts of the cards on screen.
  constructor(list, empty, { onDelete, coverage }) {
    this.list = list;
    this.empty = empty;
    this.onDelete = onDelete;
    this.coverage = coverage;
    this.order = []; // record lines, newest first
    this.cards = new Map(); // line -> { record, card }
    this.group = '';
    this.own = new Set();
  }

  // Shows the messages of `group` (and of all groups and no group); all for 全グループ.
  setGroup(group) {
    this.group = group;
    for (const { record, card } of this.cards.values()) card.hidden = !reaches(group, record);
    this.showEmpty();
  }

  // The keys (time and randam) of the messages posted from this browser.
  setOwn(own) {
    this.own = own;
    for (const { record, card } of this.cards.values()) this.setDeletable(card, record);
  }

  // Every current message: the list becomes exactly these. Lines not shown before are
  // marked new when `markNew` (a catch-up after an outage).
  replaceAll(lines, markNew) {
    const wanted = new Set(lines);
    for (const line of [...this.order]) {
      if (!wanted.has(line)) this.removeLine(line);
    }
    this.add(lines, markNew);
  }

  // Messages that arrived; lines already shown are left alone.
  add(lines, markNew = true) {
    for (const line of lines) {
      if (this.cards.has(line)) continue;
      const record = parseRecord(line);
      if (!record) continue;
      const card = this.card(record);
      if (markNew && !this.own.has(record.key)) this.markNew(card);
      this.insert(line, card);
      this.cards.set(line, { record, card });
      this.coverage.watch(card, record);
    }
    this.showEmpty();
  }

  // The message of that time and randam left the server.
  remove(key) {
    for (const [line, { record }] of this.cards) {
      if (record.key === key) this.removeLine(line);
    }
    this.showEmpty();
  }

  // New messages on view that the user has not seen yet.
  unseenCount() {
    return this.list.querySelectorAll('.message.new:not([hidden])').length;
  }

  // The user has seen what is new.
  clearNew() {
    for (const card of this.list.querySelectorAll('.message.new')) {
      card.classList.remove('new');
      card.querySelector('.new-mark')?.remove();
    }
  }

  markNew(card) {
    card.classList.add('new');
    card.querySelector('.head').prepend(element('span', 'new-mark', '新着'));
  }

  insert(line, card) {
    let low = 0;
    let high = this.order.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (newestFirst(this.order[middle], line) <= 0) low = middle + 1;
      else high = middle;
    }
    const next = this.order[low];
    this.order.splice(low, 0, line);
    this.list.insertBefore(card, next === undefined ? null : this.cards.get(next).card);
  }

  removeLine(line) {
    const entry = this.cards.get(line);
    if (!entry) return;
    this.coverage.unwatch(entry.card);
    entry.card.remove();
    this.cards.delete(line);
    this.order.splice(this.order.indexOf(line), 1);
  }

  showEmpty() {
    this.empty.hidden = this.list.querySelector('.message:not([hidden])') !== null;
  }

  card(record) {
    const card = element('li', 'message');
    card.dataset.time = record.dateTime;
    card.dataset.randam = record.randam;
    card.dataset.group = record.group;
    card.hidden = !reaches(this.group, record);

    const icon = element('img', 'icon');
    icon.alt = '';
    icon.width = icon.height = 32;
    if (record.level >= 0 && record.level < ICON_COUNT) icon.src = `/web/icons/${record.level}.png`;
    else icon.classList.add('none');

    const head = element('p', 'head');
    const time = element('time', 'time', record.dateTime);
    time.dateTime = record.dateTime.replaceAll('/', '-').replace(' ', 'T');
    head.append(time, element('span', 'group', `[${record.group}]`));
    if (record.keyword) head.append(element('span', 'keyword', record.keyword));
    head.append(element('span', 'sender', `送信者：${record.sender}`));

    const body = element('div', 'body');
    body.append(head, element('p', 'text', record.text), element('div', 'actions'));
    card.append(icon, body);
    this.setDeletable(card, record);
    return card;
  }

  setDeletable(card, record) {
    const actions = card.querySelector('.actions');
    const button = actions.querySelector('.delete');
    if (!this.own.has(record.key)) {
      button?.remove();
      return;
    }
    if (button) return;
    const remove = element('button', 'delete', '削除');
    remove.type = 'button';
    remove.setAttribute('aria-label', `${record.dateTime} のメッセージを削除`);
    remove.addEventListener('click', () => this.onDelete(record));
    actions.append(remove);
  }
}
