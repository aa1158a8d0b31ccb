// The development account server on a free loopback port, and requests to it the way the page
// sends them. Its stdout is kept whole, so tests can read the console lines it printed.
'use strict';
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const DEMO = require('../../tools/devserver/demo-account.json');

const LISTENING = /^listening on (http:\/\/127\.0\.0\.1:\d+)\n/;

function startDevServer(args = [], binary = process.env.DEVSERVER) {
  if (!binary) throw new Error('DEVSERVER must name the devserver executable');
  const child = spawn(binary, ['--port', '0', ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  let output = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => { output += chunk; });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => { child.kill(); reject(new Error('devserver did not start')); }, 15000);
    const fail = (why) => { clearTimeout(timer); reject(why); };
    child.once('error', fail);
    exited.then(({ code, signal }) => fail(new Error(`devserver ended with ${code ?? signal} before listening`)));
    child.stdout.on('data', function announced() {
      const found = LISTENING.exec(output);
      if (!found) return;
      clearTimeout(timer);
      child.stdout.off('data', announced);
      resolve(new DevServer(found[1], child, exited, () => output));
    });
  });
}

class DevServer {
  constructor(origin, child, exited, output) {
    this.origin = origin;
    this.child = child;
    this.exited = exited;
    this.output = output;
  }

  /** Answers how the process ended: { code, signal }. */
  stop(signal = 'SIGTERM') {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill(signal);
    return this.exited;
  }

  // The control interface.
  control(pathName, body) {
    return call(this, body === undefined ? 'GET' : 'POST', '/control/' + pathName, { body });
  }

  async code(email) {
    const answer = await this.control('code?email=' + encodeURIComponent(email));
    if (answer.status !== 200) throw new Error('no code for ' + email);
    return answer.body.code;
  }

  async requests() {
    return (await this.control('requests')).body.requests;
  }

  /** The version the server offers for every plug-in, by id. */
  async versions() {
    const token = await signIn(this);
    const list = await call(this, 'GET', '/v1/plugins', { token, lang: 'en' });
    return Object.fromEntries(list.body.plugins.map((p) => [p.id, p.version]));
  }
}

// A JSON request; answers { status, body, headers }, the body parsed where it is JSON.
async function call(server, method, path, { body, token, lang, headers = {} } = {}) {
  const all = { 'content-type': 'application/json', ...headers };
  if (lang) all['accept-language'] = lang;
  if (token) all.authorization = `Bearer ${token}`;
  const response = await fetch(server.origin + path, {
    method, headers: all, body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let parsed = null;
  try { parsed = text ? JSON.parse(text) : null; } catch { parsed = text; }
  return { status: response.status, body: parsed, headers: response.headers };
}

async function signIn(server, email = DEMO.email, password = DEMO.password) {
  const answer = await call(server, 'POST', '/v1/auth/login', { body: { email, password } });
  if (answer.status !== 200) throw new Error(`sign-in failed: ${answer.status} ${JSON.stringify(answer.body)}`);
  return answer.body.token;
}

// Extracts a package the server sent with bsdtar into `folder`, made here; answers the archive's
// entries and their top-level names.
function extractPackage(bytes, folder) {
  const zip = `${folder}.zip`;
  fs.writeFileSync(zip, bytes);
  fs.mkdirSync(folder);
  execFileSync('bsdtar', ['-x', '-f', zip, '-C', folder]);
  const entries = execFileSync('bsdtar', ['-t', '-f', zip], { encoding: 'utf8' }).split('\n').filter(Boolean);
  return { folder, entries, top: [...new Set(entries.map((e) => e.split('/')[0]))] };
}

// A GET with the token and any extra headers: the status, the headers and the whole body.
async function download(server, path, token, headers = {}) {
  const response = await fetch(server.origin + path, { headers: { authorization: `Bearer ${token}`, ...headers } });
  return { status: response.status, headers: response.headers, bytes: Buffer.from(await response.arrayBuffer()) };
}

// A GET whose body is read as it comes: the status, the announced length, the chunks with their
// arrival in ms after the start, the bytes received, and whether the connection was dropped early.
function streamed(server, path, token, headers = {}) {
  const started = Date.now();
  return new Promise((resolve, reject) => {
    http.get(server.origin + path, { headers: { authorization: `Bearer ${token}`, ...headers } }, (response) => {
      const chunks = [];
      let aborted = false;
      response.on('data', (chunk) => chunks.push({ at: Date.now() - started, chunk }));
      response.on('aborted', () => { aborted = true; });
      response.on('error', () => { aborted = true; });
      response.on('close', () => {
        const bytes = Buffer.concat(chunks.map((c) => c.chunk));
        resolve({
          status: response.statusCode,
          announced: Number(response.headers['content-length']),
          chunks,
          bytes,
          received: bytes.length,
          aborted,
          ms: Date.now() - started,
        });
      });
    }).on('error', reject);
  });
}

module.exports = { startDevServer, call, signIn, extractPackage, download, streamed, DEMO };
