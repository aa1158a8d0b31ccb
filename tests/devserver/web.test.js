'use strict';
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const net = require('node:net');
const { startDevServer, call, signIn, DEMO } = require('../harness/devserver.js');

let server;

before(async () => { server = await startDevServer(['--control']); });
after(async () => { await server.stop(); });

const preflight = (origin, path = '/v1/plugins') => fetch(server.origin + path, {
  method: 'OPTIONS',
  headers: { origin, 'access-control-request-method': 'POST', 'access-control-request-headers': 'content-type, accept-language, authorization' },
});

describe('cross-origin requests', () => {
  test('the page\'s origins get every preflight answered, with no caching', async () => {
    for (const origin of ['juce://juce.backend', 'http://127.0.0.1:5173', 'http://localhost:40000']) {
      for (const path of ['/v1/plugins', '/v1/auth/login', '/v1/download/tarvo-verb/mac']) {
        const answer = await preflight(origin, path);
        assert.ok(answer.status >= 200 && answer.status < 300, `${origin} ${path}`);
        assert.equal(answer.headers.get('access-control-allow-origin'), origin);
        assert.deepEqual(answer.headers.get('access-control-allow-methods').split(/, */).sort(), ['GET', 'OPTIONS', 'POST']);
        assert.deepEqual(answer.headers.get('access-control-allow-headers').split(/, */).sort(), ['accept-language', 'authorization', 'content-type']);
        assert.equal(answer.headers.get('access-control-max-age'), '0');
      }
    }
    const real = await call(server, 'GET', '/v1/showcase', { headers: { origin: 'juce://juce.backend' } });
    assert.equal(real.headers.get('access-control-allow-origin'), 'juce://juce.backend');
    assert.match(real.headers.get('vary'), /origin/i);
  });

  test('other origins get no allow headers', async () => {
    for (const origin of ['http://evil.example', 'null', 'https://127.0.0.1:5173', 'http://127.0.0.1.evil.example',
                          'http://localhost:80x', 'juce://juce.backend.evil']) {
      const answer = await preflight(origin);
      assert.equal(answer.headers.get('access-control-allow-origin'), null, origin);
      assert.equal(answer.headers.get('access-control-allow-methods'), null, origin);
      const real = await call(server, 'GET', '/v1/showcase', { headers: { origin } });
      assert.equal(real.headers.get('access-control-allow-origin'), null, origin);
    }
  });
});

describe('control interface', () => {
  test('is off unless asked for', async () => {
    const plain = await startDevServer();
    try {
      for (const [method, path, body] of [['GET', '/control/requests'], ['GET', `/control/code?email=${DEMO.email}`],
                                          ['POST', '/control/version', { plugin: 'tarvo-verb', version: '9.9.9' }],
                                          ['POST', '/control/reset', {}]]) {
        assert.equal((await call(plain, method, path, { body })).status, 404, path);
      }
      const token = await signIn(plain);
      const list = await call(plain, 'GET', '/v1/plugins', { token });
      assert.equal(list.body.plugins.find((p) => p.id === 'tarvo-verb').version, '3.1.0');
      assert.match(plain.output(), /control interface: off/);
    } finally {
      assert.deepEqual(await plain.stop(), { code: 0, signal: null }, 'a graceful stop');
    }
  });

  test('refuses requests from web pages', async () => {
    const fromPage = await call(server, 'GET', '/control/requests', { headers: { origin: 'http://127.0.0.1:5173' } });
    assert.equal(fromPage.status, 403);
    assert.equal(fromPage.headers.get('access-control-allow-origin'), null);
    const rebound = await new Promise((resolve, reject) => {
      const port = new URL(server.origin).port;
      http.get({ host: '127.0.0.1', port, path: '/control/requests', headers: { host: `attacker.example:${port}` } },
        (response) => { response.resume(); resolve(response.statusCode); }).on('error', reject);
    });
    assert.equal(rebound, 403, 'a page that rebinds a name onto the loopback');
    const probe = await preflight('http://127.0.0.1:5173', '/control/version');
    assert.equal(probe.headers.get('access-control-allow-origin'), null);
  });

  test('records what was sent, with and without a live token, but not its own requests', async () => {
    const since = (await call(server, 'GET', '/control/requests')).body.last;
    const token = await signIn(server);
    await call(server, 'GET', '/v1/plugins', { token, lang: 'pt' });
    await call(server, 'GET', '/v1/account', { token: 'f'.repeat(64) });
    await call(server, 'POST', '/v1/auth/logout', { token });
    await call(server, 'GET', '/v1/account', { token });
    await preflight('juce://juce.backend');

    const { requests, last } = (await call(server, 'GET', `/control/requests?since=${since}`)).body;
    const seen = requests.map((r) => [r.method, r.path, r.authorized, r.bearer, r.status]);
    assert.deepEqual(seen, [
      ['POST', '/v1/auth/login', false, false, 200],
      ['GET', '/v1/plugins', true, true, 200],
      ['GET', '/v1/account', false, true, 401],
      ['POST', '/v1/auth/logout', true, true, 200],
      ['GET', '/v1/account', false, true, 401],
      ['OPTIONS', '/v1/plugins', false, false, 204],
    ]);
    assert.equal(requests[1].language, 'pt');
    assert.equal(requests[5].origin, 'juce://juce.backend');
    assert.equal(last, requests[5].seq);
    assert.ok(requests.every((r, i) => i === 0 || r.seq > requests[i - 1].seq));

    await call(server, 'POST', '/control/requests/clear', { body: {} });
    assert.deepEqual((await call(server, 'GET', '/control/requests')).body.requests, []);
  });

  test('can end every session and reset the whole state', async () => {
    const token = await signIn(server);
    await call(server, 'POST', '/control/version', { body: { plugin: 'tarvo-verb', version: '9.0.0' } });
    await call(server, 'POST', '/v1/auth/start', { body: { email: 'someone@example.com' } });

    assert.equal((await call(server, 'POST', '/control/sessions/end', { body: {} })).status, 200);
    assert.equal((await call(server, 'GET', '/v1/account', { token })).status, 401);

    assert.equal((await call(server, 'POST', '/control/reset', { body: {} })).status, 200);
    assert.equal((await call(server, 'GET', '/control/code?email=someone@example.com')).status, 404);
    const fresh = await signIn(server);
    const list = await call(server, 'GET', '/v1/plugins', { token: fresh });
    assert.equal(list.body.plugins.find((p) => p.id === 'tarvo-verb').version, '3.1.0');
  });
});

describe('request paths', () => {
  // Sends one request as raw bytes and answers the status line's code, or null when none came.
  const rawStatus = (head) => new Promise((resolve, reject) => {
    const socket = net.connect(Number(new URL(server.origin).port), '127.0.0.1');
    let answer = '';
    socket.on('data', (chunk) => { answer += chunk.toString('latin1'); });
    socket.on('close', () => resolve(Number((answer.match(/^HTTP\/1\.1 (\d{3})/) || [])[1]) || null));
    socket.on('error', reject);
    socket.end(Buffer.from(head, 'latin1'));
  });

  // A request's console line comes once its answer has gone out.
  async function printed(line) {
    for (let i = 0; i < 100 && !server.output().split('\n').includes(line); i++) await new Promise((r) => setTimeout(r, 20));
    return server.output().split('\n').includes(line);
  }

  test('are printed with control characters and other bytes escaped', async () => {
    await fetch(server.origin + '/v1/%1b[31mred%1b]0;title%07%0a%c3%a9%5c');
    await rawStatus('GET /v1/\x1b[2Jraw HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n');
    for (const line of ['GET /v1/\\x1b[31mred\\x1b]0;title\\x07\\x0a\\xc3\\xa9\\x5c 404', 'GET /v1/\\x1b[2Jraw 404']) {
      assert.ok(await printed(line), line);
    }
    assert.doesNotMatch(server.output(), /[\x00-\x08\x0b-\x1f\x7f-\xff]/, 'nothing but text and line ends reaches the console');
  });

  test('with an encoded slash or NUL in a segment are refused; elsewhere in the address they mean what they say', async () => {
    const token = await signIn(server);
    for (const p of ['/v1/download/tarvo-verb%2fmac', '/v1/download/tarvo-verb%2Fmac', '/v1/manual/tarvo%00',
                     '/v1/account%00', '/v1/plugins%00.json', '/control/requests%2f']) {
      const answer = await call(server, 'GET', p, { token });
      assert.equal(answer.status, 400, p);
      assert.deepEqual(answer.body, { error: 'bad_request' }, p);
    }
    assert.equal((await call(server, 'GET', '/v1/download/tarvo-verb/mac', { token })).status, 200);
    assert.equal((await call(server, 'GET', '/v1/download/tarvo%2dverb/mac', { token })).status, 200, 'other escapes decode as before');
    assert.equal((await call(server, 'GET', '/control/code?email=a%2fb%00@example.com')).status, 404, 'a query is no path');
  });
});

describe('connections', () => {
  // A client that sends a request's head one header line at a time, every 200 ms, and never
  // finishes it; answers when the server closed the connection, in ms after the start.
  function dribble(port) {
    const started = Date.now();
    const socket = net.connect(port, '127.0.0.1');
    let line = 0;
    let timer;
    socket.on('connect', () => {
      socket.write('GET /v1/showcase HTTP/1.1\r\nHost: 127.0.0.1\r\n');
      timer = setInterval(() => socket.write(`X-Line-${line++}: slowly\r\n`), 200);
    });
    socket.on('error', () => {});
    const closed = new Promise((resolve) => socket.on('close', () => { clearInterval(timer); resolve(Date.now() - started); }));
    // Gives up by itself well after the server should have: a server that never closes fails the test.
    const giveUp = setTimeout(() => socket.destroy(), 15000);
    return closed.then((ms) => { clearTimeout(giveUp); return ms; });
  }

  test('twenty clients dribbling header lines neither stop others being answered nor keep their connections', async () => {
    const port = Number(new URL(server.origin).port);
    const started = Date.now();
    const dribblers = Array.from({ length: 20 }, () => dribble(port));
    let firstClosed = Infinity;
    dribblers.forEach((d) => d.then((ms) => { firstClosed = Math.min(firstClosed, ms); }));
    await new Promise((resolve) => setTimeout(resolve, 500));

    for (let i = 0; i < 10; i++) {
      const answer = await call(server, 'GET', '/v1/showcase', { headers: { connection: 'close' } });
      assert.equal(answer.status, 200);
    }
    assert.ok(Date.now() - started < firstClosed, 'answered while every dribbler still held its connection');

    const closedAfter = await Promise.all(dribblers);
    for (const ms of closedAfter) {
      assert.ok(ms >= 4000 && ms < 12000, `a dribbler was closed after ${ms} ms, the read time-out is 5 s`);
    }
  });
});

describe('process', () => {
  test('prints a parseable first line and the demo account, refuses bad options, stops on SIGINT', async () => {
    const { spawnSync } = require('node:child_process');
    assert.match(server.output(), /^listening on http:\/\/127\.0\.0\.1:\d+\ndemo account: demo@brevaton\.audio \/ \S{12,}\n/);
    for (const args of [['--port', 'x'], ['--port', '70000'], ['--seed-version', 'nope=1.0'], ['--seed-version', 'tarvo-verb=<1>'], ['--bogus']]) {
      assert.equal(spawnSync(process.env.DEVSERVER, args).status, 2, args.join(' '));
    }
    const taken = spawnSync(process.env.DEVSERVER, ['--port', new URL(server.origin).port], { timeout: 5000 });
    assert.equal(taken.status, 1, 'a port in use');

    const other = await startDevServer();
    assert.equal((await other.stop('SIGINT')).code, 0);
  });
});
