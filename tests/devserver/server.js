// Starts the built development server on a free port and talks to it.
'use strict';
const { spawn } = require('node:child_process');
const http = require('node:http');

const binary = process.env.DEVSERVER;
if (!binary) throw new Error('DEVSERVER must name the devserver executable');

async function startServer(args = []) {
  const proc = spawn(binary, ['--port', '0', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  const base = await new Promise((resolve, reject) => {
    proc.stdout.setEncoding('utf8');
    proc.stdout.on('data', (chunk) => {
      output += chunk;
      const first = output.match(/^listening on (http:\/\/127\.0\.0\.1:\d+)\n/);
      if (first) resolve(first[1]);
    });
    proc.on('exit', (code) => reject(new Error(`devserver ended with ${code} before listening`)));
  });
  return {
    base,
    output: () => output,
    async stop() {
      if (proc.exitCode === null) proc.kill('SIGTERM');
      return exited;
    },
  };
}

// A JSON request the way the page sends it; answers {status, body, headers}.
async function call(server, method, path, { body, token, lang, headers = {} } = {}) {
  const all = { 'content-type': 'application/json', ...headers };
  if (lang) all['accept-language'] = lang;
  if (token) all.authorization = `Bearer ${token}`;
  const response = await fetch(server.base + path, {
    method, headers: all, body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let parsed = null;
  try { parsed = text ? JSON.parse(text) : null; } catch { parsed = text; }
  return { status: response.status, body: parsed, headers: response.headers };
}

async function fetchBytes(server, path, token) {
  const response = await fetch(server.base + path, { headers: { authorization: `Bearer ${token}` } });
  return { status: response.status, headers: response.headers, bytes: Buffer.from(await response.arrayBuffer()) };
}

// A raw GET that reports the announced length and what actually arrived before the close.
function rawGet(server, path, token) {
  return new Promise((resolve, reject) => {
    const request = http.get(server.base + path, { headers: { authorization: `Bearer ${token}` } }, (response) => {
      let received = 0;
      let aborted = false;
      response.on('data', (chunk) => { received += chunk.length; });
      response.on('aborted', () => { aborted = true; });
      response.on('error', () => { aborted = true; });
      response.on('close', () => resolve({
        status: response.statusCode, announced: Number(response.headers['content-length']), received, aborted,
      }));
    });
    request.on('error', reject);
  });
}

const demo = { email: 'demo@brevaton.audio', password: 'Brevaton-Demo-2026' };

async function signIn(server, email = demo.email, password = demo.password) {
  const answer = await call(server, 'POST', '/v1/auth/login', { body: { email, password } });
  if (answer.status !== 200) throw new Error(`sign-in failed: ${answer.status} ${JSON.stringify(answer.body)}`);
  return answer.body.token;
}

module.exports = { startServer, call, fetchBytes, rawGet, signIn, demo };
