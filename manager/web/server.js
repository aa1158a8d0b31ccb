// Talking to the account server over HTTP and to the native side through its adapter, and the
// records read from both: the showcase, the plug-in list, the account, the installed versions.
'use strict';

let nativeSide = null;

function native() {
  return nativeSide;
}

// The most the page reads of each answer it keeps: far above what the nine plug-ins need, far
// below what would take the web view's memory. A longer answer is not read on.
const ANSWER_LIMITS = { '/v1/plugins': 1024 * 1024, '/v1/showcase': 256 * 1024, '/v1/account': 64 * 1024 };

// The body as text, or null once it proves longer than `limit` bytes: a declared length says so
// before anything is read, and a stream is stopped as soon as it passes the bound. `stop` ends
// the request itself, so that the rest is not fetched either.
async function readBody(response, limit, stop) {
  if (!limit) return response.text();
  const declared = Number(response.headers && response.headers.get('content-length'));
  const stream = response.body;
  if (declared > limit) {
    if (stream) stream.cancel().catch(() => {});
    stop();
    return null;
  }
  if (!stream || typeof stream.getReader !== 'function') {
    const text = await response.text();
    return text.length > limit ? null : text;
  }
  const reader = stream.getReader();
  const parts = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > limit) {
      reader.cancel().catch(() => {});
      stop();
      return null;
    }
    parts.push(value);
  }
  const whole = new Uint8Array(size);
  let at = 0;
  for (const part of parts) {
    whole.set(part, at);
    at += part.byteLength;
  }
  return new TextDecoder().decode(whole);
}

// An answer the page could not read (too long, not JSON) carries `unread`, saying why, for the
// caller that keeps it.
async function api(method, path, body) {
  const sentToken = state.token;
  // A content type only with a body: on a GET without a token it would make the request a
  // preflighted one, a whole extra round trip before the sign-in screen can be drawn.
  const headers = { 'accept-language': state.lang };
  if (sentToken) headers.authorization = 'Bearer ' + sentToken;
  const request = { method, headers };
  const ending = typeof AbortController === 'function' ? new AbortController() : null;
  if (ending) request.signal = ending.signal;
  const stop = () => { if (ending) ending.abort(); };
  if (body !== undefined) {
    headers['content-type'] = 'application/json';
    request.body = JSON.stringify(body);
  }

  let status;
  let text;
  let answered = null;
  try {
    const response = await fetch(state.api + path, request);
    status = response.status;
    answered = response.headers;
    text = await readBody(response, own(ANSWER_LIMITS, path), stop);
  } catch (e) {
    return { ok: false, error: 'network' };
  }

  let data = null;
  let unread = '';
  if (text === null) unread = `longer than ${ANSWER_LIMITS[path]} bytes`;
  try {
    data = text ? JSON.parse(text) : null;
  } catch (e) {
    unread = 'not JSON: ' + e.message;
  }

  if (status === 401 && sentToken && path !== '/v1/auth/login') {
    // A token refused after a newer sign-in must not end that newer session.
    if (state.token === sentToken) await signOut(false);
    return { ok: false, error: 'unauthorized' };
  }
  if (status >= 200 && status <= 299) return unread ? { ok: true, data, unread } : { ok: true, data };
  const code = isRecord(data) && typeof data.error === 'string' && data.error ? data.error
    : 'server_error';
  const failed = { ok: false, error: code, data };
  // How long a refusal lasts, in seconds, where the server says (a locked sign-in).
  const wait = retryAfter(answered);
  if (wait !== null) failed.retryAfter = wait;
  return failed;
}

// Retry-After, in whole seconds or as a date.
function retryAfter(headers) {
  const value = headers && typeof headers.get === 'function' ? headers.get('retry-after') : null;
  if (value === null || value === undefined) return null;
  const text = String(value).trim();
  if (/^[0-9]{1,9}$/.test(text)) return Number(text);
  const at = Date.parse(text);
  return isFinite(at) ? Math.max(0, Math.ceil((at - Date.now()) / 1000)) : null;
}

async function loadShowcase() {
  const result = await api('GET', '/v1/showcase');
  const list = result.ok && isRecord(result.data) && Array.isArray(result.data.plugins)
    && result.data.plugins.length <= SHOWCASE_IDS.length * 10 ? result.data.plugins : [];
  const items = list.filter(item => isRecord(item) && typeof item.id === 'string' && catalogued(item.id)
    && isText(item.name, MAX_TEXT, true) && isText(item.description, MAX_TEXT, false));
  if (items.length < list.length) logLine(`showcase: ${list.length - items.length} entries left out`);
  state.showcaseList = items.length > 0 ? items : offlineShowcase();
}

function pickShowcase(draw = Math.random()) {
  const list = state.showcaseList;
  if (!Array.isArray(list) || list.length === 0) return;
  const fixed = state.fixedShowcase
    ? list.find(item => item && item.id === state.fixedShowcase) : undefined;
  state.showcase = fixed || list[Math.floor(draw * list.length)];
}

// The server's list is, as a rule, the offline one's nine in the same order, so the picture that
// `draw` will choose can be fetched and decoded while the list is on its way: the sign-in screen
// then appears whole in its first frame. A wrong guess costs one picture nobody sees.
function foreseeShowcase(draw) {
  const id = state.fixedShowcase || SHOWCASE_IDS[Math.floor(draw * SHOWCASE_IDS.length)];
  const picture = new Image();
  picture.srcset = showcaseSrcset(id);
  picture.src = showcaseSrc(id);
  picture.decode().catch(() => {});
  foreseenPicture = picture;
}

// Held until the first screen is drawn: the web view keeps no cache, so the picture must still be
// in use when the screen asks for it.
let foreseenPicture = null;

// Why the list could not be had, for the plug-ins screen's header. An ended session has already
// signed out.
function listError(result) {
  return result.error === 'unauthorized' ? '' : String(result.error);
}

async function loadApp() {
  const [plugins, account] = await Promise.all([api('GET', '/v1/plugins'),
    api('GET', '/v1/account')]);
  if (!plugins.ok || !account.ok) {
    state.listError = listError(plugins.ok ? account : plugins);
    return false;
  }
  state.listError = '';
  state.offline = false;
  holdPluginList(plugins);
  state.account = readAccount(account);
  state.email = state.account ? state.account.email : '';
  await readThisComputer();
  state.listedAt = Date.now();
  return true;
}

// The list fetched again while the screen stays as it is: its rows are brought up to date in
// place, so focus, a form being filled in and any installation under way are left alone.
// Answers the failed request, or { ok: true, added } with how many more updates there are than
// before.
async function refreshList() {
  const before = updateCount();
  const plugins = await api('GET', '/v1/plugins');
  state.listError = plugins.ok ? '' : listError(plugins);
  if (!plugins.ok) return plugins;
  holdPluginList(plugins);
  state.installed = await readInstalled();
  state.listedAt = Date.now();
  return { ok: true, added: updateCount() - before };
}

// The fields of the account that the page shows, each only when it is what it should be.
function readAccount(answer) {
  if (!isRecord(answer.data)) {
    logLine('account not read: ' + (answer.unread || 'not a record'));
    return null;
  }
  const { email, password_changed_at: changed } = answer.data;
  const emailFits = isText(email, MAX_TEXT, false);
  const changedFits = typeof changed === 'number' || isText(changed, MAX_VERSION, false);
  if (!emailFits || !changedFits) logLine('account: a field of the wrong kind left out');
  return { email: emailFits ? email || '' : '', password_changed_at: changedFits ? changed : null };
}

// A window that comes back after a long time away asks for the list again.
async function readInstalled() {
  const answer = await native().installed();
  return isRecord(answer) ? answer : {};
}

// What this computer holds: installed versions, paused downloads and kept packages, asked at once.
async function readThisComputer() {
  [state.installed, state.paused, state.cache] = await Promise.all([readInstalled(), readPaused(), readPackageCache()]);
}

// The packages kept on this computer; null when the native side cannot tell.
async function readPackageCache() {
  const answer = await native().packageCache();
  return isRecord(answer) ? answer : null;
}

// The downloads paused on this computer, by plug-in: { version, done, total }; each as the
// native side read it from its records, and only when it is whole.
async function readPaused() {
  const answer = await native().paused();
  const list = isRecord(answer) && Array.isArray(answer.paused) ? answer.paused : [];
  const paused = {};
  for (const item of list) {
    if (!isRecord(item) || typeof item.plugin !== 'string' || typeof item.version !== 'string' || !(amount(item.total) > 0)) continue;
    paused[item.plugin] = { version: item.version, done: Math.min(amount(item.done), amount(item.total)), total: amount(item.total) };
  }
  return paused;
}

