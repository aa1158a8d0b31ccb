// The store: the one state record, the language's texts, and `update`, the only way a change
// reaches the screen. Every update asks for one drawing, made once the current turn is over, so
// that any number of changes in one turn are drawn once (render.js).
'use strict';

const TEXTS = { pt: PORTUGUESE_TEXTS, en: ENGLISH_TEXTS };

const state = {
  api: '',
  appVersion: '',
  token: null,
  email: '',
  view: 'sign-in',
  tab: 'plugins',
  showcase: null,
  showcaseList: undefined,
  fixedShowcase: null,
  plugins: [],
  // The server's list could not be read: `plugins` holds the catalogue's rows.
  listUnread: false,
  installed: {},
  // The downloads paused here, by plug-in: { version, done, total }, as the native side lists them.
  paused: {},
  account: null,
  reset: { email: '', token: '', forgot: false },
  error: '',
  wrong: [],
  // A confirmation shown where the message line stands while there is no failure (a code sent
  // again, a password changed).
  confirmation: '',
  // Started with a saved session while the server did not answer: the catalogue's rows, until
  // it does.
  offline: false,
  // Why the plug-in list could not be fetched last time: its error code, or none.
  listError: '',
  // Signing out was asked for while an installation runs: the question, until answered.
  askSignOut: null,
  busy: false,
  changingPassword: false,
  lang: 'pt',
  batches: [],
  manual: null,
  // A manual downloaded that nothing on this computer opens, { line, path }, to show in its folder.
  manualFile: null,
  // The last installation that failed, { plugins, all, name, code }, until a retry or a dismiss.
  failure: null,
  // A removal being confirmed, { id, bundles, busy }: `bundles` as the native side lists them,
  // null until it has.
  removal: null,
  // The plug-in whose removal was just confirmed or declined: the keyboard goes back to its row.
  removalEnded: '',
  // The rows whose release notes are shown, by plug-in id.
  openNotes: [],
  // A passing word in the plug-ins screen's status line (a cancel, a check for updates).
  note: '',
  // The plug-ins held at their version: out of the badge and update all until released.
  held: [],
  // The packages kept on this computer as the native side lists them ({ keep, limit, used, kept,
  // back }), or null before it has.
  cache: null,
  // The installed plug-in whose further actions its row shows (More), or ''.
  rowMore: '',
  // A row control the keyboard goes to once drawn: { id, action }, or null.
  rowFocus: null,
  // Package sizes learned from downloads, for servers whose list does not state them.
  sizes: {},
  listedAt: 0,
  checking: false,
  // When the code step's code was sent (the server keeps one code for its whole validity).
  codeSentAt: 0,
  // The installation that just ended with the keyboard on its controls, until the drawing that
  // hands the keyboard on to what took their place.
  endedBatch: null
};

let texts = TEXTS.pt;

// Applies a change (a function of the state, or fields to set) and asks for a drawing.
function update(change) {
  if (typeof change === 'function') change(state);
  else if (change) Object.assign(state, change);
  scheduleRender();
}

function chooseLang(configured, browser) {
  const tag = String(configured || browser || 'en').toLowerCase();
  return tag.startsWith('pt') ? 'pt' : 'en';
}

function setLang(id) {
  state.lang = id;
  texts = TEXTS[id];
  document.documentElement.setAttribute('lang', id === 'pt' ? 'pt-BR' : 'en');
}

function message(code) {
  const text = own(texts.messages, code);
  return typeof text === 'string' ? text : texts.fallback;
}

// The text for a failed request; an ended session shows nothing, the sign-in view is already up.
// A lockout says how long it has left where the server tells.
function failText(result) {
  if (result.error === 'unauthorized') return '';
  if (result.error === 'too_many_attempts' && typeof result.retryAfter === 'number') {
    return texts.lockedFor(waitText(result.retryAfter));
  }
  return message(result.error);
}

// The fields that a failure says are wrong; they are marked invalid and point at the message.
const WRONG_FIELDS = {
  wrong_email_or_password: ['email', 'password'],
  invalid_email: ['email'],
  invalid_code: ['code-digit-0', 'code-digit-1', 'code-digit-2', 'code-digit-3', 'code-digit-4', 'code-digit-5'],
  weak_password: ['new-password', 'repeat-password'],
  leaked_password: ['new-password', 'repeat-password'],
  mismatch: ['new-password', 'repeat-password'],
  wrong_password: ['current-password']
};

// A failed request or check: its message on the screen, spoken at once, its fields marked.
function fail(code, text) {
  state.error = text;
  state.wrong = own(WRONG_FIELDS, code) || [];
  if (text) warn(text);
}

function isWrong(id) {
  return state.error !== '' && state.wrong.includes(id);
}

async function withBusy(handler) {
  state.busy = true;
  state.error = '';
  state.confirmation = '';
  try {
    await handler();
  } finally {
    state.busy = false;
  }
}
