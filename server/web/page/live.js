// Keeps the page in step with the server: loads every current message, then keeps one
// waitMessage call held, which the server answers as soon as a message arrives. While the
// server cannot be reached it tries again after 1, 2, 4 ... at most 30 seconds, and when it
// is back loads everything again (so messages deleted meanwhile go too) and waits on from
// the cursor of its last answer (so nothing that arrived meanwhile is missed).

import { PC_NAME, call, ownAddress } from './wire.js';
import { dateTimeValue, linesOf } from './records.js';

const WAIT_SECONDS = 25;
// A held call that outlives its wait by this much is given up (a silent network).
const WAIT_MARGIN_MS = 10000;
// What the first wait asks for again of what the full list gave (five minutes).
const CATCH_UP_DAYS = 5 / (24 * 60);
const FIRST_RETRY_MS = 1000;
const LAST_RETRY_MS = 30000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class LiveFeed {
  // onAll(lines): every current record line; onNew(lines): lines that arrived;
  // onReachable(bool): the server answers, or not. sender(): the name to wait under.
  constructor({ onAll, onNew, onReachable, sender }) {
    this.handlers = { onAll, onNew, onReachable, sender };
    this.cursor = '';
    this.from = 0;
    this.address = '';
    this.reloadNeeded = true;
    this.controller = null;
    this.reachable = null;
  }

  start() {
    this.run();
  }

  // Loads every message again at once (the button 更新).
  reload() {
    this.reloadNeeded = true;
    this.controller?.abort('reload');
  }

  // The address the server sees this browser at, once known.
  get ipAddress() {
    return this.address;
  }

  setReachable(reachable) {
    if (this.reachable === reachable) return;
    this.reachable = reachable;
    this.handlers.onReachable(reachable);
  }

  async run() {
    let retry = FIRST_RETRY_MS;
    for (;;) {
      const controller = new AbortController();
      this.controller = controller;
      const signal = controller.signal;
      try {
        if (this.reloadNeeded) await this.loadAll(signal);
        const timer = setTimeout(() => controller.abort('timeout'),
                                 WAIT_SECONDS * 1000 + WAIT_MARGIN_MS);
        let answer;
        try {
          answer = await call('waitMessage', [this.from, '', '', this.address, PC_NAME,
                                              this.handlers.sender(), this.cursor, WAIT_SECONDS],
                              { signal });
        } finally {
          clearTimeout(timer);
        }
        const [first = '', ...records] = linesOf(answer);
        if (first.startsWith('cursor=')) this.cursor = first.slice('cursor='.length);
        this.setReachable(true);
        retry = FIRST_RETRY_MS;
        if (records.length > 0) this.handlers.onNew(records);
      } catch (error) {
        if (signal.aborted && signal.reason === 'reload') continue;
        this.setReachable(false);
        this.reloadNeeded = true;
        await sleep(retry);
        retry = Math.min(retry * 2, LAST_RETRY_MS);
      }
    }
  }

  async loadAll(signal) {
    this.address = await ownAddress();
    const now = await call('getDateTime', [], { signal });
    const all = await call('getFullMessage', [], { signal });
    // Without a cursor the server gives what is dated from here on: from a few minutes back,
    // so that a message posted between the two calls above is not missed (it may be dated
    // earlier than `now`: its time has whole seconds, or its sender's clock is behind).
    this.from = dateTimeValue(now) - CATCH_UP_DAYS;
    this.reloadNeeded = false;
    this.setReachable(true);
    this.handlers.onAll(linesOf(all));
  }
}
