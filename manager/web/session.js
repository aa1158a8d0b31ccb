// Signing in and out: the session token kept by the native side, the data loaded for it.
'use strict';

async function enter(session) {
  state.token = isRecord(session) && session.token ? String(session.token) : null;
  await native().setToken(state.token);
  state.error = '';
  state.view = 'app';
  await loadApp();
  state.tab = 'plugins';
  if (state.view === 'app') {
    say(texts.signedIn(state.email || state.reset.email));
    // The address (never the password) is what the sign-in field offers next time.
    const email = state.email || state.reset.email;
    if (email && typeof native().rememberEmail === 'function') native().rememberEmail(email);
  }
  update();
}

async function signOut(tellServer) {
  if (tellServer && state.token) await api('POST', '/v1/auth/logout');
  state.token = null;
  state.offline = false;
  await native().setToken(null);
  if (tellServer) say(texts.signedOut);
  state.view = 'sign-in';
  state.error = '';
  state.confirmation = '';
  state.askSignOut = null;
  state.changingPassword = false;
  pickShowcase();
  update();
}


// A start with a saved session and no answer from the server: the plug-ins screen from the
// catalogue and what is installed, said to be offline, while the server is asked again quietly,
// after growing pauses and whenever the window comes back. Its answer brings the screen up to
// date where it stands; a 401 has signed out.
const RECONNECT_FIRST_MS = 2000;
const RECONNECT_MOST_MS = 5 * 60 * 1000;
let reconnectTimer = null;
let reconnectPause = RECONNECT_FIRST_MS;
let reconnecting = false;

async function startOffline() {
  state.offline = true;
  state.view = 'app';
  state.tab = 'plugins';
  state.plugins = catalogueRows();
  state.listUnread = false;
  // The address that last signed in, for the side bar, until the account answers.
  state.email = state.reset.email;
  state.installed = await readInstalled();
  // What is kept goes back with no server too.
  state.cache = await readPackageCache();
  reconnectPause = RECONNECT_FIRST_MS;
  scheduleReconnect();
}

function scheduleReconnect() {
  if (reconnectTimer !== null) clearTimeout(reconnectTimer);
  reconnectTimer = setTimeout(() => {
    reconnectTimer = null;
    guarded(reconnect)();
  }, reconnectPause);
  reconnectPause = Math.min(reconnectPause * 2, RECONNECT_MOST_MS);
}

// Asks the server again now; answers whether the screen is online afterwards.
async function reconnect() {
  if (!state.offline || reconnecting) return !state.offline;
  if (state.view !== 'app' || !state.token) {
    state.offline = false;
    return false;
  }
  reconnecting = true;
  let loaded = false;
  try {
    loaded = await loadApp();
  } finally {
    reconnecting = false;
  }
  // A 401 signed out meanwhile: nothing more is asked.
  if (!state.token || state.view !== 'app') {
    state.offline = false;
    return false;
  }
  if (!loaded) {
    scheduleReconnect();
    return false;
  }
  if (reconnectTimer !== null) clearTimeout(reconnectTimer);
  reconnectTimer = null;
  update();
  say(headerLine());
  return true;
}
