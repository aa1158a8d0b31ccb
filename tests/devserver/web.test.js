'use strict';
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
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
