// The plug-ins screen: the list by product line, each row's install, update or manual, the
// header's check for updates and update all, and a failed installation's banner.
'use strict';

// Cancel, which discards what arrived, and Pause beside it, which keeps it; both wait while either
// acts. Cancel comes first: with Pause before it, Orca (through WebKitGTK) was told of the row's
// passing button, not of Install, once a cancel ended the batch.
function stopButtons(work, id, described = '') {
  const busy = unavailable(work.cancelling || work.pausing);
  const row = id ? ` data-id="${id}"` : '';
  return `<button type="button" class="button secondary" data-action="cancel-install"${row}` +
    ` aria-label="${esc(work.cancelName)}"${described}${busy}>${texts.cancel}</button>` +
    `<button type="button" class="button secondary" data-action="pause-install"${row}` +
    ` aria-label="${esc(work.pauseName)}"${described}${busy}>${texts.pause}</button>`;
}

// A paused download: what it kept, Cancel to discard it and Resume to go on from there.
function pausedActions(plugin, described) {
  const id = esc(plugin.id);
  const name = esc(plugin.name);
  return `<button type="button" class="button secondary" data-action="discard-paused" data-id="${id}"` +
    ` aria-label="${texts.discardPaused(name)}"${described}>${texts.cancel}</button>` +
    `<button type="button" class="button primary" data-action="resume" data-id="${id}"` +
    ` aria-label="${texts.pluginAction(texts.resume, name)}"${described}>${texts.resume}</button>`;
}

function progressBar(share, name) {
  const named = ` role="progressbar" aria-label="${name}" aria-valuemin="0" aria-valuemax="100"`;
  if (share === null) return `<div class="progress indeterminate"${named}><i></i></div>`;
  return `<div class="progress"${named} aria-valuenow="${percent(share)}">` +
    `<i style="width: ${(share * 100).toFixed(1)}%"></i></div>`;
}

function pluginRow(plugin) {
  const have = installedVersion(plugin.id);
  const held = have !== '' && isHeld(plugin.id);
  let status = '';
  let text = '';
  let button = [texts.install, 'button primary', 'install'];
  // A row of the catalogue's, while the server's list cannot be read: no version to install.
  if (plugin.version === null && have === '') {
    text = texts.notInstalled;
    button = null;
  } else if (held && hasUpdate(plugin)) {
    // Held: the update is named, but only releasing the plug-in offers it again.
    status = ' installed';
    text = texts.heldWithUpdate(esc(have), esc(plugin.version));
    button = [texts.openManual, 'button secondary', 'manual'];
  } else if (plugin.version !== null && have !== '' && have !== String(plugin.version)) {
    status = ' update';
    // What changes: the version here, then the one the update brings.
    text = texts.updateAvailable(`${esc(have)} \u2192 ${esc(plugin.version)}`);
    button = [texts.update, 'button primary', 'install'];
  } else if (have !== '') {
    status = ' installed';
    text = held ? texts.held(esc(have)) : texts.installed(esc(have));
    button = [texts.openManual, 'button secondary', 'manual'];
  }
  const id = esc(plugin.id);
  const name = esc(plugin.name);
  const work = rowWork(plugin.id);
  // Each button of the row is described by the row's status, so that the row's versions, size and
  // state are heard with it.
  const described = ` aria-describedby="status-${id}"`;
  let bar = '';
  let share = '';
  let actions;
  // Under the status: the package's size before an install or update, its speed and time left
  // while it downloads.
  const size = packageSize(plugin);
  let detail = button && button[2] === 'install' && size > 0 ? texts.downloadSize(sizeText(size)) : '';
  if (work) {
    if (work.status) text = work.status;
    if (work.share !== undefined) detail = work.detail || '';
    if (work.share !== undefined) bar = progressBar(work.share, name);
    // The share as text of its own, readable beside the status rather than only on the button.
    if (work.share !== undefined && work.share !== null && work.status) {
      share = `<b class="percent">${texts.percent(percent(work.share))}</b>`;
    }
    // The work under way is a control of its own, not the Install it replaces: the keyboard moved
    // from it to the Install back after a cancel is told as a move.
    actions = (work.cancel ? stopButtons(work, id, described) : '') +
      `<button type="button" class="button ${work.queued ? 'secondary' : 'primary'} running" data-action="installing"` +
      ` data-id="${id}" aria-label="${texts.pluginWork(work.label, name)}"${described} aria-disabled="true">` +
      `${work.label}</button>`;
  } else if (own(state.paused, plugin.id)) {
    const paused = own(state.paused, plugin.id);
    text = texts.pausedAt(keptOf(paused.done, paused.total));
    detail = '';
    bar = progressBar(Math.min(1, paused.done / paused.total), name);
    actions = pausedActions(plugin, described);
  } else if (!button) {
    actions = '';
  } else if (state.rowMore === plugin.id && have !== '') {
    actions = moreActions(plugin, held, described);
  } else {
    // An installed plug-in can also be removed, and More has the rest (see moreActions); while an
    // update waits, its manual stays beside Update.
    const manage = have === '' ? '' :
      `<button type="button" class="row-link" data-action="ask-remove" data-id="${id}"` +
      ` aria-label="${texts.pluginAction(texts.remove, name)}"${described}>${texts.remove}</button>` +
      `<button type="button" class="row-link more" data-action="row-more" data-id="${id}" aria-expanded="false"` +
      ` aria-label="${texts.moreName(name)}" title="${texts.more}"${described}>\u22ef</button>`;
    const manual = status === ' update' ? rowButton([texts.openManual, 'button secondary', 'manual'], plugin, described) : '';
    actions = manage + manual + rowButton(button, plugin, described);
  }
  // What an update changes, where the list says: a disclosure under the status, the text below the row.
  // Not while paused: that status has one line, which the disclosure would cover.
  const notes = status === ' update' && !work && !own(state.paused, plugin.id) && plugin.notes ? plugin : null;
  const open = notes !== null && state.openNotes.includes(plugin.id);
  return `<li class="plugin-row${open ? ' notes-open' : ''}" data-plugin="${id}"><img src="img/thumb-${id}.jpg" srcset="img/thumb-${id}-2x.jpg 2x" alt="">` +
    `<div class="row-name"><b class="clipped">${name}</b><span class="clipped">${esc(plugin.description)}</span>${bar}</div>` +
    `<div class="row-status${status}"><u></u><div class="status-text" id="status-${id}"><span class="clipped">${text}${share}</span>` +
    `${detail ? `<small class="clipped">${detail}</small>` : ''}</div>${notes ? notesToggle(notes, open) : ''}</div>` +
    `<div class="row-actions">${actions}</div>${notes ? releaseNotes(notes, open) : ''}</li>`;
}

function notesName(plugin) {
  return texts.whatsNewIn(esc(plugin.name), esc(plugin.version));
}

function notesToggle(plugin, open) {
  const id = esc(plugin.id);
  return `<button type="button" class="notes-toggle" data-action="toggle-notes" data-id="${id}" aria-expanded="${open}"` +
    ` aria-controls="notes-${id}" aria-label="${notesName(plugin)}">${texts.whatsNew}</button>`;
}

// The server's words as text only: escaped into the markup, never read as markup.
function releaseNotes(plugin, open) {
  return `<div class="release-notes" id="notes-${esc(plugin.id)}" role="region" aria-label="${notesName(plugin)}"` +
    `${open ? '' : ' hidden'}>${esc(plugin.notes)}</div>`;
}

// An installed row's further actions, in place of its own while they are open: going back to a
// kept version, a repair, showing it where it lies, holding it at its version or releasing it, and
// a way back.
function moreActions(plugin, held, described) {
  const id = esc(plugin.id);
  const name = esc(plugin.name);
  const back = backVersion(plugin.id);
  const link = (action, label) => `<button type="button" class="row-link" data-action="${action}" data-id="${id}"` +
    ` aria-label="${texts.pluginAction(label, name)}"${described}>${label}</button>`;
  return (back ? link('go-back', texts.goBack(esc(back))) : '') +
    (repairable(plugin) ? link('repair', texts.repair) : '') +
    link('show-folder', texts.showFolder) +
    link(held ? 'release' : 'hold', held ? texts.release : texts.hold) +
    `<button type="button" class="row-link" data-action="row-less" data-id="${id}" aria-expanded="true"` +
    ` aria-label="${texts.lessName(name)}"${described}>${texts.less}</button>`;
}

function rowButton(button, plugin, described) {
  const name = esc(plugin.name);
  const label = button[2] === 'manual' ? manualLabel(plugin.id) : button[0];
  const named = label === button[0] ? texts.pluginAction(label, name) : texts.pluginWork(label, name);
  return `<button type="button" class="${button[1]}" data-action="${button[2]}"` +
    ` data-id="${esc(plugin.id)}" aria-label="${named}"${described}>${label}</button>`;
}

// Check for updates stands left of update all, which keeps the header's right end.
function updateAllButtons() {
  const check = `<button type="button" class="button secondary" data-action="check-updates"${unavailable(state.checking)}>` +
    `${state.checking ? texts.checking : texts.checkUpdates}</button>`;
  const batch = state.batches.find(other => other.all);
  if (!batch) {
    const all = updatable().length > 0
      ? `<button type="button" class="button primary" data-action="update-all">${texts.updateAll}</button>` : '';
    return `<div class="buttons">${check}${all}</div>`;
  }
  const running = `<button type="button" class="button primary running" data-action="update-all" aria-disabled="true">` +
    `${updateAllLabel(batch)}</button>`;
  if (!cancellable(batch)) return `<div class="buttons">${check}${running}</div>`;
  return `<div class="buttons">${check}${stopButtons(stopControls(batch), '')}${running}</div>`;
}

// A failed installation: what failed and what changed, with the way on (Retry) and a dismiss.
function failureBanner(failure) {
  const plugin = findPlugin(failure.id);
  const retryAll = failure.all && failure.plugins.length > 1;
  const label = failure.several ? texts.retryFailed(failure.plugins.length) : retryAll ? texts.retryAll : texts.retry;
  const retryName = failure.several || retryAll ? label : texts.retryName(esc(plugin ? plugin.name : failure.id));
  return `<div class="notice failure" id="error-message"><span id="failure-text">${esc(failureText(failure))}</span>` +
    `<span class="notice-actions"><button type="button" data-action="retry" aria-label="${retryName}" aria-describedby="failure-text">` +
    `${label}</button>` +
    `<button type="button" data-action="dismiss" aria-label="${texts.dismissName}">${texts.dismiss}</button></span></div>`;
}

// A removal asked for: what goes, each bundle with its folder, then Remove and Keep.
function removalBanner(removal) {
  const plugin = findPlugin(removal.id);
  const name = esc(plugin ? plugin.name : removal.id);
  const listed = Array.isArray(removal.bundles) ? removal.bundles : [];
  const places = listed.map(b => texts.bundleIn(esc(String(b.path).split('/').pop()), esc(String(b.folder)))).join('; ');
  const system = listed.some(b => b.system) ? ` ${texts.removeAsksPermission}` : '';
  const text = removal.bundles === null ? texts.removeLooking(name) : texts.removeConfirm(name, places) + system;
  const busy = unavailable(removal.busy || removal.bundles === null);
  return `<div class="notice failure" id="removal" role="alertdialog" aria-label="${texts.pluginAction(texts.remove, name)}"` +
    ` aria-describedby="removal-text"><span class="removal-text" id="removal-text">${text}</span><span class="notice-actions">` +
    `<button type="button" data-action="confirm-remove"${busy}>${texts.remove}</button>` +
    `<button type="button" data-action="keep-installed">${texts.keep}</button></span></div>`;
}

// Why the list could not be had: only a request that got no answer is a matter of the connection.
function listFailureText(code) {
  return code === 'network' ? texts.listFailed : message(code);
}

// The header's line: a passing word, else a list that could not be fetched, else the updates, else
// whether anything is installed at all.
function headerLine() {
  if (state.note) return state.note;
  if (state.offline) return state.listError === 'network' ? texts.offline : texts.offlineServer;
  if (state.listError) return listFailureText(state.listError);
  const count = updateCount();
  if (state.listUnread) return texts.listUnreadable;
  if (count > 0) return texts.updates(count);
  return state.plugins.some(plugin => installedVersion(plugin.id) !== '') ? texts.upToDate : texts.noneInstalled;
}

function noViewerNotice() {
  return `<div class="notice failure" id="error-message"><span class="clipped">${texts.noViewer}</span>` +
    `<span class="notice-actions"><button type="button" data-action="show-manual">${texts.showInFolder}</button>` +
    `<button type="button" data-action="dismiss" aria-label="${texts.dismissName}">${texts.dismiss}</button></span></div>`;
}

function pluginsScreen() {
  let html = `<div class="screen-header"><div>${title(texts.myPlugins)}` +
    `<p class="clipped" id="screen-line">${esc(headerLine())}</p></div>${updateAllButtons()}</div>`;
  if (state.removal) html += removalBanner(state.removal);
  else if (state.failure) html += failureBanner(state.failure);
  else if (state.manualFile) html += noViewerNotice();
  else if (state.error) html += `<div class="notice" id="error-message"><span class="clipped">${esc(state.error)}</span></div>`;
  groups(state.plugins).forEach((group, i) => {
    html += `<div class="line-heading"><h2 id="line-${i}">${esc(group.title)}</h2>` +
      `<span>${texts.nPlugins(group.plugins.length)}</span></div>` +
      `<ul class="plugin-rows" role="list" aria-labelledby="line-${i}">${group.plugins.map(pluginRow).join('')}</ul>`;
  });
  return html;
}

function firstCancel(batch) {
  const selector = batch.all ? '.screen-header [data-action="cancel-install"]'
    : `[data-action="cancel-install"][data-id="${cssId(batch.plugins[0])}"]`;
  return root().querySelector(selector);
}

// Where the keyboard goes on this screen when its control went (`lost`) or it is nowhere: to a
// starting installation's Cancel once there is one, then, as the installation ends, to a failure's
// Retry or to what took the place of its controls; else to the title.
function pluginsFocus(element, lost, kept) {
  // A row's further actions opened or closed: to the first of them, or back to More.
  if (state.rowFocus) {
    const row = `[data-plugin="${cssId(state.rowFocus.id)}"]`;
    const target = element.querySelector(state.rowFocus.action
      ? `${row} [data-action="${state.rowFocus.action}"]` : `${row} .row-actions button`);
    state.rowFocus = null;
    if (target) return target;
  }
  const batch = state.batches[0];
  // Its controls gone as it ends, the keyboard waits for what takes their place.
  if (batch && batch.ended && (lost || nothingFocused())) return null;
  if (batch && batch.focusCancel) {
    const cancel = firstCancel(batch);
    if (cancel && (lost || focusIsOn(batch))) {
      batch.focusCancel = false;
      return cancel;
    }
    if (!cancel && (lost || nothingFocused())) return null;
  }
  // A removal asked for: the keyboard goes to its Keep, the choice that changes nothing; once it is
  // answered, back to the row (its Remove, or what took the place of the plug-in's buttons).
  if (state.removal && state.removal.focus) {
    const keep = element.querySelector('#removal [data-action="keep-installed"]');
    if (keep) {
      state.removal.focus = false;
      return keep;
    }
  }
  if (state.removalEnded && !state.removal) {
    const row = `[data-plugin="${cssId(state.removalEnded)}"]`;
    state.removalEnded = '';
    const next = [`${row} [data-action="ask-remove"]`, `${row} .row-actions button:last-child`]
      .map(selector => element.querySelector(selector)).find(Boolean);
    if (next) return next;
  }
  const ended = state.endedBatch;
  if (ended) {
    state.endedBatch = null;
    // A failure takes the keyboard to its way on, which says what failed.
    const retry = state.failure && element.querySelector('[data-action="retry"]');
    if (retry) return retry;
    // The row's own button is its last, after the quieter ones.
    const row = `[data-plugin="${cssId(ended.plugins[0])}"] .row-actions button:last-child`;
    const next = (ended.all ? ['[data-action="update-all"]', row] : [row])
      .map(selector => element.querySelector(selector)).find(Boolean);
    if (next) return next;
  }
  // A row's control gone (an installation too short to show its own) leaves the keyboard on the row.
  const row = lost && kept && kept.item && element.querySelector(`[data-plugin="${cssId(kept.item)}"] .row-actions button:last-child`);
  if (row) return row;
  return lost ? element.querySelector('#screen-title') : null;
}
