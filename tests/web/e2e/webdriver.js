// A small W3C WebDriver client over fetch, plus the processes it needs: a virtual X display and
// WebKitWebDriver driving MiniBrowser, WebKit as the app ships it.
'use strict';
const { spawn } = require('node:child_process');
const net = require('node:net');

const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const ELEMENT = 'element-6066-11e4-a52f-4a5d-8e0f-56f5a1b8ea5c';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Xvfb picks its own display number and tells it through a pipe.
function startDisplay() {
  return new Promise((resolve, reject) => {
    const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    let text = '';
    const timer = setTimeout(() => { child.kill(); reject(new Error('Xvfb did not start')); }, 15000);
    child.once('error', reject);
    child.stdio[3].on('data', chunk => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve({ display: ':' + text.trim(), stop: () => child.kill() });
      }
    });
  });
}

async function waitForDriver(base, child) {
  for (let i = 0; i < 200; i++) {
    if (child.exitCode !== null) throw new Error('WebKitWebDriver ended');
    try {
      const response = await fetch(base + '/status', { signal: AbortSignal.timeout(5000) });
      if (response.ok) return;
    } catch (e) { /* not listening yet */ }
    await new Promise(r => setTimeout(r, 50));
  }
  throw new Error('WebKitWebDriver did not start');
}

async function startDriver(display) {
  if (!/^:\d+$/.test(display)) throw new Error('no display');
  const port = await freePort();
  const env = { ...process.env, DISPLAY: display, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8',
    LANGUAGE: '', WEBKIT_DISABLE_COMPOSITING_MODE: '1', LIBGL_ALWAYS_SOFTWARE: '1',
    GTK_A11Y: 'none', NO_AT_BRIDGE: '1' };
  delete env.WAYLAND_DISPLAY;
  const child = spawn('WebKitWebDriver', ['--port=' + port, '--host=127.0.0.1'],
    { env, stdio: ['ignore', 'ignore', 'ignore'] });
  const base = `http://127.0.0.1:${port}`;
  await waitForDriver(base, child);
  return { base, pid: child.pid, stop: () => child.kill() };
}

class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async start(base) {
    const body = { capabilities: { alwaysMatch: { browserName: 'MiniBrowser',
      'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] } } } };
    const value = await call(base, 'POST', '/session', body);
    return new Session(base, value.sessionId);
  }

  send(method, path, body) {
    return call(this.base, method, `/session/${this.id}${path}`, body);
  }

  quit() { return call(this.base, 'DELETE', `/session/${this.id}`); }
  go(url) { return this.send('POST', '/url', { url }); }
  run(script, ...args) { return this.send('POST', '/execute/sync', { script, args }); }
  runAsync(script, ...args) { return this.send('POST', '/execute/async', { script, args }); }
  setWindow(width, height) { return this.send('POST', '/window/rect', { width, height, x: 0, y: 0 }); }

  // WebKit under Xvfb answers a screenshot only after a fresh frame, and an idle page makes
  // none: a one-pixel mark in the corner keeps frames coming while it is taken.
  async screenshot() {
    await this.startFrames();
    try {
      return Buffer.from(await this.send('GET', '/screenshot'), 'base64');
    } finally {
      await this.stopFrames();
    }
  }

  // The mark that keeps frames coming, in the document the session is in.
  startFrames() {
    return this.run(`
      const tick = document.createElement('i');
      tick.id = 'webdriver-tick';
      tick.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none';
      document.body.appendChild(tick);
      let n = 0;
      (function next() {
        if (!tick.isConnected) return;
        tick.style.background = n++ % 2 ? 'rgba(15,15,16,0.99)' : 'rgba(15,15,16,0.98)';
        requestAnimationFrame(next);
      })();`);
  }

  stopFrames() {
    return this.run('const t = document.getElementById("webdriver-tick"); if (t) t.remove();');
  }

  async find(selector) {
    const found = await this.send('POST', '/element', { using: 'css selector', value: selector });
    return found[ELEMENT];
  }

  // Pointer actions at the element's centre: the page's coordinates times the root zoom, since
  // WebKit's rectangles ignore the zoom of the root element.
  async click(selector) {
    const point = await this.run(`
      const e = document.querySelector(arguments[0]);
      if (!e) return null;
      const r = e.getBoundingClientRect();
      const k = parseFloat(document.documentElement.style.zoom) || 1;
      return [Math.round((r.left + r.width / 2) * k), Math.round((r.top + r.height / 2) * k)];`, selector);
    if (!point) throw new Error('nothing to click at ' + selector);
    await this.send('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse',
      parameters: { pointerType: 'mouse' }, actions: [
        { type: 'pointerMove', duration: 0, origin: 'viewport', x: point[0], y: point[1] },
        { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }] });
    await this.send('DELETE', '/actions');
  }

  // Keys go to the focused element, as a person types them.
  async keys(text) {
    const actions = [];
    for (const ch of text) actions.push({ type: 'keyDown', value: ch }, { type: 'keyUp', value: ch });
    await this.send('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.send('DELETE', '/actions');
  }

  // One chord: the modifiers held while the key is pressed (Shift+Tab, Control+=).
  async chord(modifiers, key) {
    const actions = [];
    for (const m of modifiers) actions.push({ type: 'keyDown', value: m });
    actions.push({ type: 'keyDown', value: key }, { type: 'keyUp', value: key });
    for (const m of modifiers.slice().reverse()) actions.push({ type: 'keyUp', value: m });
    await this.send('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.send('DELETE', '/actions');
  }

  async type(selector, text) {
    await this.click(selector);
    await this.keys(text);
  }

  // Waits for a script's answer to be true-ish; answers it.
  async until(script, what, ...args) {
    const start = Date.now();
    while (Date.now() - start < 15000) {
      const last = await this.run(script, ...args);
      if (last) return last;
      await new Promise(r => setTimeout(r, 25));
    }
    throw new Error('timed out waiting for ' + (what || script));
  }

  async settle() {
    await this.runAsync('const done = arguments[arguments.length - 1];' +
      'requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
  }
}

const KEY = { backspace: '\uE003', enter: '\uE007', tab: '\uE004', escape: '\uE00C', shift: '\uE008',
  control: '\uE009', left: '\uE012', right: '\uE014', home: '\uE011', end: '\uE010' };

// A command that WebKit leaves unanswered this long means a wedged browser, not a slow one: it
// fails, named, and so does every later command to that driver at once, rather than each waiting
// out its test's time. Starting a session starts the browser, which takes longer under load.
const ANSWER_MS = 30000;
const SESSION_START_MS = 60000;
const stalled = new Map();

async function call(base, method, path, body) {
  if (process.env.WD_DEBUG) console.error('webdriver:', method, path, body === undefined ? '' : JSON.stringify(body).slice(0, 160));
  if (stalled.has(base)) throw new Error(`${method} ${path} not sent: the browser stopped answering at ${stalled.get(base)}`);
  const limit = method === 'POST' && path === '/session' ? SESSION_START_MS : ANSWER_MS;
  let response, answer;
  try {
    response = await fetch(base + path, { method, signal: AbortSignal.timeout(limit),
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body) });
    answer = await response.json();
  } catch (e) {
    if (e.name !== 'TimeoutError') throw e;
    const what = `${method} ${path}` + (body && body.script ? ` (${body.script.trim().slice(0, 80)})` : '');
    stalled.set(base, what);
    throw new Error(`WebKitWebDriver gave no answer to ${what} in ${limit / 1000} s`);
  }
  if (!response.ok) {
    const v = answer.value || {};
    throw new Error(`${method} ${path}: ${v.error} ${v.message}`);
  }
  return answer.value;
}

module.exports = { startDisplay, startDriver, Session, KEY, freePort };
