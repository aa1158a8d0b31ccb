// Installations: one batch per call of the native side's `install`, its progress as the native side
// reports it, and what a row and the update-all header show meanwhile. A manual's download too.
'use strict';

// The phases an installation reports, in their order. From the last two on the batch changes the
// plug-in folders and can no longer be stopped.
// A download the network cut reports "resuming" while it waits to go on by itself, and one whose
// connection brings nothing "stalled", about once a second, until bytes come again or it is cut.
const PHASES = ['downloading', 'resuming', 'stalled', 'verifying', 'unpacking', 'unpacked', 'waiting for permission', 'placing'];
const COMMITTED = ['waiting for permission', 'placing'];
const DOWNLOADING = ['downloading', 'resuming', 'stalled'];


// One call of `install`, from the click until the installed versions have been read again. The
// native side runs the calls one at a time in the order made, so only the first one reports; its
// items come side by side, each with its own step and bytes.
// It keeps the versions installed when it began, to tell afterwards what it changed.
// `mode` is 'back' for going back to a kept version and 'repair' for placing the installed one
// again; '' for an install or update.
function newBatch(plugins, all, mode = '') {
  return { plugins: plugins.map(plugin => plugin.id), all, mode, items: {}, count: plugins.length,
    share: 0, committed: false, ended: false, cancelling: false, pausing: false, told: {}, focusCancel: false,
    updates: plugins.filter(hasUpdate).map(plugin => plugin.id),
    before: Object.fromEntries(plugins.map(plugin => [plugin.id, installedVersion(plugin.id)])) };
}

function batchOf(id) {
  return state.batches.find(batch => batch.plugins.includes(id));
}


function onInstallProgress(event) {
  if (!isRecord(event)) return;
  const id = String(event.plugin);
  const batch = batchOf(id);
  if (!batch || batch.ended) return;
  // The item a batch failed at, for its message; nothing on its row changes.
  if (event.phase === 'failed') {
    batch.failed = batch.failed || id;
    return;
  }
  if (!PHASES.includes(event.phase)) return;
  const before = batch.items[id];
  const done = amount(event.done);
  batch.items[id] = { phase: event.phase, done, total: amount(event.total),
    index: Math.floor(amount(event.index)), attempt: Math.floor(amount(event.attempt)),
    attempts: Math.floor(amount(event.attempts)), quietMs: amount(event.quietMs),
    // A pause says nothing of the line's speed: the average starts again once the bytes come back.
    rate: event.phase === 'downloading' ? smoothRate(before && before.rate, id, done, Date.now()) : null };
  batch.last = id;
  if (batch.items[id].total > 0 && DOWNLOADING.includes(event.phase)) {
    state.sizes[id] = batch.items[id].total;
  }
  batch.count = Math.floor(amount(event.count)) || batch.count;
  if (COMMITTED.includes(event.phase)) batch.committed = true;
  batch.share = Math.max(batch.share, wholeShare(batch));
  tellProgress(batch, id);
  update();
}

// The download's speed, smoothed: an average of the rates between reports that forgets over
// about three seconds, so that the time left does not jump with every report. A new sample
// starts with each item, and whenever the count goes back.
const RATE_MEMORY_MS = 3000;

function smoothRate(previous, id, done, now) {
  if (!previous || previous.id !== id || done < previous.done || now < previous.at) {
    return { id, at: now, done, perSecond: 0 };
  }
  const elapsed = now - previous.at;
  // Reports closer than this say more about their own timing than about the line.
  if (elapsed < 250) return previous;
  const rate = (done - previous.done) * 1000 / elapsed;
  const perSecond = previous.perSecond > 0
    ? previous.perSecond + (1 - Math.exp(-elapsed / RATE_MEMORY_MS)) * (rate - previous.perSecond) : rate;
  return { id, at: now, done, perSecond };
}

// Speed and time left of an item's download under way, once there is a rate to tell.
function speedText(item) {
  const rate = item.rate;
  if (item.phase !== 'downloading' || !rate || !(rate.perSecond > 0)) return '';
  const speed = texts.speed(sizeText(rate.perSecond));
  if (!(item.total > item.done)) return speed;
  return `${speed} · ${texts.timeLeft(durationText((item.total - item.done) / rate.perSecond))}`;
}

// Progress spoken at a pace a person can follow: each item of update all as it begins, every
// quarter of a download, and a wait for the person's permission.
function tellProgress(batch, id) {
  const item = batch.items[id];
  const plugin = findPlugin(id);
  const name = plugin ? String(plugin.name) : id;
  const share = fraction(item);
  let step = item.phase;
  if (item.phase === 'downloading') step = share === null ? 'downloading' : 'at' + Math.floor(share * 4) * 25;
  const told = batch.told[id];
  if (step === told || (step === 'waiting for permission' && batch.toldWaiting)) return;
  const begins = batch.all && batch.count > 1 && item.phase === 'downloading' && told === undefined;
  batch.told[id] = step;
  if (begins) say(texts.itemOf(item.index, batch.count, name));
  if (step === 'waiting for permission') {
    batch.toldWaiting = true;
    say(texts.phases[step] + '.');
  } else if (/^at(25|50|75)$/.test(step)) say(texts.progressAt(name, Number(step.slice(2))));
}

// The share of an item's download that has arrived; null while its length is unknown.
function fraction(item) {
  if (item.phase === 'resuming' || item.phase === 'stalled') return item.total > 0 ? Math.min(1, item.done / item.total) : null;
  if (item.phase !== 'downloading') return 1;
  return item.total > 0 ? Math.min(1, item.done / item.total) : null;
}

// The share of the whole batch's bytes that has arrived. A package whose length is not known yet
// counts as the size the list states, else as the mean of those known; the caller keeps the
// highest share seen, so an estimate that proves short never makes it go back.
function wholeShare(batch) {
  const sizes = batch.plugins.map(id => {
    const item = batch.items[id];
    if (item && item.total > 0) return item.total;
    const listed = findPlugin(id);
    return listed ? amount(listed.size) : 0;
  });
  const known = sizes.filter(size => size > 0);
  if (known.length === 0) return 0;
  const mean = known.reduce((sum, size) => sum + size, 0) / known.length;
  const whole = sizes.reduce((sum, size) => sum + (size || mean), 0);
  const done = batch.plugins.reduce((sum, id, i) => {
    const item = batch.items[id];
    if (!item) return sum;
    return sum + (DOWNLOADING.includes(item.phase) ? Math.min(item.done, sizes[i] || item.done) : sizes[i] || item.done);
  }, 0);
  return Math.min(1, done / whole);
}

// The packages that have arrived, been verified and unpacked, and those on their way there.
const READY = ['unpacked', ...COMMITTED];

function ready(batch) {
  return Object.values(batch.items).filter(item => READY.includes(item.phase)).length;
}

function underWay(batch) {
  return Object.values(batch.items).filter(item => !READY.includes(item.phase)).length;
}

function started(batch) {
  return Object.keys(batch.items).length > 0;
}

function cancellable(batch) {
  return batch === state.batches[0] && started(batch) && !batch.committed && !batch.ended;
}

function cancelName(batch) {
  if (batch.all) return texts.cancelUpdateAll;
  const plugin = findPlugin(batch.plugins[0]);
  return texts.cancelInstall(plugin ? String(plugin.name) : batch.plugins[0]);
}

function pauseName(batch) {
  if (batch.all) return texts.pauseUpdateAll;
  const plugin = findPlugin(batch.plugins[0]);
  return texts.pauseInstall(plugin ? String(plugin.name) : batch.plugins[0]);
}

// The controls that stop a batch under way: Pause keeps what arrived, Cancel discards it. Both
// wait while either is being carried out.
function stopControls(batch) {
  return { cancel: cancellable(batch), cancelling: batch.cancelling, pausing: batch.pausing,
    cancelName: cancelName(batch), pauseName: pauseName(batch) };
}

function phaseText(item) {
  if (item.phase === 'resuming') return texts.resuming(item.attempt, item.attempts);
  if (item.phase !== 'downloading') return texts.phases[item.phase];
  return item.total > 0 ? texts.downloadedOf(megabytes(item.done), megabytes(item.total))
    : texts.downloadedSize(megabytes(item.done));
}

// What a row of an installation shows in place of its button; null for a row in none. Each item
// under way gets a bar and its own step; items still to come are queued.
function rowWork(id) {
  const batch = batchOf(id);
  if (!batch) return null;
  const updating = batch.all || batch.updates.includes(id);
  const word = MODE_WORDS[batch.mode] ? MODE_WORDS[batch.mode]() : updating ? texts.updating : texts.installing;
  const item = batch.items[id];
  if (item && !batch.ended) {
    const share = fraction(item);
    let label = share === null || batch.mode ? word : (updating ? texts.updatingAt : texts.installingAt)(percent(share));
    if (item.phase === 'resuming') label = texts.resumingLabel;
    if (item.phase === 'stalled') label = texts.stalledLabel;
    const detail = item.phase === 'resuming' ? texts.connectionLost
      : item.phase === 'stalled' ? texts.noData(Math.floor(item.quietMs / 1000)) : speedText(item);
    return { label, share, status: phaseText(item), detail, ...stopControls(batch) };
  }
  const next = batch === state.batches[0] && !started(batch) && batch.plugins[0] === id;
  if (next || item) return { label: word };
  return { label: texts.queued, queued: true };
}

// What a row going back or being repaired says while it runs: no share, as nothing downloads
// (or, for a repair without a kept package, as little as any download).
const MODE_WORDS = { back: () => texts.goingBack, repair: () => texts.repairing };

// What is said and notified as a batch of one plug-in starts and ends, by its mode.
function startedText(batch, plugin, updating) {
  const name = String(plugin.name);
  if (batch.mode === 'back') return texts.goBackStarted(name, String(plugin.version));
  if (batch.mode === 'repair') return texts.repairStarted(name);
  return (updating ? texts.updateStarted : texts.installStarted)(name);
}

function endedTexts(batch, plugin, updating) {
  const name = String(plugin.name);
  if (batch.mode === 'back') return [texts.wentBack(name, String(plugin.version)), texts.notifyWentBack(name, String(plugin.version))];
  if (batch.mode === 'repair') return [texts.repairedNow(name), texts.notifyRepaired(name)];
  return updating ? [texts.updatedNow(name), texts.notifyUpdated(name)] : [texts.installedNow(name), texts.notifyInstalled(name)];
}

// The whole batch: the packages ready, those under way, and the share of all their bytes.
function updateAllLabel(batch) {
  if (started(batch)) {
    return texts.updatingOf(ready(batch), underWay(batch), batch.count, percent(batch.share));
  }
  return batch === state.batches[0] ? texts.updating : texts.queued;
}

function onManualProgress(event) {
  const manual = state.manual;
  if (!manual || !isRecord(event) || event.phase !== 'downloading') return;
  if (String(event.line) !== manual.line) return;
  manual.done = amount(event.done);
  manual.total = amount(event.total);
  update();
}

function manualLabel(id) {
  const manual = state.manual;
  if (!manual || manual.plugin !== id || manual.total === 0) return texts.openManual;
  return texts.downloadingAt(percent(Math.min(1, manual.done / manual.total)));
}

function notifyDesktop(title, body) {
  if (typeof native().notify === 'function') native().notify(title, body);
}

// Codes that are no plug-in's own fault; their text stands alone.
const NOT_A_PLUGINS = ['disk_failed'];

function pluginName(id) {
  const plugin = findPlugin(id);
  return plugin ? String(plugin.name) : id;
}

function listText(names) {
  return new Intl.ListFormat(LOCALES[state.lang], { type: 'conjunction' }).format(names);
}

// What the batch placed before it failed (`placed`: the ids updated and installed), or ''.
function placedText(placed) {
  const said = [];
  if (!placed) return '';
  if (placed.updated.length > 0) said.push(texts.placedUpdated(listText(placed.updated.map(pluginName)), placed.updated.length));
  if (placed.installed.length > 0) said.push(texts.placedInstalled(listText(placed.installed.map(pluginName)), placed.installed.length));
  return said.join('; ');
}

// What failed and why, after what the batch placed before it failed, or that nothing was changed.
function failureText(failure) {
  if (failure.space) return failure.space;
  const known = own(texts.installFailures, failure.code);
  const name = pluginName(failure.id);
  const before = placedText(failure.placed);
  const [cause, advice] = Array.isArray(known) ? known : [message(failure.code), ''];
  if (failure.several) {
    return texts.failedSeveral(failure.plugins.length, failure.plugins.map(pluginName).join(', '), name,
      [cause, advice].filter(Boolean).join(' '));
  }
  // Said only of an installation that placed nothing; a removal's cause says what is left.
  const unchanged = failure.placed && !before && Array.isArray(known) ? texts.nothingChanged : '';
  const text = [cause, unchanged, advice].filter(Boolean).join(' ');
  if (NOT_A_PLUGINS.includes(failure.code)) return before ? `${before}. ${text}` : text;
  const failed = texts.failedPlugin(name, text);
  return before ? `${before}; ${failed}` : failed;
}

// The plug-ins of a batch that now stand in the version asked for and did not before.
function placedBy(batch, list, installed) {
  const placed = { updated: [], installed: [] };
  for (const plugin of list) {
    const now = isRecord(installed) ? own(installed, plugin.id) : undefined;
    const was = batch.before[plugin.id];
    if (now === undefined || now === null || String(now) !== String(plugin.version) || was === String(plugin.version)) continue;
    placed[was === '' ? 'installed' : 'updated'].push(plugin.id);
  }
  return placed;
}

// The items the native side names as failed, each with its code; none when its answer names none.
function failedItems(answer) {
  if (!isRecord(answer) || !Array.isArray(answer.items)) return [];
  return answer.items.filter(item => isRecord(item) && item.ok === false && item.error !== 'cancelled' && item.error !== 'paused')
    .map(item => ({ id: String(item.plugin), code: String(item.error) }));
}

// What the first volume without room for the list needs and has, in words; '' when every volume
// has room, or when the native side cannot tell.
async function spaceShortage(list) {
  const answer = await native().space(list.map(p => ({ plugin: p.id, version: p.version, size: packageSize(p) })));
  if (!isRecord(answer) || answer.enough !== false || !Array.isArray(answer.volumes)) return '';
  const short = answer.volumes.find(volume => isRecord(volume) && volume.enough === false);
  if (!short) return '';
  const folders = Array.isArray(short.folders) ? short.folders : [];
  return texts.noSpace(sizeText(short.need), sizeText(short.free), String(folders.length > 0 ? folders[0] : ''));
}

// `options`: `mode` (see newBatch), `from` (where the native side takes the packages: 'kept' or
// 'kept-or-server'; the server when left out), `note` for the status line while it runs and
// `done` for it once it succeeded.
async function install(list, all, options = {}) {
  // The native side installs with the session of the moment; its refusal ends that one only.
  const sessionToken = state.token;
  state.error = '';
  state.failure = null;
  state.note = options.note || '';
  const batch = newBatch(list, all, options.mode);
  // Started from its own button: the keyboard goes on to Cancel once there is one.
  // Also from a failure's Retry, whose banner goes as the batch starts.
  batch.focusCancel = focusIsOn(batch) || focusIn('#error-message');
  const updating = list.length === 1 && hasUpdate(list[0]);
  const name = String(list[0].name);
  update(() => state.batches.push(batch));
  // Nothing starts that the disks cannot hold.
  const shortage = await spaceShortage(list);
  if (shortage) {
    state.batches = state.batches.filter(other => other !== batch);
    state.failure = { plugins: list.map(p => p.id), all, id: list[0].id, code: 'no_space', space: shortage };
    state.endedBatch = { plugins: list.map(p => p.id), all };
    update();
    warn(shortage);
    return false;
  }
  say(all ? texts.updateAllStarted(list.length) : startedText(batch, list[0], updating));
  // The size the list states bounds a download whose answer states none.
  const from = options.from ? { from: options.from } : {};
  const answer = await native().install(list.map(p => ({ plugin: p.id, version: p.version, size: p.size, ...from })));
  // The item the native side says failed, else the last one it told of.
  const at = batch.failed || batch.last || list[0].id;
  update(() => { batch.ended = true; });
  await readThisComputer();
  const ours = focusIsOn(batch);
  state.batches = state.batches.filter(other => other !== batch);
  if (isRecord(answer) && answer.ok === false) {
    // What a repair found was said as it began; a failure now speaks for itself.
    state.note = '';
    if (answer.error === 'unauthorized') {
      if (state.token === sessionToken) await signOut(false);
      else update();
      return false;
    }
    // A cancelled installation changed nothing: its rows go back to what they showed before,
    // and the status line says so.
    if (answer.error === 'cancelled') {
      const first = batch.before[list[0].id] === '';
      state.note = all && list.length > 1 ? texts.cancelledAll : (first ? texts.cancelledFirst : texts.cancelledPlugin)(name);
      say(texts.cancelled);
    } else if (answer.error === 'paused' && failedItems(answer).length === 0) {
      // Its rows say what each kept; what had arrived was placed. Paused before any byte came,
      // one plug-in kept nothing.
      const kept = list.some(p => own(state.paused, p.id));
      state.note = all && list.length > 1 ? texts.pausedAll : (kept ? texts.pausedPlugin : texts.pausedNothing)(name);
      say(texts.pausedSaid);
    } else {
      // Each item that failed is named; what the batch placed besides is told from the scans.
      const failed = failedItems(answer);
      const placed = placedBy(batch, list, state.installed);
      state.failure = failed.length > 0
        ? { plugins: failed.map(item => item.id), all, id: failed[0].id, code: failed[0].code, several: failed.length > 1, placed }
        : { plugins: list.map(p => p.id), all, id: at, code: String(answer.error), placed };
      // Going back or a repair is tried again as what it was, not as an update.
      if (options.mode) state.failure.again = { version: String(list[0].version), options };
      // Short of space after all (something else took it meanwhile): the facts as they are now.
      if (state.failure.code === 'no_space') {
        const failed = state.failure.plugins.map(findPlugin).filter(Boolean);
        state.failure.space = await spaceShortage(failed.length > 0 ? failed : list);
      }
      const text = failureText(state.failure);
      warn(text);
      const named = findPlugin(state.failure.id);
      if (NOT_A_PLUGINS.includes(state.failure.code)) notifyDesktop(text, '');
      else notifyDesktop(texts.notifyFailed(named ? String(named.name) : state.failure.id), text);
    }
  } else {
    const [said, notified] = all ? [texts.updatedAll(list.length), texts.notifyUpdatedAll(list.length)] : endedTexts(batch, list[0], updating);
    if (options.done) state.note = options.done;
    say(options.done || said);
    // The native side writes the body: what was installed.
    notifyDesktop(notified, '');
  }
  if (state.batches.length === 0) state.askSignOut = null;
  // The keyboard stays with what takes the place of the installation's own controls.
  state.endedBatch = ours ? { plugins: list.map(p => p.id), all } : null;
  update();
  return true;
}
