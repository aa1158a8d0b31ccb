// Start-up: the native side's events and the page's listeners, then the configuration, the
// showcase and any session kept from before, and the first screen.
'use strict';

async function start() {
  nativeSide = window.brevatonNative;
  native().listen('installProgress', guarded(onInstallProgress));
  native().listen('manualProgress', guarded(onManualProgress));
  const element = root();
  element.addEventListener('click', onClick);
  element.addEventListener('submit', onSubmit);
  element.addEventListener('input', onCodeInput);
  element.addEventListener('keydown', onCodeKey);
  element.addEventListener('keydown', onCapsLock);
  element.addEventListener('keyup', onCapsLock);
  element.addEventListener('paste', onCodePaste);
  native().listen('windowActive', guarded(onWindowActive));
  document.addEventListener('keydown', onEscape);
  document.addEventListener('keydown', onTabKey);
  document.addEventListener('keydown', revealAfterTab);
  if (typeof window.addEventListener === 'function') {
    // The system saying the network is back is a moment to ask the server again.
    window.addEventListener('online', guarded(() => reconnect()));
    // A window made narrower cuts other texts short than the last drawing did.
    window.addEventListener('resize', () => markCutText(root()));
  }

  const config = (await native().config()) || {};
  // The stored session is looked up while the showcase arrives.
  const token = native().getToken();
  state.api = config.api ? String(config.api) : '';
  state.appVersion = config.version ? String(config.version) : '';
  state.fixedShowcase = config.showcase ? String(config.showcase) : null;
  // The address that last signed in fills the sign-in field; the password is never kept.
  if (typeof config.email === 'string') state.reset.email = config.email;
  state.held = heldList(config.held);
  setLang(chooseLang(config.lang, navigator.language));

  const draw = Math.random();
  foreseeShowcase(draw);
  await loadShowcase();
  pickShowcase(draw);

  state.token = (await token) || null;
  if (state.token && await loadApp()) {
    state.view = 'app';
    state.tab = 'plugins';
  } else if (state.token && state.listError) {
    // Held, but the server did not answer: what this computer knows, until it does.
    await startOffline();
  } else {
    state.view = 'sign-in';
  }
  update();
  // Let go once the first screen, drawn before this, holds its own picture (or, after a held
  // session's start, none).
  Promise.resolve().then(() => { foreseenPicture = null; });
}

guarded(start)();
