// Handlers: what each control does (named in the markup by data-action and data-form), the
// code boxes' keys, and the page's own keys. A handler changes the state through `update`; it
// never draws, and never moves the keyboard itself.
'use strict';

const actions = {
  first() { openEmailStep(false); },
  forgot() { openEmailStep(true); },
  back() { update({ view: 'sign-in', error: '', confirmation: '' }); },
  'change-email'() { update({ view: 'email', error: '', confirmation: '' }); },
  // The link waits for its timer: the server sends a new code only once a minute has passed.
  async resend() {
    if (!canResend(Date.now())) return;
    const result = await api('POST', '/v1/auth/start', { email: state.reset.email });
    update(() => {
      state.confirmation = '';
      if (!result.ok) return fail(result.error, failText(result));
      state.codeSentAt = Date.now();
      state.error = '';
      state.wrong = [];
      state.confirmation = texts.resent;
    });
    say(state.confirmation);
  },
  async tab(element) {
    const id = element.getAttribute('data-id');
    update({ tab: id, error: '', note: '', failure: null, removal: null, rowMore: '', manualFile: null, changingPassword: false, confirmation: '', askSignOut: null });
    await loadApp();
    update();
  },
  async install(element) {
    const plugin = findPlugin(element.getAttribute('data-id'));
    if (!plugin || plugin.version === null || batchOf(plugin.id)) return;
    await install([plugin], false);
  },
  async retry() {
    const failure = state.failure;
    if (!failure) return;
    update({ failure: null });
    const plugin = findPlugin(failure.id);
    if (failure.again && plugin && !batchOf(plugin.id)) {
      await install([{ ...plugin, version: failure.again.version }], false, failure.again.options);
      return;
    }
    const list = failure.all && failure.plugins.length > 1
      ? updatable().filter(plugin => failure.plugins.includes(plugin.id))
      : [findPlugin(failure.id)].filter(plugin => plugin && plugin.version !== null && !batchOf(plugin.id));
    if (list.length > 0) await install(list, failure.all && list.length > 1);
  },
  dismiss() { update({ failure: null, manualFile: null }); },
  async 'ask-remove'(element) {
    const plugin = findPlugin(element.getAttribute('data-id'));
    if (!plugin || batchOf(plugin.id)) return;
    const removal = { id: plugin.id, bundles: null, busy: false, focus: true };
    update({ removal, failure: null, manualFile: null, note: '', error: '' });
    const answer = await native().bundles(plugin.id);
    update(() => { removal.bundles = isRecord(answer) && Array.isArray(answer.bundles) ? answer.bundles : []; });
  },
  async 'confirm-remove'() {
    const removal = state.removal;
    if (!removal || removal.busy || removal.bundles === null) return;
    update(() => { removal.busy = true; });
    const answer = await native().remove(removal.id);
    state.installed = await readInstalled();
    const plugin = findPlugin(removal.id);
    const name = plugin ? String(plugin.name) : removal.id;
    update(() => {
      if (state.removal === removal) state.removal = null;
      state.removalEnded = removal.id;
      if (isRecord(answer) && answer.ok === false) {
        if (answer.error !== 'cancelled') fail(String(answer.error), texts.failedPlugin(name, message(String(answer.error))));
      } else {
        state.note = texts.removed(name);
      }
    });
    if (state.note) say(state.note);
  },
  'keep-installed'() {
    const removal = state.removal;
    if (!removal || removal.busy) return;
    update({ removal: null, removalEnded: removal.id });
  },
  // An installed row's further actions, shown in place of its own; the keyboard goes with them.
  'row-more'(element) {
    const plugin = findPlugin(element.getAttribute('data-id'));
    if (!plugin || batchOf(plugin.id)) return;
    update({ rowMore: plugin.id, rowFocus: { id: plugin.id, action: '' } });
  },
  'row-less'() {
    const id = state.rowMore;
    if (id) update({ rowMore: '', rowFocus: { id, action: 'row-more' } });
  },
  async 'go-back'(element) {
    const plugin = findPlugin(element.getAttribute('data-id'));
    const version = plugin ? backVersion(plugin.id) : '';
    if (!version || batchOf(plugin.id)) return;
    update({ rowMore: '' });
    await install([{ ...plugin, version }], false, { mode: 'back', from: 'kept' });
  },
  // The installed version checked against its kept package, what differs said, then placed again
  // from it; without a kept package it is downloaded.
  async repair(element) {
    const plugin = findPlugin(element.getAttribute('data-id'));
    if (!plugin || batchOf(plugin.id) || !repairable(plugin)) return;
    const version = installedVersion(plugin.id);
    const name = String(plugin.name);
    update({ rowMore: '', note: texts.checkingFiles(name), failure: null, error: '' });
    const check = await native().checkBundles(plugin.id, version);
    const kept = isRecord(check) && check.kept === true;
    // Its kept package gone, and the server serves another version: nothing can place this one.
    if (!kept && (plugin.version === null || version !== String(plugin.version))) {
      update(() => { state.note = ''; fail('not_kept', texts.failedPlugin(name, message('not_kept'))); });
      return;
    }
    const found = kept ? texts.differs(amount(check.changed), amount(check.missing), amount(check.extra)) : '';
    const note = !kept ? texts.repairDownload(name, version) : found ? texts.repairFound(name, found, version) : texts.repairWhole(name, version);
    say(note);
    await install([{ ...plugin, version }], false, { mode: 'repair', from: 'kept-or-server', note,
      done: found ? texts.repairedFound(name, found) : texts.repairedNow(name) });
  },
  async hold(element) { await holdPlugin(element.getAttribute('data-id'), true); },
  async release(element) { await holdPlugin(element.getAttribute('data-id'), false); },
  'toggle-notes'(element) {
    const id = element.getAttribute('data-id');
    update(() => {
      state.openNotes = state.openNotes.includes(id) ? state.openNotes.filter(other => other !== id) : state.openNotes.concat([id]);
    });
  },
  async 'show-folder'(element) {
    const plugin = findPlugin(element.getAttribute('data-id'));
    if (plugin) await native().showInFolder(plugin.id);
  },
  async 'check-updates'() {
    if (state.checking) return;
    update({ checking: true, note: '' });
    let result = { ok: false, error: 'network' };
    try {
      // Offline, the whole data load: the account has not been had either.
      if (state.offline) result = await reconnect() ? { ok: true } : { ok: false, error: state.listError };
      else result = await refreshList();
    } finally {
      update({ checking: false });
    }
    if (state.view !== 'app') return;
    // Still offline: the header's line says so already.
    update({ note: state.offline ? '' : checkedText(result) });
    say(headerLine());
  },
  'show-password'(element) {
    const input = root().querySelector('#' + cssId(element.getAttribute('data-id')));
    if (!input) return;
    // Its name is what it shows and does next, the word on it first.
    const show = input.type === 'password';
    const label = input.labels && input.labels[0] ? input.labels[0].textContent : '';
    input.type = show ? 'text' : 'password';
    element.setAttribute('aria-label', (show ? texts.hidePasswordName : texts.showPasswordName)(label));
    element.textContent = show ? texts.hidePassword : texts.showPassword;
  },
  async 'update-all'() {
    const list = updatable();
    if (list.length === 0) return;
    await install(list, true);
  },
  'cancel-install'() { return stopBatch(() => native().cancelInstall(), 'cancelling'); },
  // The downloads stop, keeping what arrived; what had arrived whole is placed.
  'pause-install'() { return stopBatch(() => native().pauseInstall(), 'pausing'); },
  // Goes on with the version that was paused, so that the kept part is asked to be finished.
  async resume(element) {
    const plugin = findPlugin(element.getAttribute('data-id'));
    const paused = plugin && own(state.paused, plugin.id);
    if (!paused || batchOf(plugin.id)) return;
    await install([{ ...plugin, version: paused.version }], false);
  },
  // Cancel on a paused row discards what was kept: the row is as it was before.
  async 'discard-paused'(element) {
    const plugin = findPlugin(element.getAttribute('data-id'));
    if (!plugin || !own(state.paused, plugin.id) || batchOf(plugin.id)) return;
    await native().discardPaused(plugin.id);
    state.paused = await readPaused();
    const name = String(plugin.name);
    update({ note: (installedVersion(plugin.id) === '' ? texts.cancelledFirst : texts.cancelledPlugin)(name) });
    say(texts.cancelled);
  },
  async manual(element) {
    const plugin = findPlugin(element.getAttribute('data-id'));
    if (!plugin) return;
    const opening = { plugin: plugin.id, line: String(plugin.line), done: 0, total: 0 };
    update({ manual: opening });
    const answer = await native().openManual(plugin.line);
    update(() => {
      if (state.manual === opening) state.manual = null;
      state.error = '';
      state.manualFile = null;
      if (!isRecord(answer) || answer.ok !== false) return;
      // Downloaded, but nothing here opens a PDF: the file can be shown in its folder.
      if (answer.error === 'no_viewer' && typeof answer.path === 'string' && answer.path) {
        state.manualFile = { line: opening.line, path: answer.path };
        warn(texts.noViewer);
      } else fail('manual_unavailable', message('manual_unavailable'));
    });
  },
  async 'show-manual'() {
    const file = state.manualFile;
    if (!file) return;
    const shown = await native().showManual(file.line);
    update(() => {
      if (state.manualFile === file) state.manualFile = null;
      if (shown !== true) fail('', texts.folderFailed(tailOfPath(file.path)));
    });
  },
  'change-password'() { update({ changingPassword: true, error: '', confirmation: '' }); },
  'cancel-password'() { update({ changingPassword: false, error: '' }); },
  // While an installation runs, signing out asks first: cancel it and sign out, or wait.
  signout() {
    if (state.batches.length === 0) return signOut(true);
    update({ askSignOut: { focus: true } });
    say(`${texts.signOutBusy} ${signOutChoice()}`);
  },
  'sign-out-wait'() { update({ askSignOut: null }); },
  async 'cancel-and-sign-out'() {
    const batch = state.batches[0];
    if (!batch || !cancellable(batch)) return;
    update(() => { batch.cancelling = true; });
    const stopped = await native().cancelInstall();
    update(() => { batch.cancelling = stopped === true; });
    if (stopped !== true) return;
    update({ askSignOut: null });
    await signOut(true);
  },
  // The kept packages: keeping on or off, their limit, and emptying them; each answered with what
  // the native side keeps now.
  async 'cache-keep'(element) {
    const keep = element.getAttribute('data-id') === 'on';
    if (!state.cache || (state.cache.keep !== false) === keep) return;
    await changeCache(native().setPackageCache({ keep }));
  },
  async 'cache-limit'(element) {
    const limit = Number(element.getAttribute('data-id'));
    if (!state.cache || !(limit > 0) || amount(state.cache.limit) === limit) return;
    await changeCache(native().setPackageCache({ limit }));
  },
  async 'cache-empty'() {
    if (!state.cache || !(amount(state.cache.used) > 0)) return;
    await changeCache(native().emptyPackageCache());
    say(texts.cacheCleared);
  },
  async lang(element) {
    const id = element.getAttribute('data-id') === 'en' ? 'en' : 'pt';
    if (id === state.lang) return;
    update(() => {
      setLang(id);
      state.error = '';
      state.confirmation = '';
    });
    say(texts.languageSet);
    await native().setLanguage(id);
    await loadShowcase();
    if (state.view === 'app') await loadApp();
    // Still offline: the catalogue's rows, in the new language.
    if (state.offline) state.plugins = catalogueRows();
    update(() => {
      // The same product, described in the new language.
      const same = state.showcase
        ? state.showcaseList.find(item => item && item.id === state.showcase.id) : undefined;
      if (same) state.showcase = same;
    });
  }
};

async function changeCache(asked) {
  const answer = await asked;
  update({ cache: isRecord(answer) ? answer : state.cache });
}

// Holds a plug-in at its version, or releases it; the native side answers the list now held.
async function holdPlugin(id, held) {
  const plugin = findPlugin(id);
  if (!plugin) return;
  const list = heldList(await native().setHeld(plugin.id, held));
  const name = String(plugin.name);
  update({ held: list, rowMore: '', rowFocus: { id: plugin.id, action: 'row-more' },
    note: list.includes(plugin.id) ? texts.heldNow(name) : texts.releasedNow(name) });
  say(state.note);
}

// Cancel or Pause of the running batch (`flag` says which is under way): asked once, and neither
// asked again while either is carried out.
async function stopBatch(ask, flag) {
  const batch = state.batches[0];
  if (!batch || !cancellable(batch) || batch.cancelling || batch.pausing) return;
  update(() => { batch[flag] = true; });
  // False: the batch has gone past its downloads meanwhile and must finish.
  const stopped = await ask();
  update(() => { batch[flag] = stopped === true; });
}

// What Check for updates found. Only a request that got no answer is a matter of the connection.
function checkedText(result) {
  if (!result.ok) return listFailureText(result.error);
  if (state.listUnread) return texts.listUnreadable;
  return updateCount() > 0 ? texts.updates(updateCount()) : texts.noNewUpdates;
}

function openEmailStep(forgot) {
  update(() => {
    state.reset.forgot = forgot;
    state.view = 'email';
    state.error = '';
    state.confirmation = '';
  });
}

const forms = {
  async login(form) {
    const fields = formData(form);
    state.reset.email = fields.email || '';
    const result = await api('POST', '/v1/auth/login',
      { email: fields.email, password: fields.password });
    if (result.ok) return enter(result.data);
    update(() => fail(result.error, failText(result)));
  },
  async start(form) {
    state.reset.email = (formData(form).email || '').trim();
    const result = await api('POST', '/v1/auth/start', { email: state.reset.email });
    update(() => {
      if (!result.ok) return fail(result.error, failText(result));
      state.view = 'code';
      state.codeSentAt = Date.now();
    });
  },
  async verify() {
    let code = '';
    for (let i = 0; i < 6; i++) {
      const box = root().querySelector('#' + codeDigitId(i));
      code += box ? box.value : '';
    }
    const result = await api('POST', '/v1/auth/verify', { email: state.reset.email, code });
    update(() => {
      if (!result.ok) return fail(result.error, failText(result));
      state.reset.token = isRecord(result.data) && result.data.reset_token
        ? String(result.data.reset_token) : '';
      state.view = 'password';
    });
  },
  async password(form) {
    const fields = formData(form);
    if (fields.password !== fields.again) return update(() => fail('mismatch', texts.mismatch));
    const result = await api('POST', '/v1/auth/password',
      { reset_token: state.reset.token, password: fields.password });
    if (result.ok) return enter(result.data);
    update(() => {
      fail(result.error, failText(result));
      if (result.error === 'invalid_token') state.view = 'email';
    });
  },
  async 'change-password'(form) {
    const fields = formData(form);
    if (fields.password !== fields.again) return update(() => fail('mismatch', texts.mismatch));
    const result = await api('POST', '/v1/account/password',
      { current: fields.current, password: fields.password });
    if (!result.ok) return update(() => fail(result.error, failText(result)));
    update({ changingPassword: false, error: '', confirmation: texts.passwordChanged });
    say(texts.passwordChanged);
    await loadApp();
    update();
  }
};

// ---------------------------------------------------------------------------------------------
// Code boxes

function codeBox(target) {
  return target && target.hasAttribute && target.hasAttribute('data-code') ? target : null;
}

function focusBox(index) {
  const box = root().querySelector('#' + codeDigitId(index));
  if (box) box.focus();
}

function onCodeInput(event) {
  const box = codeBox(event.target);
  if (!box) return;
  const digits = box.value.replace(/[^0-9]/g, '');
  box.value = digits ? digits[digits.length - 1] : '';
  const index = Number(box.getAttribute('data-code'));
  if (box.value && index < 5) focusBox(index + 1);
}

// The arrow keys, Home and End move between the boxes as in one field of six characters.
const CODE_MOVES = { ArrowLeft: i => i - 1, ArrowRight: i => i + 1, Home: () => 0, End: () => 5 };

function onCodeKey(event) {
  const box = codeBox(event.target);
  if (!box) return;
  const index = Number(box.getAttribute('data-code'));
  const move = own(CODE_MOVES, event.key);
  if (move && !event.shiftKey && !event.altKey && !event.ctrlKey && !event.metaKey) {
    const next = move(index);
    if (next >= 0 && next <= 5) focusBox(next);
    event.preventDefault();
    return;
  }
  if (event.key !== 'Backspace' || box.value !== '' || index === 0) return;
  event.preventDefault();
  focusBox(index - 1);
}

// Caps Lock, told beside the label of the password field being typed in, and spoken once as it
// comes on.
function onCapsLock(event) {
  const input = event.target;
  if (!input || input.type === undefined || !input.id || typeof event.getModifierState !== 'function') return;
  const line = root().querySelector('#caps-' + cssId(input.id));
  if (!line) return;
  const on = event.getModifierState('CapsLock');
  if (on === !line.hidden) return;
  line.hidden = !on;
  if (on) say(texts.capsLock);
}

function onCodePaste(event) {
  if (!codeBox(event.target)) return;
  const pasted = event.clipboardData ? event.clipboardData.getData('text') : '';
  const digits = String(pasted || '').replace(/[^0-9]/g, '').slice(0, 6);
  if (!digits) return;
  event.preventDefault();
  for (let i = 0; i < 6; i++) {
    const box = root().querySelector('#' + codeDigitId(i));
    if (box) box.value = digits[i] || '';
  }
  focusBox(Math.min(digits.length, 5));
}

function formData(form) {
  const data = {};
  for (const element of Array.from(form.elements)) {
    if (element.name) data[element.name] = String(element.value);
  }
  return data;
}

// ---------------------------------------------------------------------------------------------
// Native events

// A window that comes back after a long time away asks for the list again.
const REFRESH_AFTER_MS = 10 * 60 * 1000;

async function onWindowActive(event) {
  if (!isRecord(event) || event.active !== true) return;
  if (state.view !== 'app' || state.checking) return;
  if (state.offline) return reconnect();
  if (Date.now() - state.listedAt < REFRESH_AFTER_MS) {
    // The disk may have changed while the window was away (a windowless job, another program);
    // the scan is cheap. A running batch scans again itself as it ends.
    if (state.batches.length > 0) return;
    const installed = await readInstalled();
    update({ installed });
    return;
  }
  // Not drawn: Check for updates keeps its label for a check nobody asked for.
  state.checking = true;
  try {
    const result = await refreshList();
    if (result.ok && result.added > 0) say(texts.updates(updateCount()));
  } finally {
    update({ checking: false });
  }
}

// ---------------------------------------------------------------------------------------------
// Dispatch

function onClick(event) {
  const element = event.target && event.target.closest ? event.target.closest('[data-action]') : null;
  if (!element || !root().contains(element)) return;
  if (element.getAttribute('aria-disabled') === 'true') return;
  const handler = own(actions, element.getAttribute('data-action'));
  if (handler) guarded(handler)(element);
}

function onSubmit(event) {
  event.preventDefault();
  const form = event.target;
  const handler = own(forms, form.getAttribute('data-form'));
  if (!handler || state.busy) return;
  const button = form.querySelector('[type="submit"]');
  if (button) button.disabled = true;
  // Written afresh with the answer (render.js).
  form.setAttribute('data-sent', '');
  guarded(withBusy)(() => handler(form));
}

// Escape stops what the screen shows being done: a sign-out question or the open password form on
// the account screen, a removal being confirmed, else the running installation (while it can still
// be cancelled) on the plug-ins screen. What runs out of sight is not stopped unseen.
function onEscape(event) {
  if (event.key !== 'Escape' || state.view !== 'app') return;
  const batch = state.batches[0];
  if (state.tab === 'account' && state.askSignOut) guarded(actions['sign-out-wait'])();
  else if (state.tab === 'account' && state.changingPassword) guarded(actions['cancel-password'])();
  else if (state.tab === 'plugins' && state.removal && !state.removal.busy) guarded(actions['keep-installed'])();
  else if (state.tab === 'plugins' && state.rowMore) guarded(actions['row-less'])();
  else if (state.tab === 'plugins' && batch && cancellable(batch) && !batch.cancelling) guarded(actions['cancel-install'])();
  else return;
  event.preventDefault();
}

function tabStops() {
  return Array.from(root().querySelectorAll('button, input, [tabindex="0"]')).filter(element =>
    !element.disabled && element.getClientRects().length > 0);
}

// Tab goes round inside the page: past its last control the web view's own container would
// take the keyboard to stops that nobody can see.
function onTabKey(event) {
  if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return;
  const stops = tabStops();
  if (stops.length === 0) return;
  const active = document.activeElement;
  const inside = active && root().contains(active);
  const edge = event.shiftKey ? stops[0] : stops[stops.length - 1];
  if (inside && active !== edge) return;
  if (!inside && !event.shiftKey) return;
  event.preventDefault();
  (event.shiftKey ? stops[stops.length - 1] : stops[0]).focus();
}
