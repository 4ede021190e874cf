// The send form: the send windows' fields and checks, a question before sending, and the
// request that registMessage receives, built as the send windows build it. The time comes
// from the server's clock, the address from the server's view of this browser.

import { ask } from './ask.js';
import { PC_NAME, call, ownAddress } from './wire.js';
import { withToken } from './token.js';
import { ALL_GROUPS, MAX_MESSAGE_LENGTH, REQUEST_KEYS, memoToText, recordKey } from './records.js';
import * as memory from './memory.js';

const NO_MESSAGE = 'メッセージを入力してください。';
const NO_SENDER = '送信者を入力してください。';
const SEND_QUESTION = '送信して良いですか？';
const ICON_COUNT = 16;

const tooLong = (length) =>
  `メッセージは${MAX_MESSAGE_LENGTH}文字までです（今 ${length} 文字）。`;
// A value of the request is one line.
const oneLine = (text) => text.replace(/[\r\n]/g, ' ');
const namedGroup = (group) => group !== '' && group !== ALL_GROUPS;

// The request's name=value lines, as the send windows build them: in key order, dataType
// "1", the keyword only with a named group, empty values left out.
export function requestText(fields) {
  const values = {
    ...fields,
    dataType: '1',
    keyword: namedGroup(fields.groupName) ? fields.keyword : '',
  };
  return REQUEST_KEYS.map((key) => [key, String(values[key] ?? '')])
      .filter(([, value]) => value !== '')
      .map(([key, value]) => `${key}=${oneLine(value)}`)
      .join('\r\n');
}

// What keeps the form from being sent, or null. Empty means no characters at all, as in the
// windows; the length is counted as the server counts it, after the line breaks are folded.
export function inputProblem(message, sender) {
  if (message === '') return NO_MESSAGE;
  if (sender === '') return NO_SENDER;
  const length = memoToText(message).length;
  return length > MAX_MESSAGE_LENGTH ? tooLong(length) : null;
}

function randam() {
  const value = new Uint32Array(1);
  crypto.getRandomValues(value);
  return value[0] % 10000;
}

export class SendForm {
  // ownChanged(): a message is about to be posted from this browser.
  constructor(form, { ownChanged }) {
    this.form = form;
    this.ownChanged = ownChanged;
    this.field = (id) => form.querySelector(`#${id}`);
    this.buildIcons();
    this.field('sender').value = memory.sender();
    this.field('message').addEventListener('input', () => this.count());
    this.field('group').addEventListener('change', () => this.keywordState());
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      this.send();
    });
    this.count();
  }

  setGroups(groups, chosen) {
    const select = this.field('group');
    const current = select.value || chosen;
    select.replaceChildren(...[ALL_GROUPS, ...groups].map((g) => new Option(g, g)));
    select.value = [ALL_GROUPS, ...groups].includes(current) ? current : ALL_GROUPS;
    this.keywordState();
  }

  buildIcons() {
    const box = this.field('icons');
    for (let i = 0; i < ICON_COUNT; ++i) {
      const label = document.createElement('label');
      label.className = 'icon-choice';
      const input = document.createElement('input');
      input.type = 'radio';
      input.name = 'level';
      input.value = String(i);
      input.checked = i === 0;
      const picture = document.createElement('img');
      picture.src = `/web/icons/${i}.png`;
      picture.alt = '';
      picture.width = picture.height = 32;
      const caption = document.createElement('span');
      caption.textContent = `Icon${i}`;
      label.append(input, picture, caption);
      box.append(label);
    }
  }

  keywordState() {
    this.field('keyword').disabled = !namedGroup(this.field('group').value);
  }

  count() {
    const length = memoToText(this.field('message').value).length;
    const counter = this.field('message-count');
    counter.textContent = `${length} / ${MAX_MESSAGE_LENGTH}`;
    counter.classList.toggle('over', length > MAX_MESSAGE_LENGTH);
  }

  say(text, failure) {
    const status = this.field('send-status');
    status.textContent = text;
    status.classList.toggle('problem', failure);
  }

  async send() {
    const message = this.field('message').value;
    const sender = this.field('sender').value;
    const problem = inputProblem(message, sender);
    if (problem) {
      this.say(problem, true);
      this.field(problem === NO_SENDER ? 'sender' : 'message').focus();
      return;
    }
    this.say('', false);
    if (!(await ask(SEND_QUESTION))) return;
    const button = this.form.querySelector('button[type=submit]');
    button.disabled = true;
    try {
      const [now, ipAddr] = await Promise.all([call('getDateTime'), ownAddress()]);
      const fields = {
        dateTime: now.slice(0, 19),
        messageText: memoToText(message),
        groupName: this.field('group').value,
        keyword: this.field('keyword').value,
        level: Number(this.form.querySelector('input[name=level]:checked')?.value ?? -1),
        randam: randam(),
        pcName: PC_NAME,
        macAddr: '',
        ipAddr,
        senderName: sender,
      };
      // Known as this browser's before it arrives, so it is not shown as news to its sender.
      // (When the post fails the key stays: it names no record, or the one stored after all.)
      memory.rememberOwn(recordKey(fields.dateTime, String(fields.randam)));
      this.ownChanged();
      const stored = await withToken(() => call('registMessage', [requestText(fields)]));
      if (stored !== true) throw new Error('サーバーがメッセージを保存しませんでした。');
      memory.rememberSender(sender);
      this.field('message').value = '';
      this.count();
      this.say('送信しました。', false);
    } catch (error) {
      this.say(`送信できませんでした: ${error.message}`, true);
    } finally {
      button.disabled = false;
    }
  }
}
