// The send token of a server that asks for one: the user is asked once, the browser keeps
// it (memory.js), and every later call carries it (wire.js).

import * as memory from './memory.js';
import { WireError } from './wire.js';

const FIRST = 'このサーバーへの送信と削除には送信トークンが必要です。管理者から知らされた送信トークンを入力してください。';
const AGAIN = '送信トークンが違います。正しい送信トークンを入力してください。';

// Resolves to the token typed, or null when the user cancels.
function askToken(again) {
  const box = document.getElementById('token');
  const input = document.getElementById('token-input');
  document.getElementById('token-text').textContent = again ? AGAIN : FIRST;
  input.value = '';
  box.returnValue = '';
  return new Promise((resolve) => {
    box.addEventListener('close', () => {
      resolve(box.returnValue === 'ok' && input.value !== '' ? input.value : null);
    }, { once: true });
    box.showModal();
  });
}

// Runs `send` (a function returning the call's promise); when the server refuses it for
// want of the send token, asks for the token, keeps it and runs it again, once per answer.
export async function withToken(send) {
  for (;;) {
    try {
      return await send();
    } catch (error) {
      if (!(error instanceof WireError) || !error.needsToken) throw error;
      const token = await askToken(memory.token() !== '');
      if (token === null) throw error;
      memory.rememberToken(token);
    }
  }
}
