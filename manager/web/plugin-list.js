// The plug-in list as the account server gave it, beside the versions installed on this computer.
// The list is outside input: bounded, each entry checked on its own, only the catalogue's
// plug-ins kept. Where it cannot be read, the catalogue's rows stand in, with the server's
// versions unknown (`version` null): they show what is installed and offer no installation.
'use strict';

// Far above the nine plug-ins of the catalogue; a longer list is not a list this page reads.
const MAX_LISTED = 1000;
const MAX_TEXT = 1000;
const MAX_VERSION = 64;

function logLine(text) {
  if (typeof console !== 'undefined') console.warn(text);
}

function isText(value, limit, required) {
  if (value === undefined || value === null) return !required;
  return typeof value === 'string' && value.length <= limit && (!required || value.trim() !== '');
}

// Why an entry of the list cannot be shown, or '' when it can.
function entryProblem(entry, seen) {
  if (!isRecord(entry)) return 'not a record';
  if (typeof entry.id !== 'string' || !catalogued(entry.id)) return 'not a plug-in of the catalogue';
  if (seen.has(entry.id)) return 'listed twice';
  if (!isText(entry.version, MAX_VERSION, true)) return 'no version of at most ' + MAX_VERSION + ' characters';
  if (!isText(entry.name, MAX_TEXT, true) || !isText(entry.line, MAX_TEXT, true)) return 'no name or line';
  if (!isText(entry.line_name, MAX_TEXT, false) || !isText(entry.description, MAX_TEXT, false)) return 'a text too long';
  if (entry.size !== undefined && entry.size !== null && typeof entry.size !== 'number') return 'a size that is not a number';
  return '';
}

// Release notes are optional: notes that are not text are none, and long ones are cut, so
// that a row's disclosure stays a few lines.
const MAX_NOTES = 1000;
const MAX_NOTE_LINES = 12;

function boundedNotes(value) {
  if (typeof value !== 'string') return '';
  // Line breaks kept; other control characters and the marks that reorder text dropped.
  const plain = value.slice(0, MAX_NOTES * 4).replace(/\r\n?/g, '\n')
    .replace(/[\u0000-\u0009\u000b-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]/g, '').replace(/\n{3,}/g, '\n\n').trim();
  const lines = plain.split('\n');
  let kept = lines.slice(0, MAX_NOTE_LINES).join('\n');
  const characters = Array.from(kept);
  if (characters.length > MAX_NOTES) kept = characters.slice(0, MAX_NOTES).join('');
  return kept.length < plain.length ? kept.trimEnd() + '\u2026' : kept;
}

function listedEntry(entry) {
  return { id: entry.id, name: entry.name, description: entry.description || '', version: entry.version.trim(),
    line: entry.line, line_name: entry.line_name || entry.line, size: entry.size, notes: boundedNotes(entry.release_notes) };
}

// The plug-ins of an answer to GET /v1/plugins, or null when it cannot be read as a list. Each
// entry left out is said once in the log.
function readPluginList(answer) {
  const list = isRecord(answer.data) ? answer.data.plugins : undefined;
  if (!Array.isArray(list)) {
    logLine('plug-in list not read: ' + (answer.unread || 'no list of plug-ins in the answer'));
    return null;
  }
  if (list.length > MAX_LISTED) {
    logLine(`plug-in list not read: ${list.length} entries, more than the ${MAX_LISTED} read`);
    return null;
  }
  const seen = new Set();
  const plugins = [];
  list.forEach((entry, i) => {
    const problem = entryProblem(entry, seen);
    if (problem) return logLine(`plug-in list: entry ${i} left out: ${problem}`);
    seen.add(entry.id);
    plugins.push(listedEntry(entry));
  });
  return plugins;
}

// The catalogue's rows, for a list that could not be read.
function catalogueRows() {
  return CATALOGUE.map(product => ({ id: product.id, name: product.name, description: own(texts.describe, product.id) || '',
    version: null, line: product.line, line_name: own(texts.lines, product.line) || product.line }));
}

// The list of an answer into the state: its plug-ins, else the catalogue's rows.
function holdPluginList(answer) {
  const plugins = readPluginList(answer);
  state.plugins = plugins || catalogueRows();
  state.listUnread = plugins === null;
}

function installedVersion(id) {
  const value = isRecord(state.installed) ? own(state.installed, id) : undefined;
  return value === null || value === undefined ? '' : String(value);
}

function hasUpdate(plugin) {
  const have = installedVersion(plugin.id);
  return plugin.version !== null && have !== '' && have !== String(plugin.version);
}

function isHeld(id) {
  return state.held.includes(id);
}

// The updates the badge counts and update all takes: a held plug-in waits until released.
function updateCount() {
  return state.plugins.filter(plugin => hasUpdate(plugin) && !isHeld(plugin.id)).length;
}

// The native side's held list, only its texts.
function heldList(answer) {
  return Array.isArray(answer) ? answer.filter(id => typeof id === 'string') : [];
}

// The newest kept version below the installed one, to go back to; '' when none is kept.
function backVersion(id) {
  const back = state.cache && isRecord(state.cache.back) ? own(state.cache.back, id) : undefined;
  return typeof back === 'string' ? back : '';
}

function keptVersion(id, version) {
  const kept = state.cache && Array.isArray(state.cache.kept) ? state.cache.kept : [];
  return kept.some(item => isRecord(item) && item.plugin === id && String(item.version) === version);
}

// An installed plug-in can be repaired from the kept package of its version, or from the server
// while that is the version it serves.
function repairable(plugin) {
  const have = installedVersion(plugin.id);
  return have !== '' && (keptVersion(plugin.id, have) || (plugin.version !== null && have === String(plugin.version)));
}

// Product lines in the order of their first appearance; later plug-ins join their line's group.
function groups(plugins) {
  const byLine = new Map();
  for (const plugin of plugins) {
    if (!byLine.has(plugin.line)) {
      byLine.set(plugin.line, { line: plugin.line, title: plugin.line_name, plugins: [] });
    }
    byLine.get(plugin.line).plugins.push(plugin);
  }
  return Array.from(byLine.values());
}

function findPlugin(id) {
  return state.plugins.find(plugin => plugin.id === id);
}

// The size of a plug-in's package before it is installed: the server's list, else what an
// earlier download learned.
function packageSize(plugin) {
  const listed = Number(plugin.size);
  if (isFinite(listed) && listed > 0) return listed;
  return amount(own(state.sizes, plugin.id));
}

// What update all would install now: the updates that are not already under way.
function updatable() {
  return state.plugins.filter(plugin => hasUpdate(plugin) && !isHeld(plugin.id) && !batchOf(plugin.id));
}
