// Stands in for the native side when the page is opened in a plain browser during development.
(function () {
  'use strict';
  if (window.brevatonNative) return;

  function read(key, fallback) {
    try {
      var text = window.localStorage.getItem(key);
      return text === null ? fallback : JSON.parse(text);
    } catch (e) {
      return fallback;
    }
  }

  function write(key, value) {
    try {
      window.localStorage.setItem(key, JSON.stringify(value));
    } catch (e) { /* storage is optional here */ }
  }

  function installedRecord() {
    var record = read('dev.installed', {});
    return record && typeof record === 'object' && !Array.isArray(record) ? record : {};
  }

  var query = new URLSearchParams(window.location.search);
  var api = query.get('api');
  var showcase = query.get('showcase');
  var lang = query.get('lang');
  var installError = query.get('installError');
  // Free bytes of the disk of the plug-in folders, to show a disk too small for a package.
  var freeSpace = query.get('freeSpace') === null ? 100e9 : Number(query.get('freeSpace'));
  // With installError, the plug-ins before this one in a batch are placed before it fails.
  var failAt = query.get('failAt');
  // manual=none: nothing on this computer opens a PDF; folder=none: nor shows a folder.
  var noViewer = query.get('manual') === 'none';
  var noFolder = query.get('folder') === 'none';
  // download=real fetches each package from the account server, as the native side does, so that
  // its size, speed and failures are the server's own.
  var realDownload = query.get('download') === 'real';
  // Milliseconds for each package's download, by its place in a batch; the last one repeats.
  var installTimes = String(query.get('installTime') || '').split(',')
    .map(function (ms) { return Number(ms) || 250; });
  // session=TOKEN: a session kept from before, as the native side keeps one across starts.
  var token = query.get('session') || null;
  var listeners = {};
  var queue = Promise.resolve();
  var running = null;

  function emit(event, payload) {
    (listeners[event] || []).forEach(function (fn) { fn(payload); });
  }

  function wait(ms) {
    return new Promise(function (resolve) { setTimeout(resolve, ms); });
  }

  // A simulated package, its download reported as the native side does: one event when a phase
  // starts, at most ten a second, and one at 100 %.
  var SIZE = 48000000;
  var TICK = 100;

  // The package from the account server, read as it streams in, reported as the native side does.
  async function fetchPackage(run, item, index, count) {
    var controller = new AbortController();
    run.aborts.push(function () { controller.abort(); });
    var report = function (done, total) {
      emit('installProgress', { plugin: item.plugin, phase: 'downloading', done: done, total: total,
        index: index, count: count });
    };
    var response;
    try {
      response = await fetch((api || 'http://127.0.0.1:8787') + '/v1/download/' + encodeURIComponent(item.plugin) + '/mac',
        { headers: token ? { authorization: 'Bearer ' + token } : {}, signal: controller.signal });
    } catch (e) {
      return run.cancelled ? 'cancelled' : 'network';
    }
    if (response.status === 401) return 'unauthorized';
    if (response.status === 404 || response.status === 503) return 'not_available';
    if (response.status !== 200 || !response.body) return 'network';
    var total = Number(response.headers.get('content-length')) || 0;
    var done = 0;
    var last = 0;
    report(0, total);
    try {
      var reader = response.body.getReader();
      for (;;) {
        var piece = await reader.read();
        if (piece.done) break;
        done += piece.value.length;
        if (Date.now() - last >= TICK) {
          last = Date.now();
          report(done, total);
        }
      }
    } catch (e) {
      return run.cancelled ? 'cancelled' : 'network';
    }
    if (total > 0 && done !== total) return 'network';
    report(done, total);
    emit('installProgress', { plugin: item.plugin, phase: 'verifying', done: done, total: total, index: index, count: count });
    return '';
  }

  async function download(run, item, index, count) {
    if (realDownload) {
      var problem = await fetchPackage(run, item, index, count);
      if (problem) {
        if (!run.problem) run.problem = problem;
        return;
      }
      run.unpacking = run.unpacking.then(async function () {
        if (run.cancelled || run.problem) return;
        emit('installProgress', { plugin: item.plugin, phase: 'unpacking', done: 1, total: 1, index: index, count: count });
        await wait(20);
        emit('installProgress', { plugin: item.plugin, phase: 'unpacked', done: 1, total: 1, index: index, count: count });
      });
      return;
    }
    var report = function (phase, done) {
      emit('installProgress', { plugin: item.plugin, phase: phase, done: done, total: SIZE,
        index: index, count: count });
    };
    var time = installTimes[Math.min(index, installTimes.length) - 1];
    // A paused download goes on from what it kept.
    var kept = pausedRecord()[item.plugin];
    var from = kept ? Math.floor(time * Math.min(1, kept.done / SIZE)) : 0;
    for (var spent = from; spent < time; spent += TICK) {
      run.done[item.plugin] = Math.floor(SIZE * spent / time);
      report('downloading', run.done[item.plugin]);
      await wait(Math.min(TICK, time - spent));
      if (run.cancelled) return;
    }
    run.done[item.plugin] = SIZE;
    report('downloading', SIZE);
    report('verifying', SIZE);
    await wait(20);
    // Unpacked at once, one at a time, while the rest still arrive.
    run.unpacking = run.unpacking.then(async function () {
      if (run.cancelled && !run.paused) return;
      report('unpacking', SIZE);
      await wait(20);
      report('unpacked', SIZE);
      run.arrived.push(item);
    });
  }

  // The downloads paused, by plug-in: { version, done, total }.
  function pausedRecord() {
    var record = read('dev.paused', {});
    return record && typeof record === 'object' && !Array.isArray(record) ? record : {};
  }

  // A pause places what had arrived, keeps what the others received, and answers "paused" for them.
  function pausedAnswer(run, items) {
    var record = installedRecord();
    var paused = pausedRecord();
    var each = items.map(function (item) {
      if (run.arrived.indexOf(item) >= 0) {
        record[item.plugin] = item.version;
        delete paused[item.plugin];
        return { ok: true, plugin: item.plugin };
      }
      if (run.done[item.plugin] > 0) paused[item.plugin] = { version: item.version, done: run.done[item.plugin], total: SIZE };
      return { ok: false, error: 'paused', plugin: item.plugin };
    });
    write('dev.installed', record);
    write('dev.paused', paused);
    return { ok: false, error: 'paused', items: each };
  }

  // Stops the running batch before it commits, keeping what arrived when it pauses; a cancel
  // still wins over a pause, as on the native side.
  function stopRunning(pausing) {
    var stoppable = running !== null && !running.committed && (!running.cancelled || (running.paused && !pausing));
    if (stoppable) {
      running.cancelled = true;
      running.paused = pausing;
      running.aborts.forEach(function (abort) { abort(); });
    }
    return Promise.resolve(stoppable);
  }

  function forgetPaused(items) {
    var paused = pausedRecord();
    items.forEach(function (item) { delete paused[item.plugin]; });
    write('dev.paused', paused);
  }

  // Up to four downloads at once, as on the native side.
  async function downloadAll(run, items) {
    var next = 0;
    var worker = async function () {
      while (next < items.length && !run.cancelled && !run.problem) {
        var i = next++;
        await download(run, items[i], i + 1, items.length);
      }
    };
    var workers = [];
    for (var w = 0; w < Math.min(4, items.length); w++) workers.push(worker());
    await Promise.all(workers);
    await run.unpacking;
  }

  async function simulate(list) {
    var items = (Array.isArray(list) ? list : []).filter(function (item) { return item && item.plugin; });
    var run = { committed: false, cancelled: false, paused: false, unpacking: Promise.resolve(), aborts: [],
      problem: '', done: {}, arrived: [] };
    running = run;
    try {
      await downloadAll(run, items);
      if (run.paused) return pausedAnswer(run, items);
      // Cancel discards what a pause kept.
      forgetPaused(items);
      if (run.cancelled) return { ok: false, error: 'cancelled' };
      if (run.problem) return { ok: false, error: run.problem };
      run.committed = true;
      for (var k = 0; k < items.length; k++) {
        emit('installProgress', { plugin: items[k].plugin, phase: 'placing', done: SIZE,
          total: SIZE, index: k + 1, count: items.length });
        await wait(20);
      }
    } finally {
      running = null;
    }
    var record = installedRecord();
    if (installError !== null) {
      for (var p = 0; failAt !== null && p < items.length && items[p].plugin !== failAt; p++) record[items[p].plugin] = items[p].version;
      write('dev.installed', record);
      return { ok: false, error: installError };
    }
    items.forEach(function (item) {
      record[item.plugin] = item.version;
      keep(item.plugin, item.version);
    });
    write('dev.installed', record);
    return { ok: true };
  }

  // The packages kept after each install: the last two versions of each plug-in, newest first.
  function keptList() {
    var list = read('dev.kept', []);
    return Array.isArray(list) ? list : [];
  }

  function cacheSettings() {
    var settings = read('dev.cache', {});
    return { keep: settings.keep !== false, limit: Number(settings.limit) || 2e9 };
  }

  function keep(plugin, version) {
    if (!cacheSettings().keep) return;
    var list = keptList().filter(function (item) { return !(item.plugin === plugin && item.version === version); });
    list.unshift({ plugin: plugin, version: String(version), size: SIZE });
    var mine = 0;
    write('dev.kept', list.filter(function (item) { return item.plugin !== plugin || ++mine <= 2; }));
  }

  // Part by part at the dots, as the native side compares versions.
  function compareVersions(a, b) {
    var x = String(a).split('.'), y = String(b).split('.');
    for (var i = 0; i < Math.max(x.length, y.length); i++) {
      var d = (parseInt(x[i], 10) || 0) - (parseInt(y[i], 10) || 0);
      if (d !== 0) return d;
    }
    return 0;
  }

  function packageCache() {
    var installed = installedRecord();
    var list = keptList();
    var back = {};
    list.forEach(function (item) {
      var have = installed[item.plugin];
      if (have !== undefined && compareVersions(item.version, have) < 0 &&
          (back[item.plugin] === undefined || compareVersions(item.version, back[item.plugin]) > 0)) back[item.plugin] = item.version;
    });
    var settings = cacheSettings();
    return { keep: settings.keep, limit: settings.limit, smallest: 1e8, largest: 1e12,
      used: list.reduce(function (sum, item) { return sum + item.size; }, 0), kept: list, back: back };
  }

  window.brevatonNative = {
    config: function () {
      return Promise.resolve({
        api: api || 'http://127.0.0.1:8787',
        version: '1.0',
        showcase: showcase || null,
        lang: read('dev.lang', null) || lang || null,
        email: read('dev.email', ''),
        held: read('dev.held', [])
      });
    },
    // Kept only: a plain browser has its own zoom, and the page never asks for this one here.
    setZoom: function (level) {
      write('dev.zoom', level);
      return Promise.resolve(true);
    },
    // A plain browser gives the page the keyboard itself.
    drawn: function () {
      return Promise.resolve(null);
    },
    rememberEmail: function (email) {
      write('dev.email', typeof email === 'string' ? email : '');
      return Promise.resolve(true);
    },
    // Recorded rather than shown, and only while the page is not the focused one, as the app does.
    notify: function (title, body) {
      var hidden = typeof document.hasFocus === 'function' && !document.hasFocus();
      if (hidden) write('dev.notified', read('dev.notified', []).concat([[title, body]]));
      return Promise.resolve(hidden);
    },
    setLanguage: function (id) {
      write('dev.lang', id);
      return Promise.resolve(null);
    },
    getToken: function () {
      return Promise.resolve(token);
    },
    setToken: function (value) {
      token = value === undefined ? null : value;
      return Promise.resolve(null);
    },
    installed: function () {
      return Promise.resolve(installedRecord());
    },
    // One installation at a time, in the order asked, as on the native side.
    install: function (list) {
      var answer = queue.then(function () { return simulate(list); });
      queue = answer;
      return answer;
    },
    // The bundles of an installed plug-in, in the demo home's folders, and their removal.
    bundles: function (id) {
      var name = (installedRecord()[id] !== undefined) ? id : null;
      return Promise.resolve({ bundles: name === null ? [] : [
        { path: '~/Library/Audio/Plug-Ins/Components/' + id + '.component', folder: '~/Library/Audio/Plug-Ins/Components', system: false },
        { path: '~/Library/Audio/Plug-Ins/VST3/' + id + '.vst3', folder: '~/Library/Audio/Plug-Ins/VST3', system: false }] });
    },
    // Recorded, as a plain browser has no file manager to ask.
    showInFolder: function (id) {
      var shown = installedRecord()[id] !== undefined;
      if (shown) write('dev.opened', 'folder:' + id);
      return Promise.resolve(shown);
    },
    // A plain browser cannot see the disks: one volume, as free as the address says.
    space: function (list) {
      var items = Array.isArray(list) ? list : [];
      var need = 3 * items.reduce(function (sum, item) { return sum + (Number(item && item.size) || SIZE); }, 0);
      return Promise.resolve({ enough: freeSpace >= need,
        packages: items.map(function (item) { return { plugin: item && item.plugin, size: Number(item && item.size) || SIZE }; }),
        volumes: [{ folders: ['~/Library/Audio/Plug-Ins'], free: freeSpace, need: need, enough: freeSpace >= need }] });
    },
    remove: function (id) {
      var record = installedRecord();
      var had = record[id] !== undefined;
      delete record[id];
      write('dev.installed', record);
      return Promise.resolve({ ok: true, removed: had ? [id + '.component', id + '.vst3'] : [] });
    },
    cancelInstall: function () { return stopRunning(false); },
    pauseInstall: function () { return stopRunning(true); },
    paused: function () {
      var record = pausedRecord();
      return Promise.resolve({ paused: Object.keys(record).map(function (id) {
        return { plugin: id, version: record[id].version, done: record[id].done, total: record[id].total };
      }) });
    },
    discardPaused: function (id) {
      var record = pausedRecord();
      var had = Object.prototype.hasOwnProperty.call(record, id);
      delete record[id];
      write('dev.paused', record);
      return Promise.resolve(had);
    },
    listen: function (event, fn) {
      (listeners[event] = listeners[event] || []).push(fn);
    },
    openUrl: function (address) {
      write('dev.opened', address);
      return Promise.resolve(null);
    },
    openManual: function (line) {
      write('dev.opened', 'manual:' + line);
      emit('manualProgress', { line: line, phase: 'downloading', done: 0, total: SIZE });
      emit('manualProgress', { line: line, phase: 'downloading', done: SIZE, total: SIZE });
      if (noViewer) return Promise.resolve({ ok: false, error: 'no_viewer', path: '/Users/ana/Library/Application Support/Brevaton Audio/manuals/Manual ' + line + '.pdf' });
      return Promise.resolve({ ok: true });
    },
    setHeld: function (id, held) {
      var list = read('dev.held', []).filter(function (other) { return other !== id; });
      if (held === true) list.push(id);
      write('dev.held', list);
      return Promise.resolve(list);
    },
    packageCache: function () {
      return Promise.resolve(packageCache());
    },
    setPackageCache: function (change) {
      var settings = cacheSettings();
      if (change && typeof change.keep === 'boolean') settings.keep = change.keep;
      if (change && Number(change.limit) >= 1e8) settings.limit = Number(change.limit);
      write('dev.cache', settings);
      return Promise.resolve(packageCache());
    },
    emptyPackageCache: function () {
      write('dev.kept', []);
      return Promise.resolve(packageCache());
    },
    // A plain browser cannot read the bundles: every file is as the package has it.
    checkBundles: function (id, version) {
      var kept = keptList().some(function (item) { return item.plugin === id && item.version === version; });
      return Promise.resolve(kept ? { kept: true, differences: [], changed: 0, missing: 0, extra: 0 } : { kept: false });
    },
    showManual: function (line) {
      write('dev.opened', 'manual folder:' + line);
      return Promise.resolve(!noFolder);
    }
  };
})();
