// The words the page and the native side share, read from both: the functions the native side
// registers, the events it sends, the steps of an installation, the error codes, the products
// and the page's size. A word changed on one side only fails here.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadApp, loadAdapters, memoryStorage, pageScripts, nativeVocabulary } = require('./load.js');

const repo = path.join(__dirname, '..', '..');
const read = (...parts) => fs.readFileSync(path.join(repo, ...parts), 'utf8');
const web = name => read('manager', 'web', name);
const sorted = values => Array.from(new Set(values)).sort();
const all = (text, pattern) => Array.from(text.matchAll(pattern), match => match[1]);
const pageSource = () => pageScripts().map(web).join('\n');

const native = nativeVocabulary();

test('the native side\'s words are found where this test reads them', () => {
  for (const [kind, words] of Object.entries(native)) assert.ok(words.length > 0, `no ${kind} found in manager/app`);
});

test('the adapter offers what the native side registered, and the page and its stand-ins nothing else', () => {
  const backend = { addEventListener() {}, emitEvent() {} };
  const { window } = loadAdapters({ backend, initialisationData: { __juce__functions: native.functions } });
  assert.deepEqual(sorted(Object.keys(window.brevatonNative)), sorted([...native.functions, 'listen']));

  // Built from the list the backend sends, not from one of its own.
  const fewer = loadAdapters({ backend, initialisationData: { __juce__functions: ['installed', 'setZoom'] } });
  assert.deepEqual(sorted(Object.keys(fewer.window.brevatonNative)), ['installed', 'listen', 'setZoom']);

  const called = sorted(all(pageSource(), /native\(\)\.(\w+)/g));
  assert.deepEqual(called.filter(name => name !== 'listen' && !native.functions.includes(name)), [], 'the page calls an unregistered function');

  const browser = loadAdapters({ storage: memoryStorage() }).window.brevatonNative;
  assert.deepEqual(sorted(Object.keys(browser)), sorted([...native.functions, 'listen']), 'the plain-browser stand-in');
});

test('the page listens to the events the native side sends, and the browser stand-in sends no others', () => {
  const listened = sorted(all(pageSource(), /listen\('(\w+)'/g));
  assert.deepEqual(listened, sorted(native.events));
  const stood = sorted(all(web('bridge.js'), /emit\('(\w+)'/g));
  assert.deepEqual(stood.filter(event => !native.events.includes(event)), []);
});

test('every step of an installation is one the page knows, each with its text in both languages', () => {
  const { page } = loadApp();
  assert.deepEqual(sorted([...page.PHASES, 'failed']), sorted(native.phases));
  const told = page.PHASES.filter(phase => !['downloading', 'resuming'].includes(phase));
  for (const lang of ['pt', 'en']) assert.deepEqual(sorted(Object.keys(page.TEXTS[lang].phases)), sorted(told), lang);
  const stood = all(web('bridge.js'), /phase: '([^']+)'/g);
  assert.deepEqual(stood.filter(phase => !native.phases.includes(phase)), [], 'the browser stand-in');
});

test('every error code the native side answers with has its words on the page', () => {
  const { page } = loadApp();
  // None shows a text of its own: one ends the session, the others are the person's own stop and
  // pause (their rows say what became of them).
  const silent = ['unauthorized', 'cancelled', 'paused'];
  const shown = native.errors.filter(code => !silent.includes(code));
  assert.deepEqual(silent.filter(code => !native.errors.includes(code)), []);
  for (const lang of ['pt', 'en']) {
    assert.deepEqual(sorted(Object.keys(page.TEXTS[lang].installFailures)), sorted(shown), lang);
    for (const code of shown) assert.ok(Object.keys(page.TEXTS[lang].messages).includes(code), `${lang} ${code}`);
  }
  for (const code of silent) assert.ok(pageSource().includes(`'${code}'`), code);
});

test('the page\'s products are the native catalogue\'s, each with its pictures and descriptions', () => {
  const { page } = loadApp();
  const listed = page.offlineShowcase().map(item => [item.id, item.name]);
  assert.deepEqual(sorted(listed.map(pair => pair.join(' '))), sorted(native.products.map(pair => pair.join(' '))));
  const pictures = fs.readdirSync(path.join(repo, 'manager', 'web', 'img'));
  for (const [id] of listed) {
    for (const kind of ['thumb', 'vitrine']) {
      for (const size of ['', '-2x']) assert.ok(pictures.includes(`${kind}-${id}${size}.jpg`), `${kind}-${id}${size}.jpg`);
    }
    for (const lang of ['pt', 'en']) assert.ok(page.TEXTS[lang].describe[id], `${lang} ${id}`);
  }
});

// The window's first size shows the wide layout (every reflow is for narrower or shorter), and the
// smallest window is no narrower than the narrowest the style sheet lays out.
test('the style sheet reflows below the window the native side makes, down to its smallest', () => {
  const css = web('app.css');
  const limits = side => Array.from(css.matchAll(new RegExp(`\\(max-${side}: (\\d+)px\\)`, 'g')), m => Number(m[1]));
  const [width, height] = native.pageSize;
  const [smallestWidth, smallestHeight] = native.smallestWindow;
  assert.ok(limits('width').length > 0 && limits('height').length > 0);
  assert.ok(Math.max(...limits('width')) < width, `${limits('width')} against ${width}`);
  assert.ok(Math.max(...limits('height')) < height, `${limits('height')} against ${height}`);
  assert.ok(smallestWidth >= 320 && smallestWidth < Math.min(...limits('width')), `${smallestWidth}`);
  assert.ok(smallestHeight > 0 && smallestHeight < height, `${smallestHeight}`);
});
