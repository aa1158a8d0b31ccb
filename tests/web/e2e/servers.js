// The page served from 127.0.0.1 as the app's resource provider serves it (by the last path
// component). Three test pages besides: "reset.html" empties local storage, "native.html" is the
// page over a stand-in native backend, and "frame.html" shows "index.html" (with its own query)
// in a frame of `width` x `height` at the window's top left: a viewport narrower than a browser
// window can be, as the page sees a 1280-pixel window zoomed to 400 %.
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { nativeVocabulary } = require('../native-words.js');

const repo = path.join(__dirname, '..', '..', '..');
// The version the app reports, from the project's own declaration.
const VERSION = /project\(\S+ VERSION ([0-9.]+)/.exec(fs.readFileSync(path.join(repo, 'CMakeLists.txt'), 'utf8'))[1];
const TYPES = { html: 'text/html; charset=utf-8', css: 'text/css; charset=utf-8',
  js: 'text/javascript; charset=utf-8', svg: 'image/svg+xml', jpg: 'image/jpeg', woff2: 'font/woff2' };

function pageFiles() {
  const files = new Map();
  const walk = dir => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else files.set(entry.name, full);
    }
  };
  walk(path.join(repo, 'manager', 'web'));
  const fonts = path.join(repo, 'node_modules', '@ibm', 'plex-sans', 'fonts');
  for (const face of ['Regular', 'SemiBold']) {
    files.set(`IBMPlexSans-${face}.woff2`, path.join(fonts, 'complete', 'woff2', `IBMPlexSans-${face}.woff2`));
    files.set(`IBMPlexSans-${face}-Latin1.woff2`, path.join(fonts, 'split', 'woff2', `IBMPlexSans-${face}-Latin1.woff2`));
  }
  return files;
}

// A stand-in for the native backend, put in front of the page's scripts for "native.html", so
// that the native adapter and its zoom run as in the app, over the functions the app registers.
const FAKE_BACKEND = `<script>
window.__JUCE__ = { initialisationData: { __juce__functions: ${JSON.stringify(nativeVocabulary().functions)} }, backend: (function () {
  var listeners = {};
  var answers = {
    config: function () {
      var query = new URLSearchParams(location.search);
      return { api: query.get('api'), version: '${VERSION}', lang: 'en', zoom: Number(query.get('zoom')) || 1 };
    },
    getToken: function () { return null; }
  };
  return {
    addEventListener: function (id, fn) { listeners[id] = fn; window.listened = (window.listened || []).concat([id]); },
    emitEvent: function (id, payload) {
      window.invoked = (window.invoked || []).concat([payload.name + ':' + payload.resultId]);
      if (payload.name === 'setZoom') window.zooms = (window.zooms || []).concat(payload.params);
      var answer = answers[payload.name] ? answers[payload.name]() : null;
      setTimeout(function () { listeners.__juce__complete({ promiseId: payload.resultId, result: answer }); }, 5);
    }
  };
})() };
</script>`;

function startPageServer(port = 0) {
  const files = pageFiles();
  const server = http.createServer((request, response) => {
    const name = request.url.split('?')[0].split('/').pop() || 'index.html';
    if (name === 'reset.html') {
      response.writeHead(200, { 'content-type': TYPES.html });
      response.end('<!doctype html><script>localStorage.clear()</script>');
      return;
    }
    if (name === 'frame.html') {
      const query = new URLSearchParams(request.url.split('?')[1] || '');
      const size = ['width', 'height'].map(side => Math.max(1, Number(query.get(side)) || 320));
      query.delete('width');
      query.delete('height');
      response.writeHead(200, { 'content-type': TYPES.html });
      response.end('<!doctype html><style>html, body { margin: 0; background: #0F0F10; }' +
        ` iframe { display: block; border: 0; width: ${size[0]}px; height: ${size[1]}px; }</style>` +
        `<iframe id="page" src="index.html?${query}"></iframe>`);
      return;
    }
    const file = files.get(name === 'native.html' ? 'index.html' : name);
    if (!file || !fs.existsSync(file)) {
      response.writeHead(404);
      response.end();
      return;
    }
    let body = fs.readFileSync(file);
    if (name === 'native.html') body = body.toString('utf8').replace('<div id="app"></div>', '<div id="app"></div>' + FAKE_BACKEND);
    response.writeHead(200, { 'content-type': TYPES[name.split('.').pop()] || 'application/octet-stream' });
    response.end(body);
  });
  return new Promise(resolve => server.listen(port, '127.0.0.1', () => {
    resolve({ origin: `http://127.0.0.1:${server.address().port}`, stop: () => server.close() });
  }));
}

module.exports = { startPageServer };

// Run alone, serves the page for a plain browser: node tests/web/e2e/servers.js [port]
if (require.main === module) {
  startPageServer(Number(process.argv[2] || 0)).then(({ origin }) => console.log(`page on ${origin}/`));
}
