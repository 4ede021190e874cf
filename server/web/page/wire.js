// The server's remote methods, called as every client calls them: one POST per call with
// the parameters in a JSON array; the answer is {"result":[value]} or {"error":"..."}.

const METHODS = '/datasnap/rest/TServerMethods1/';

// The page is one PC to the server: this host name, no MAC address.
export const PC_NAME = 'web';

// A call that failed: `status` is the HTTP status, 0 when the server could not be reached.
export class WireError extends Error {
  constructor(message, status) {
    super(message);
    this.name = 'WireError';
    this.status = status;
  }
}

export const UNREACHABLE = 'サーバーに接続できません。';

// Calls `method` with `params`; resolves to its result. `signal` aborts the call (the
// promise then rejects with the AbortError).
export async function call(method, params = [], { signal } = {}) {
  let response;
  try {
    response = await fetch(METHODS + method, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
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
