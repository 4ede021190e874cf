// Keeps the page in step with the server: loads every current message, then keeps one
// waitMessage call held, which the server answers as soon as a message arrives. Of the tabs
// of one browser only the leading one holds that call (TabLeader) and tells the others what
// it brings. While the server cannot be reached it tries again after 1, 2, 4 ... at most 30
// seconds, and when it is back loads everything again (so messages deleted meanwhile go too)
// and waits on from the cursor of its last answer (so nothing that arrived meanwhile is
// missed).
//
// The wait names no PC (no MAC address, no host name): the page is not one of the PCs that
// messages are delivered to.

import { call, ownAddress } from './wire.js';
import { dateTimeValue, linesOf } from './records.js';
import { TabLeader } from './leader.js';

const WAIT_SECONDS = 25;
// A held call that outlives its wait by this much is given up (a silent network).
const WAIT_MARGIN_MS = 10000;
// What the first wait asks for again of what the full list gave (five minutes).
const CATCH_UP_DAYS = 5 / (24 * 60);
const FIRST_RETRY_MS = 1000;
const LAST_RETRY_MS = 30000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Settles only when `signal` aborts.
const aborted = (signal) => new Promise((resolve, reject) => {
  signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
});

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
    this.loading = false;
    this.leader = new TabLeader({
      onLead: (leading) => {
        // Whether this tab holds the browser's wait, for whoever looks into the page.
        document.documentElement.dataset.feed = leading ? 'leader' : 'follower';
        // A load goes on: the loop looks at the role after it.
        if (!this.loading) this.controller?.abort('role');
      },
      onNews: (news) => this.hear(news),
    });
  }

  start() {
    this.leader.start();
    this.run();
  }

  // Loads every message again at once (the button 更新).
  reload() {
    this.reloadNeeded = true;
    this.controller?.abort('reload');
  }

  // Whether this tab holds the wait for the browser.
  get leading() {
    return this.leader.leading;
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

  // What the leading tab's wait brought, or that the server went away or came back.
  hear({ lines, cursor, reachable }) {
    if (cursor) this.cursor = cursor;
    if (reachable === false) this.reloadNeeded = true;
    if (reachable === true && this.reachable === false) this.reload();
    if (reachable !== undefined) this.setReachable(reachable);
    if (lines?.length > 0) this.handlers.onNew(lines);
  }

  async run() {
    let retry = FIRST_RETRY_MS;
    for (;;) {
      const controller = new AbortController();
      this.controller = controller;
      const signal = controller.signal;
      try {
        if (this.reloadNeeded) await this.loadAll(signal);
        if (!this.leading) {
          await aborted(signal); // until the lead comes here or a reload is asked for
          continue;
        }
        await this.waitOnce(signal);
        retry = FIRST_RETRY_MS;
      } catch (error) {
        if (signal.aborted && (signal.reason === 'reload' || signal.reason === 'role')) continue;
        this.setReachable(false);
        this.leader.tell({ reachable: false });
        this.reloadNeeded = true;
        await sleep(retry);
        retry = Math.min(retry * 2, LAST_RETRY_MS);
      }
    }
  }

  async waitOnce(signal) {
    const timer = setTimeout(() => this.controller.abort('timeout'),
                             WAIT_SECONDS * 1000 + WAIT_MARGIN_MS);
    let answer;
    try {
      answer = await call('waitMessage', [this.from, '', '', this.address, '',
                                          this.handlers.sender(), this.cursor, WAIT_SECONDS],
                          { signal });
    } finally {
      clearTimeout(timer);
    }
    const [first = '', ...lines] = linesOf(answer);
    if (first.startsWith('cursor=')) this.cursor = first.slice('cursor='.length);
    this.setReachable(true);
    this.leader.tell({ lines, cursor: this.cursor, reachable: true });
    if (lines.length > 0) this.handlers.onNew(lines);
  }

  async loadAll(signal) {
    this.loading = true;
    let now;
    let all;
    try {
      this.address = await ownAddress();
      now = await call('getDateTime', [], { signal });
      all = await call('getFullMessage', [], { signal });
    } finally {
      this.loading = false;
    }
    // Without a cursor the server gives what is dated from here on: from a few minutes back,
    // so that a message posted between the two calls above is not missed (it may be dated
    // earlier than `now`: its time has whole seconds, or its sender's clock is behind).
    this.from = dateTimeValue(now) - CATCH_UP_DAYS;
    this.reloadNeeded = false;
    this.setReachable(true);
    this.leader.tell({ reachable: true });
    this.handlers.onAll(linesOf(all));
  }
}
