'use strict';
const { describe, test, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const harness = require('../harness/devserver.js');
const { startDevServer, call, signIn, extractPackage } = harness;

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
const url = '/v1/download/tarvo-verb/mac';

let server;
let token;
let scratch;

before(async () => {
  server = await startDevServer(['--control']);
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'devserver-transfers-'));
});
after(async () => {
  await server.stop();
  fs.rmSync(scratch, { recursive: true, force: true });
});
beforeEach(async () => {
  await server.control('reset', {});
  token = await signIn(server);
});

const control = (name, body) => server.control(name, body);
const get = (p, headers = {}) => harness.download(server, p, token, headers);
const streamed = (p, headers = {}, from = server, as = token) => harness.streamed(from, p, as, headers);

describe('ranges', () => {
  test('a package has an entity tag and answers one range with 206, a range past its end or unreadable with 416', async () => {
    const whole = await get(url);
    const size = whole.bytes.length;
    assert.equal(whole.status, 200);
    assert.equal(whole.headers.get('etag'), `"${sha256(whole.bytes)}"`);
    assert.equal(whole.headers.get('x-sha256'), sha256(whole.bytes));
    assert.equal(whole.headers.get('accept-ranges'), 'bytes');

    const cases = [
      ['bytes=1000-', 1000, size - 1],
      ['bytes=0-', 0, size - 1],
      ['bytes=10-19', 10, 19],
      ['bytes=100-999999', 100, size - 1],
      ['bytes=-300', size - 300, size - 1],
      [`bytes=${size - 1}-`, size - 1, size - 1],
    ];
    for (const [range, first, last] of cases) {
      const part = await get(url, { range });
      assert.equal(part.status, 206, range);
      assert.equal(part.headers.get('content-range'), `bytes ${first}-${last}/${size}`, range);
      assert.deepEqual(part.bytes, whole.bytes.subarray(first, last + 1), range);
      assert.equal(part.headers.get('x-sha256'), sha256(whole.bytes), 'the digest is the whole package\'s');
    }

    for (const range of [`bytes=${size}-`, 'bytes=99999999-']) {
      const beyond = await get(url, { range });
      assert.equal(beyond.status, 416, range);
      assert.equal(beyond.headers.get('content-range'), `bytes */${size}`);
    }
    for (const range of ['lines=1-2', 'bytes=x-']) assert.equal((await get(url, { range })).status, 416, range);
    const several = await get(url, { range: 'bytes=0-9,20-29' });
    assert.equal(several.status, 200, 'more than one range gets the whole package');
    assert.deepEqual(several.bytes, whole.bytes);
  });

  test('If-Range with the entity tag or the digest keeps the range; another value or a new version gets the whole package', async () => {
    const whole = await get(url);
    const digest = sha256(whole.bytes);
    for (const condition of [`"${digest}"`, digest]) {
      assert.equal((await get(url, { range: 'bytes=500-', 'if-range': condition })).status, 206, condition);
    }
    for (const condition of [`"${'0'.repeat(64)}"`, `W/"${digest}"`, 'Tue, 01 Jun 2027 12:00:00 GMT']) {
      const answer = await get(url, { range: 'bytes=500-', 'if-range': condition });
      assert.equal(answer.status, 200, condition);
      assert.deepEqual(answer.bytes, whole.bytes, condition);
    }

    await control('version', { plugin: 'tarvo-verb', version: '3.2.0' });
    const fresh = await get(url, { range: 'bytes=500-', 'if-range': `"${digest}"` });
    assert.equal(fresh.status, 200);
    assert.notEqual(sha256(fresh.bytes), digest);
    assert.equal(fresh.headers.get('etag'), `"${sha256(fresh.bytes)}"`);
  });

  test('a JSON answer is never cut to a range', async () => {
    const list = await call(server, 'GET', '/v1/plugins', { token, headers: { range: 'bytes=0-9' } });
    assert.equal(list.status, 200);
    assert.equal(list.body.plugins.length, 9);
  });
});

describe('cut transfers', () => {
  test('a cut drops the connection after that many bytes; a resume with the entity tag completes the same package', async () => {
    const whole = await get(url);
    assert.equal((await control('fault', { plugin: 'tarvo-verb', fault: 'cut', after: 1000 })).status, 200);

    const cut = await streamed(url);
    assert.equal(cut.status, 200);
    assert.equal(cut.announced, whole.bytes.length);
    assert.equal(cut.bytes.length, 1000);
    assert.ok(cut.aborted, 'the connection ended early');

    const rest = await get(url, { range: 'bytes=1000-', 'if-range': `"${sha256(whole.bytes)}"` });
    assert.equal(rest.status, 206);
    assert.equal(sha256(Buffer.concat([cut.bytes, rest.bytes])), sha256(whole.bytes));
    assert.deepEqual((await get(url)).bytes, whole.bytes, 'a cut lasts for one download');
  });

  test('a cut counts the bytes of the answer it cuts, ranges and manuals included, for as many downloads as asked', async () => {
    const size = (await get(url)).bytes.length;
    await control('fault', { plugin: 'tarvo-verb', fault: 'cut', after: 100, count: 2 });
    const ranged = await streamed(url, { range: 'bytes=2000-' });
    assert.equal(ranged.status, 206);
    assert.equal(ranged.announced, size - 2000);
    assert.equal(ranged.bytes.length, 100);
    assert.equal((await streamed(url)).bytes.length, 100, 'the second download is cut too');
    assert.equal((await streamed(url)).bytes.length, size);

    await control('fault', { manual: 'yoln', fault: 'cut', after: 0 });
    const manual = await streamed('/v1/manual/yoln');
    assert.equal(manual.bytes.length, 0);
    assert.ok(manual.announced > 0);
  });

  test('a cut needs a whole number of bytes', async () => {
    for (const body of [{ plugin: 'tarvo-verb', fault: 'cut' }, { plugin: 'tarvo-verb', fault: 'cut', after: -1 },
                        { plugin: 'tarvo-verb', fault: 'cut', after: 1.5 }, { plugin: 'tarvo-verb', fault: 'cut', after: '10' }]) {
      const answer = await control('fault', body);
      assert.equal(answer.status, 422, JSON.stringify(body));
      assert.deepEqual(answer.body, { error: 'invalid_fault' });
    }
  });
});

describe('package size', () => {
  test('pads a package to exactly that size, a valid package of the same bundles and versions', async () => {
    const bytes = 3000000;
    const set = await control('package-size', { plugin: 'tarvo-verb', bytes });
    assert.equal(set.status, 200);
    assert.deepEqual(set.body, { plugin: 'tarvo-verb', bytes, binaryBytes: 0 });

    for (const [platform, bundles] of [['mac', ['Tarvo Verb.component', 'Tarvo Verb.vst3']], ['windows', ['Tarvo Verb.vst3']]]) {
      const padded = await get(`/v1/download/tarvo-verb/${platform}`);
      assert.equal(padded.status, 200);
      assert.equal(padded.bytes.length, bytes, platform);
      assert.equal(Number(padded.headers.get('content-length')), bytes);
      assert.equal(padded.headers.get('x-sha256'), sha256(padded.bytes));

      const { folder, top } = extractPackage(padded.bytes, path.join(scratch, `padded-${platform}`));
      assert.deepEqual(top, bundles, platform);
      const filler = path.join(folder, bundles[0], 'Contents', 'Resources', 'filler.bin');
      assert.ok(fs.statSync(filler).size > bytes - 10000, 'the filler makes up the size');
      assert.ok(fs.statSync(filler).blocks * 512 >= fs.statSync(filler).size - 4096, 'the filler is no sparse file');
      const plist = fs.readFileSync(path.join(folder, bundles[0], 'Contents', 'Info.plist'), 'utf8');
      assert.match(plist, /<string>3\.1\.0<\/string>/);

      const part = await get(`/v1/download/tarvo-verb/${platform}`, { range: 'bytes=1234567-' });
      assert.deepEqual(part.bytes, padded.bytes.subarray(1234567), 'a range inside the filler and past it');
    }

    assert.notEqual((await get('/v1/download/tarvo-comp/mac')).bytes.length, bytes, 'other plug-ins keep their size');
    const listed = await get('/v1/plugins');
    const sizes = JSON.parse(Buffer.from(listed.bytes).toString()).plugins;
    assert.equal(sizes.find((p) => p.id === 'tarvo-verb').size, bytes, 'the list states the padded size');
    assert.ok(sizes.find((p) => p.id === 'tarvo-comp').size < 10000);
    await control('package-size', { plugin: 'tarvo-verb', bytes: 0 });
    assert.ok((await get(url)).bytes.length < 10000, '0 gives the package its own size again');
  });

  test('past 4 GiB a package is a Zip64 archive that another reader lists, its filler served as it is read', async () => {
    const bytes = 2 ** 32 + 123457;
    await control('package-size', { plugin: 'tarvo-verb', bytes });

    // Its head and tail in a file of its size with a hole between: the directories are whole,
    // only the filler's data is missing, which a listing does not read.
    const head = await get(url, { range: 'bytes=0-65535' });
    const tail = await get(url, { range: `bytes=${bytes - 65536}-` });
    assert.equal(head.status, 206);
    assert.equal(tail.headers.get('content-range'), `bytes ${bytes - 65536}-${bytes - 1}/${bytes}`);
    const zip = path.join(scratch, 'zip64.zip');
    const file = fs.openSync(zip, 'w');
    fs.writeSync(file, head.bytes, 0, head.bytes.length, 0);
    fs.writeSync(file, tail.bytes, 0, tail.bytes.length, bytes - 65536);
    fs.closeSync(file);

    const listing = JSON.parse(require('node:child_process').execFileSync('python3', ['-c',
      'import json, sys, zipfile\n'
      + 'z = zipfile.ZipFile(sys.argv[1])\n'
      + 'print(json.dumps([[i.filename, i.file_size, i.header_offset] for i in z.infolist()]))', zip], { encoding: 'utf8' }));
    const filler = listing.find(([name]) => name.endsWith('/Resources/filler.bin'));
    assert.ok(filler[1] > 2 ** 32 && filler[1] < bytes, 'the filler holds most of the size');
    assert.equal(tail.bytes.readUInt32LE(tail.bytes.length - 6), 0xffffffff, 'the directory lies past 4 GiB, its offset marked');
    assert.deepEqual([...new Set(listing.map(([name]) => name.split('/')[0]))], ['Tarvo Verb.component', 'Tarvo Verb.vst3']);
    assert.equal(tail.bytes.subarray(-22, -18).toString('latin1'), 'PK\x05\x06');
    assert.equal(tail.bytes.subarray(-42, -38).toString('latin1'), 'PK\x06\x07', 'a Zip64 locator before the end record');
    await control('package-size', { plugin: 'tarvo-verb', bytes: 0 });
  });

  test('with binaries, two releases share their resources byte for byte and differ in every binary; the record shows each range', async () => {
    const binaryBytes = 200000;
    await control('package-size', { plugin: 'tarvo-verb', bytes: 1500000, binaryBytes });
    const release = async (version) => {
      await control('version', { plugin: 'tarvo-verb', version });
      const { bytes } = await get(url);
      assert.equal(bytes.length, 1500000, version);
      return extractPackage(bytes, path.join(scratch, `release-${version}`)).folder;
    };
    const [older, newer] = [await release('3.0.0'), await release('3.1.0')];
    const read = (folder, file) => fs.readFileSync(path.join(folder, file));
    const resource = 'Tarvo Verb.component/Contents/Resources/filler.bin';
    assert.deepEqual(read(older, resource), read(newer, resource), 'the resources are the same');

    for (const bundle of ['Tarvo Verb.component', 'Tarvo Verb.vst3']) {
      const binary = `${bundle}/Contents/MacOS/engine.bin`;
      const [a, b] = [read(older, binary), read(newer, binary)];
      assert.equal(a.length, binaryBytes);
      assert.equal(b.length, binaryBytes);

      // No stretch of a block's size in common, with each other or with the resources.
      const stretch = (bytes) => bytes.subarray(1000, 1000 + 4096);
      assert.equal(b.indexOf(stretch(a)), -1, bundle);
      assert.equal(read(newer, resource).indexOf(stretch(b)), -1, bundle);
    }

    await server.control('requests/clear', {});
    await get(url, { range: 'bytes=100-199' });
    await get(url);
    const record = (await server.control('requests')).body.requests.filter((r) => r.path === url);
    assert.deepEqual(record.map(({ range, status, length }) => ({ range, status, length })),
                     [{ range: 'bytes=100-199', status: 206, length: 100 }, { range: '', status: 200, length: 1500000 }]);
  });

  test('a size smaller than the package leaves it as it is; a wrong size or plug-in is refused', async () => {
    const natural = (await get(url)).bytes;
    await control('package-size', { plugin: 'tarvo-verb', bytes: 100 });
    assert.deepEqual((await get(url)).bytes, natural);

    for (const [body, status, error] of [[{ plugin: 'nope', bytes: 1000 }, 404, 'unknown_plugin'],
                                         [{ plugin: 'tarvo-verb', bytes: -1 }, 422, 'invalid_size'],
                                         [{ plugin: 'tarvo-verb', bytes: 16000000001 }, 422, 'invalid_size'],
                                         [{ plugin: 'tarvo-verb' }, 422, 'invalid_size'],
                                         [{ plugin: 'tarvo-verb', bytes: 1000, binaryBytes: -1 }, 422, 'invalid_size']]) {
      const answer = await control('package-size', body);
      assert.equal(answer.status, status, JSON.stringify(body));
      assert.deepEqual(answer.body, { error });
    }
  });
});

describe('throttle', () => {
  test('limits every download to the rate, in a trickle of pieces, while other requests are answered at once', async () => {
    const whole = (await get(url)).bytes;
    const size = whole.length;
    const rate = 2000;
    assert.deepEqual((await control('throttle', { bytesPerSecond: rate })).body, { bytesPerSecond: rate, bytesPerConnection: 0 });

    const slow = streamed(url);
    const started = Date.now();
    const list = await call(server, 'GET', '/v1/plugins', { token });
    assert.equal(list.status, 200);
    const listed = Date.now() - started;

    const answer = await slow;
    assert.equal(answer.bytes.length, size);
    assert.deepEqual(answer.bytes, whole);
    assert.ok(answer.ms >= (size - rate / 20) / rate * 1000, `${size} bytes at ${rate} B/s took ${answer.ms} ms`);
    assert.ok(answer.chunks.length >= 10, `${answer.chunks.length} pieces`);
    // Pieces of a hundredth of a second's bytes, not of one or two: a receiver pays for each piece,
    // and WebKit's web process, holding a fetched body, in proportion to the pieces before it.
    const sizes = answer.chunks.map((c) => c.chunk.length).sort((a, b) => a - b);
    assert.ok(sizes[sizes.length >> 1] >= rate / 100, `median piece ${sizes[sizes.length >> 1]} bytes`);
    assert.ok(listed < answer.ms, 'the list did not wait for the download');
  });

  test('a new rate applies to a running download; a reset ends the limit', async () => {
    const size = (await get(url)).bytes.length;
    await control('throttle', { bytesPerSecond: 100 });
    const slow = streamed(url);
    await new Promise((resolve) => setTimeout(resolve, 500));
    await control('throttle', { bytesPerSecond: 0 });
    const answer = await slow;
    assert.equal(answer.bytes.length, size);
    assert.ok(answer.ms < size / 100 * 1000 / 4, `released after ${answer.ms} ms`);

    await control('throttle', { bytesPerSecond: 50 });
    await control('reset', {});
    token = await signIn(server);
    const free = await streamed(url);
    assert.ok(free.ms < size / 50 * 1000 / 4, `after the reset: ${free.ms} ms`);

    for (const body of [{ bytesPerSecond: -5 }, { bytesPerSecond: 'fast' }, {}, { bytesPerConnection: -1 },
      { bytesPerConnection: 1.5 }, { bytesPerSecond: 10, bytesPerConnection: 'slow' }]) {
      assert.equal((await control('throttle', body)).status, 422, JSON.stringify(body));
    }
  });

  test('per connection each download gets the rate; for the whole server they share it', async () => {
    const size = 100000;
    const rate = 100000;
    await control('package-size', { plugin: 'tarvo-verb', bytes: size });
    const pair = async () => {
      const started = Date.now();
      const both = await Promise.all([streamed(url), streamed(url)]);
      for (const one of both) assert.equal(one.bytes.length, size);
      return { each: both.map((one) => one.ms), all: Date.now() - started };
    };
    // A bucket holds a twentieth of a second's bytes, so that much may go at once.
    const alone = (size - rate / 20) / rate * 1000;
    const shared = (2 * size - rate / 20) / rate * 1000;

    assert.deepEqual((await control('throttle', { bytesPerConnection: rate })).body,
      { bytesPerSecond: 0, bytesPerConnection: rate });
    const side = await pair();
    for (const ms of side.each) assert.ok(ms >= alone, `one of two at ${rate} B/s a connection: ${ms} ms`);
    assert.ok(side.all < shared, `two at once, each at ${rate} B/s, took ${side.all} ms`);

    // Naming only the whole server's rate turns the per-connection one off.
    assert.deepEqual((await control('throttle', { bytesPerSecond: rate })).body,
      { bytesPerSecond: rate, bytesPerConnection: 0 });
    const whole = await pair();
    assert.ok(Math.max(...whole.each) >= shared, `two sharing ${rate} B/s: ${whole.each} ms`);

    // Both: each connection stays under its own limit beneath a wider one for the server.
    await control('throttle', { bytesPerSecond: 10 * rate, bytesPerConnection: rate });
    for (const ms of (await pair()).each) assert.ok(ms >= alone, `under both limits: ${ms} ms`);
  });

  test('a stop does not wait for a trickling download', async () => {
    const own = await startDevServer(['--control']);
    try {
      await call(own, 'POST', '/control/throttle', { body: { bytesPerSecond: 10 } });
      const ownToken = await signIn(own);
      const trickle = streamed(url, {}, own, ownToken);
      await new Promise((resolve) => setTimeout(resolve, 300));
      const stopped = Date.now();
      assert.deepEqual(await own.stop(), { code: 0, signal: null });
      assert.ok(Date.now() - stopped < 3000, `stopped after ${Date.now() - stopped} ms`);
      const cut = await trickle;
      assert.ok(cut.bytes.length < cut.announced / 10, `${cut.bytes.length} of ${cut.announced} bytes`);
    } finally {
      await own.stop();
    }
  });
});

describe('a given package file', () => {
  test('is served as it is for its plug-in\'s mac package, ranges and list size included; the rest stay made', async () => {
    const file = path.join(scratch, 'given.zip');
    const bytes = crypto.randomBytes(300000);
    fs.writeFileSync(file, bytes);
    const own = await startDevServer(['--control', '--package', `tarvo-verb=${file}`]);
    try {
      const ownToken = await signIn(own);
      const whole = await harness.download(own, url, ownToken);
      assert.equal(whole.status, 200);
      assert.deepEqual(whole.bytes, bytes);
      assert.equal(whole.headers.get('x-sha256'), sha256(bytes));
      const part = await harness.download(own, url, ownToken, { range: 'bytes=1000-' });
      assert.equal(part.status, 206);
      assert.deepEqual(part.bytes, bytes.subarray(1000));
      const list = await call(own, 'GET', '/v1/plugins', { token: ownToken });
      assert.equal(list.body.plugins.find((p) => p.id === 'tarvo-verb').size, bytes.length);
      const other = await harness.download(own, '/v1/download/yoln-rack/mac', ownToken);
      assert.equal(other.status, 200);
      assert.notDeepEqual(other.bytes.subarray(0, 4), bytes.subarray(0, 4));
    } finally {
      await own.stop();
    }
    for (const wrong of [['--package', 'no-such-plugin=' + file], ['--package', `tarvo-verb=${file}.missing`]]) {
      await assert.rejects(startDevServer(wrong), /before listening/, wrong.join(' '));
    }
  });
});
