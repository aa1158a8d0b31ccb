'use strict';
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startDevServer, call, signIn, extractPackage, download, streamed } = require('../harness/devserver.js');

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

const catalogue = [
  ['brevaton-master', 'brevaton', 'Brevaton Master'], ['brevaton-dyneq', 'brevaton', 'Brevaton DynEQ'],
  ['brevaton-strip', 'brevaton', 'Brevaton Strip'], ['brevaton-comp', 'brevaton', 'Brevaton Comp'],
  ['tarvo-vocal', 'tarvo', 'Tarvo Vocal'], ['tarvo-comp', 'tarvo', 'Tarvo Comp'],
  ['tarvo-verb', 'tarvo', 'Tarvo Verb'], ['tarvo-delay', 'tarvo', 'Tarvo Delay'], ['yoln-rack', 'yoln', 'Yoln Rack'],
];

let server;
let token;
let scratch;

before(async () => {
  server = await startDevServer(['--control', '--seed-version', 'yoln-rack=0.9.9']);
  token = await signIn(server);
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'devserver-'));
});
after(async () => {
  await server.stop();
  fs.rmSync(scratch, { recursive: true, force: true });
});

const extract = (bytes, name) => extractPackage(bytes, path.join(scratch, name));

describe('plug-in lists', () => {
  test('the showcase needs no token and follows the accept-language', async () => {
    const pt = await call(server, 'GET', '/v1/showcase', { lang: 'pt' });
    const en = await call(server, 'GET', '/v1/showcase', { lang: 'en' });
    assert.equal(pt.status, 200);
    assert.deepEqual(pt.body.plugins.map((p) => [p.id, p.name]), catalogue.map(([id, , name]) => [id, name]));
    assert.deepEqual(Object.keys(pt.body.plugins[0]).sort(), ['description', 'id', 'name']);
    for (let i = 0; i < catalogue.length; i++) {
      assert.ok(pt.body.plugins[i].description.length > 0);
      assert.notEqual(pt.body.plugins[i].description, en.body.plugins[i].description, catalogue[i][0]);
    }
  });

  test('the plug-in list holds the catalogue in order with versions, lines and line titles per language', async () => {
    const answers = {};
    for (const lang of ['pt', 'en', 'pt-BR', 'de', undefined]) answers[lang] = await call(server, 'GET', '/v1/plugins', { token, lang });
    const list = answers.en.body.plugins;
    assert.deepEqual(list.map((p) => [p.id, p.line, p.name]), catalogue);
    for (const p of list) {
      assert.deepEqual(Object.keys(p).sort(), ['description', 'id', 'line', 'line_name', 'name', 'release_notes', 'size', 'version']);
      assert.match(p.version, /^\d+\.\d+\.\d+$/);
    }
    // The stated size is what the (mac) package download then delivers.
    for (const id of ['tarvo-verb', 'yoln-rack']) {
      const got = await download(server, `/v1/download/${id}/mac`, token);
      assert.equal(list.find((p) => p.id === id).size, got.bytes.length, id);
    }
    assert.equal(list.find((p) => p.id === 'yoln-rack').version, '0.9.9', 'a seeded version');

    const titles = (answer) => answer.body.plugins.map((p) => p.line_name);
    assert.notDeepEqual(titles(answers.pt), titles(answers.en));
    assert.deepEqual(titles(answers['pt-BR']), titles(answers.pt));
    assert.deepEqual(titles(answers.de), titles(answers.en));
    assert.deepEqual(titles(answers.undefined), titles(answers.en));
    assert.equal(new Set(titles(answers.en)).size, 3, 'one title per line');
  });
});

describe('packages', () => {
  for (const [platform, extensions] of [['mac', ['.component', '.vst3']], ['windows', ['.vst3']]]) {
    test(`a ${platform} package holds exactly the bundles, with versions, an executable and a link`, async () => {
      const { status, headers, bytes } = await download(server, `/v1/download/tarvo-verb/${platform}`, token);
      assert.equal(status, 200);
      assert.equal(headers.get('content-type'), 'application/zip');
      assert.equal(Number(headers.get('content-length')), bytes.length);
      assert.equal(headers.get('x-sha256'), sha256(bytes));

      const { folder, top } = extract(bytes, `tarvo-verb-${platform}`);
      assert.deepEqual(top, extensions.map((e) => `Tarvo Verb${e}`));
      for (const bundle of top) {
        const contents = path.join(folder, bundle, 'Contents');
        const plist = fs.readFileSync(path.join(contents, 'Info.plist'), 'utf8');
        assert.match(plist, /<key>CFBundleShortVersionString<\/key>\s*<string>3\.1\.0<\/string>/);
        const info = JSON.parse(fs.readFileSync(path.join(contents, 'Resources', 'moduleinfo.json'), 'utf8'));
        assert.equal(info.Version, '3.1.0');
        assert.ok(fs.statSync(path.join(contents, 'MacOS', 'Tarvo Verb')).mode & 0o100, 'executable');
        assert.ok(fs.lstatSync(path.join(contents, 'Current')).isSymbolicLink());
        assert.equal(fs.readlinkSync(path.join(contents, 'Current')), 'Resources');
      }
    });
  }

  test('every plug-in\'s package carries its own bundle names', async () => {
    for (const [id, , name] of catalogue) {
      const { status, bytes } = await download(server, `/v1/download/${id}/mac`, token);
      assert.equal(status, 200, id);
      assert.deepEqual(extract(bytes, `all-${id}`).top, [`${name}.component`, `${name}.vst3`]);
    }
  });

  test('release notes: each version its own, in the language asked for, a language left out without any', async () => {
    const notesOf = async (lang, id = 'tarvo-verb') =>
      (await call(server, 'GET', '/v1/plugins', { token, lang })).body.plugins.find((p) => p.id === id).release_notes;
    // As a demo finds them: words of the current version in each language.
    assert.match(await notesOf('pt', 'yoln-rack'), /^Versão 0\.9\.9:\n/);
    assert.match(await notesOf('en', 'yoln-rack'), /^Version 0\.9\.9:\n/);

    const given = { pt: 'Novo modo <b>Sala</b>.', en: 'A new <b>Room</b> mode.' };
    assert.equal((await call(server, 'POST', '/control/version', { body: { plugin: 'tarvo-verb', version: '3.2.0', notes: given } })).status, 200);
    assert.equal(await notesOf('pt'), given.pt);
    assert.equal(await notesOf('en'), given.en);
    await call(server, 'POST', '/control/version', { body: { plugin: 'tarvo-verb', version: '3.3.0', notes: { pt: 'Só em português.' } } });
    assert.equal(await notesOf('pt'), 'Só em português.');
    assert.equal(await notesOf('en'), undefined, 'left out, not empty');
    // Going back to a version brings back its own notes.
    await call(server, 'POST', '/control/version', { body: { plugin: 'tarvo-verb', version: '3.2.0' } });
    assert.equal(await notesOf('en'), given.en);

    for (const notes of ['text', { de: 'x' }, { pt: 7 }, { en: 'x'.repeat(20000) }]) {
      const answer = await call(server, 'POST', '/control/version', { body: { plugin: 'tarvo-verb', version: '4.0.0', notes } });
      assert.equal(answer.status, 422, JSON.stringify(notes).slice(0, 40));
      assert.equal(answer.body.error, 'invalid_notes');
    }
    await call(server, 'POST', '/control/version', { body: { plugin: 'tarvo-verb', version: '3.1.0' } });
  });

  test('a new current version is served at once, in the list and in the package', async () => {
    const set = await call(server, 'POST', '/control/version', { body: { plugin: 'tarvo-delay', version: '2.3.0' } });
    assert.equal(set.status, 200);
    const list = await call(server, 'GET', '/v1/plugins', { token });
    assert.equal(list.body.plugins.find((p) => p.id === 'tarvo-delay').version, '2.3.0');
    const { bytes, headers } = await download(server, '/v1/download/tarvo-delay/windows', token);
    assert.equal(headers.get('x-sha256'), sha256(bytes));
    const { folder } = extract(bytes, 'tarvo-delay-new');
    const info = JSON.parse(fs.readFileSync(path.join(folder, 'Tarvo Delay.vst3', 'Contents', 'Resources', 'moduleinfo.json'), 'utf8'));
    assert.equal(info.Version, '2.3.0');

    for (const body of [{ plugin: 'nope', version: '1.0' }, { plugin: 'tarvo-delay', version: '' }, { plugin: 'tarvo-delay', version: '1.0<x>' }]) {
      assert.notEqual((await call(server, 'POST', '/control/version', { body })).status, 200, JSON.stringify(body));
    }
  });

  test('an unknown plug-in or platform is 404', async () => {
    for (const p of ['/v1/download/tarvo/mac', '/v1/download/Tarvo-Verb/mac', '/v1/download/tarvo-verb/linux',
                     '/v1/download/tarvo-verb', '/v1/download/tarvo-verb/mac/extra']) {
      assert.equal((await download(server, p, token)).status, 404, p);
    }
  });

  test('one-shot faults: 503, wrong, missing and malformed digest, a short body; then normal again', async () => {
    const fault = (body) => call(server, 'POST', '/control/fault', { body });
    const url = '/v1/download/brevaton-comp/mac';

    await fault({ plugin: 'brevaton-comp', fault: 'unavailable' });
    assert.equal((await download(server, url, token)).status, 503);

    await fault({ plugin: 'brevaton-comp', fault: 'wrong_digest' });
    let answer = await download(server, url, token);
    assert.equal(answer.status, 200);
    assert.match(answer.headers.get('x-sha256'), /^[0-9a-f]{64}$/);
    assert.notEqual(answer.headers.get('x-sha256'), sha256(answer.bytes));

    await fault({ plugin: 'brevaton-comp', fault: 'no_digest' });
    assert.equal((await download(server, url, token)).headers.get('x-sha256'), null);

    await fault({ plugin: 'brevaton-comp', fault: 'malformed_digest' });
    assert.equal((await download(server, url, token)).headers.get('x-sha256').length, 63);

    await fault({ plugin: 'brevaton-comp', fault: 'truncated' });
    const cut = await streamed(server, url, token);
    assert.equal(cut.status, 200);
    assert.ok(cut.received < cut.announced, `${cut.received} of ${cut.announced} bytes`);

    answer = await download(server, url, token);
    assert.equal(answer.headers.get('x-sha256'), sha256(answer.bytes), 'faults last for one download');

    await fault({ plugin: 'brevaton-comp', fault: 'unavailable', count: 2 });
    assert.equal((await download(server, '/v1/download/brevaton-comp/windows', token)).status, 503);
    assert.equal((await download(server, url, token)).status, 503);
    assert.equal((await download(server, url, token)).status, 200);

    assert.equal((await fault({ plugin: 'brevaton-comp', fault: 'melted' })).status, 422);
  });
});

describe('manuals', () => {
  test('a line\'s manual is a one-page PDF naming the line, with a matching digest and sound cross-references', async () => {
    for (const line of ['brevaton', 'tarvo', 'yoln']) {
      const { status, headers, bytes } = await download(server, `/v1/manual/${line}`, token);
      assert.equal(status, 200);
      assert.equal(headers.get('content-type'), 'application/pdf');
      assert.equal(headers.get('x-sha256'), sha256(bytes));
      const text = bytes.toString('latin1');
      assert.ok(text.startsWith('%PDF-1.'));
      assert.ok(text.endsWith('%%EOF\n'));
      assert.match(text, new RegExp(`\\(Manual ${line[0].toUpperCase()}${line.slice(1)}\\) Tj`));
      assert.match(text, /\/Count 1\b/);

      const startxref = Number(text.match(/startxref\n(\d+)\n%%EOF\n$/)[1]);
      assert.ok(text.startsWith('xref\n', startxref));
      const table = text.slice(startxref).split('\n');
      const count = Number(table[1].split(' ')[1]);
      for (let n = 1; n < count; n++) {
        const offset = Number(table[2 + n].slice(0, 10));
        assert.ok(text.startsWith(`${n} 0 obj`, offset), `object ${n} at ${offset}`);
      }
      const stream = text.match(/<< \/Length (\d+) >>\nstream\n([\s\S]*?)endstream/);
      assert.equal(Number(stream[1]), Buffer.byteLength(stream[2], 'latin1'));
    }
  });

  test('an unknown line is 404; a manual can be made unavailable once', async () => {
    for (const line of ['Tarvo', 'nope', '']) assert.equal((await download(server, `/v1/manual/${line}`, token)).status, 404, line);
    await call(server, 'POST', '/control/fault', { body: { manual: 'yoln', fault: 'unavailable' } });
    assert.equal((await download(server, '/v1/manual/yoln', token)).status, 503);
    assert.equal((await download(server, '/v1/manual/yoln', token)).status, 200);
  });
});
