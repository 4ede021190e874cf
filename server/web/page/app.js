// The page: the message list kept live, the group shown, the send form, deleting own
// messages and the delivery counts, wired together.

import { ask } from './ask.js';
import { SendForm } from './compose.js';
import { Coverage } from './coverage.js';
import { LiveFeed } from './live.js';
import * as memory from './memory.js';
import { MessageList } from './messages.js';
import { ALL_GROUPS, dateTimeValue, tabSplit } from './records.js';
import { withToken } from './token.js';
import { call } from './wire.js';

const DELETE_QUESTION = '削除しますか？';
const RELOAD_MS = 5 * 60 * 1000;
const TITLE = document.title;
const $ = (id) => document.getElementById(id);

const coverage = new Coverage($('audience'));
const list = new MessageList($('messages'), $('empty'), { onDelete: remove, coverage });
const form = new SendForm($('send-form'), { ownChanged: () => list.setOwn(memory.ownSet()) });
list.setOwn(memory.ownSet());
// The form stays open beside the list on a wide screen; on a phone it opens on demand.
$('compose').open = matchMedia('(min-width: 900px)').matches;

let loaded = false;
const feed = new LiveFeed({
  sender: () => memory.sender(),
  onAll(lines) {
    // After the first load, what a reload finds that was not shown is news.
    list.replaceAll(lines, loaded);
    loaded = true;
    showNews();
  },
  onNew(lines) {
    list.add(lines);
    showNews();
  },
  onReachable(reachable) {
    $('offline').hidden = reachable;
    if (reachable) loadGroups();
  },
});

// The number of unseen messages in the title and for screen readers.
function showNews() {
  const unseen = list.unseenCount();
  document.title = unseen > 0 ? `(${unseen}) ${TITLE}` : TITLE;
  $('arrivals').textContent = unseen > 0 ? `新着メッセージ ${unseen} 件` : '';
}

// A click or a key on the page means the user is looking at it.
for (const event of ['pointerdown', 'keydown']) {
  document.addEventListener(event, () => {
    if (document.visibilityState !== 'visible' || list.unseenCount() === 0) return;
    list.clearNew();
    showNews();
  });
}

function notice(text) {
  $('notice').textContent = text;
}

async function loadGroups() {
  let groups;
  try {
    groups = tabSplit(await call('getGroupName'), true).filter((g) => g !== ALL_GROUPS);
  } catch {
    return; // tried again when the server is back
  }
  const choices = [ALL_GROUPS, ...groups];
  const view = $('view-group');
  const wanted = view.value || memory.group();
  view.replaceChildren(...choices.map((g) => new Option(g, g)));
  view.value = choices.includes(wanted) ? wanted : ALL_GROUPS;
  form.setGroups(groups, view.value);
  showGroup();
}

function showGroup() {
  const group = $('view-group').value;
  list.setGroup(group === ALL_GROUPS ? '' : group);
  showNews();
}

$('view-group').addEventListener('change', () => {
  memory.rememberGroup($('view-group').value);
  showGroup();
});

$('refresh').addEventListener('click', () => {
  feed.reload();
  coverage.refresh();
});

// Messages deleted elsewhere, or moved to the backup, leave the list at the next full load:
// one every few minutes while the page is on screen.
setInterval(() => {
  if (document.visibilityState === 'visible') feed.reload();
}, RELOAD_MS);

async function remove(record) {
  if (!(await ask(DELETE_QUESTION))) return;
  try {
    const deleted = await withToken(() => call('deleteMessage',
                                               [dateTimeValue(record.dateTime), Number(record.randam)]));
    memory.forgetOwn(record.key);
    list.setOwn(memory.ownSet());
    if (deleted) {
      list.remove(record.key);
      notice('');
    } else {
      notice('このメッセージはもうありません。');
      feed.reload();
    }
  } catch (error) {
    notice(`削除できませんでした: ${error.message}`);
  }
}

feed.start();
