// One tab of a browser leads the others on the same server: it alone holds the server's wait
// and tells the other tabs what the wait brought, so that a browser holds one connection
// however many tabs show the page (browsers allow only a few per server).
//
// Over a BroadcastChannel: a new tab asks who leads ("hello"); the leader answers at once and
// says it leads every BEAT_MS. A tab that hears no leader for SILENCE_MS (or hears it leave)
// leads; when two lead, the older tab keeps the lead. Without BroadcastChannel a tab leads
// itself alone.

const CHANNEL = 'qelm.feed';
export const BEAT_MS = 2000;
export const SILENCE_MS = 8000;
const HELLO_MS = 300;

// Older tabs have smaller ids: the lead stays with the tab that has held it longest.
const newId = () => `${Math.round(performance.timeOrigin).toString().padStart(15, '0')}.${Math.random()}`;

export class TabLeader {
  // onLead(leading): the tab took or gave up the lead. onNews(data): what the leader told.
  constructor({ onLead, onNews }) {
    this.handlers = { onLead, onNews };
    this.id = newId();
    this.leading = false;
    this.heard = 0; // when the leader was last heard
    this.channel = typeof BroadcastChannel === 'function' ? new BroadcastChannel(CHANNEL) : null;
  }

  start() {
    if (!this.channel) {
      this.lead(true);
      return;
    }
    this.channel.onmessage = (event) => this.receive(event.data);
    addEventListener('pagehide', () => {
      if (this.leading) this.post({ type: 'bye' });
    });
    this.post({ type: 'hello' });
    setTimeout(() => {
      if (!this.heardRecently()) this.lead(true);
    }, HELLO_MS);
    setInterval(() => this.tick(), BEAT_MS);
  }

  // Tells the other tabs (the leader's news).
  tell(data) {
    if (this.leading && this.channel) this.post({ type: 'news', data });
  }

  heardRecently() {
    return this.heard !== 0 && Date.now() - this.heard < SILENCE_MS;
  }

  tick() {
    if (this.leading) this.post({ type: 'beat' });
    else if (!this.heardRecently()) this.lead(true);
  }

  post(message) {
    this.channel.postMessage({ ...message, from: this.id });
  }

  lead(leading) {
    if (leading && this.channel) this.post({ type: 'beat' });
    if (this.leading === leading) return;
    this.leading = leading;
    this.handlers.onLead(leading);
  }

  receive(message) {
    switch (message.type) {
      case 'hello':
        if (this.leading) this.post({ type: 'beat' });
        break;
      case 'beat':
      case 'news':
        if (this.leading && message.from > this.id) {
          this.post({ type: 'beat' }); // the other tab gives up
          break;
        }
        this.heard = Date.now();
        this.lead(false);
        if (message.type === 'news') this.handlers.onNews(message.data);
        break;
      case 'bye':
        this.heard = 0;
        this.lead(true);
        break;
      default:
        break;
    }
  }
}
