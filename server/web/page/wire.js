// The server's remote methods, called as every client calls them: one POST per call with
// the parameters in a JSON array; the answer is {"result":[value]} or {"error":"..."}.
// Every call names the page as the poster and carries the send token once one is known, as
// the clients do (headers X-Qelm-Pc, X-Qelm-Mac, X-Qelm-Token; values percent-encoded).

import * as memory from './memory.js';

const METHODS = '/datasnap/rest/TServerMethods1/';

// The host name that the page's posts carry (no MAC address). The page is no PC that
// messages are delivered to: its waits name none.
export const PC_NAME = 'web';

// A call that failed: `status` is the HTTP status, 0 when the server could not be reached.
// `needsToken`: the server refused it for want of its send token (or a wrong one).
export class WireError extends Error {
  constructor(message, status, needsToken = false) {
    super(message);
    this.name = 'WireError';
    this.status = status;
    this.needsToken = needsToken;
  }
}

const TOKEN_REFUSED = 'このサーバーへの送信と削除には正しい送信トークンが必要です。';
const PC_REFUSED = 'このサーバーはこの端末からの送信・削除を許可していません（アクセスチェック）。';

function headers() {
  const all = {
    'Content-Type': 'application/json',
    'X-Qelm-Pc': encodeURIComponent(PC_NAME),
    'X-Qelm-Mac': '',
  };
  const token = memory.token();
  if (token !== '') all['X-Qelm-Token'] = encodeURIComponent(token);
  return all;
}

// What a refused (403) call tells the user, with the server's reason.
function refusal(reason) {
  const needsToken = reason.includes('X-Qelm-Token');
  return new WireError(`${needsToken ? TOKEN_REFUSED : PC_REFUSED} (${reason})`, 403, needsToken);
}

export const UNREACHABLE = 'サーバーに接続できません。';

// Calls `method` with `params`; resolves to its result. `signal` aborts the call (the
// promise then rejects with the AbortError).
export async function call(method, params = [], { signal } = {}) {
  let response;
  try {
    response = await fetch(METHODS + method, {
      method: 'POST',
      headers: headers(),
      body: JSON.stringify({ _parameters: params }),
      cache: 'no-store',
      signal,
    });
  } catch (error) {
    if (error.name === 'AbortError') throw error;
    throw new WireError(UNREACHABLE, 0);
  }
  let body = null;
  try {
    body = await response.json();
  } catch (error) {
    if (error.name === 'AbortError') throw error;
  }
  if (response.ok && body && Array.isArray(body.result)) return body.result[0];
  const message = body && typeof body.error === 'string' ? body.error : `HTTP ${response.status}`;
  if (response.status === 403) throw refusal(message);
  throw new WireError(message, response.status);
}

// The address the server sees this browser at (for the records it posts).
export async function ownAddress() {
  let response;
  try {
    response = await fetch('/web/address', { cache: 'no-store' });
  } catch {
    throw new WireError(UNREACHABLE, 0);
  }
  if (!response.ok) throw new WireError(`HTTP ${response.status}`, response.status);
  return (await response.text()).trim();
}
