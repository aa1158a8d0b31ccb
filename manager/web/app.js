// The page module: one state record, the whole screen drawn again after every change, handlers
// named in the markup. Every value from outside goes through esc before it enters the markup.
'use strict';

// ---------------------------------------------------------------------------------------------
// Texts

const SHOWCASE_IDS = ['brevaton-master', 'brevaton-dyneq', 'brevaton-strip', 'brevaton-comp',
  'tarvo-vocal', 'tarvo-comp', 'tarvo-verb', 'tarvo-delay', 'yoln-rack'];

const SHOWCASE_NAMES = {
  'brevaton-master': 'Brevaton Master',
  'brevaton-dyneq': 'Brevaton DynEQ',
  'brevaton-strip': 'Brevaton Strip',
  'brevaton-comp': 'Brevaton Comp',
  'tarvo-vocal': 'Tarvo Vocal',
  'tarvo-comp': 'Tarvo Comp',
  'tarvo-verb': 'Tarvo Verb',
  'tarvo-delay': 'Tarvo Delay',
  'yoln-rack': 'Yoln Rack'
};

const TEXTS = {
  pt: {
    signIn: 'Entrar',
    signInSub: 'Use o e-mail da sua compra.',
    email: 'E-mail',
    password: 'Senha',
    firstAccess: 'Primeiro acesso',
    forgot: 'Esqueci a senha',
    firstSub: 'Digite o e-mail da sua compra.',
    forgotSub: 'Digite o e-mail da sua conta.',
    getCode: 'Receber o código',
    backToSignIn: 'Voltar para Entrar',
    enterCode: 'Digite o código',
    code: 'Código',
    next: 'Continuar',
    resend: 'Enviar outro código',
    changeEmail: 'Trocar o e-mail',
    createPassword: 'Crie a sua senha',
    passwordRule: 'Use pelo menos 12 caracteres.',
    newPassword: 'Nova senha',
    repeatPassword: 'Repita a senha',
    saveAndEnter: 'Salvar e entrar',
    myPlugins: 'Meus plugins',
    upToDate: 'Tudo atualizado.',
    updateAll: 'Atualizar tudo',
    install: 'Instalar',
    installing: 'Instalando',
    update: 'Atualizar',
    updating: 'Atualizando',
    openManual: 'Abrir manual',
    account: 'Conta',
    signOut: 'Sair',
    changePassword: 'Trocar a senha',
    currentPassword: 'Senha atual',
    save: 'Salvar',
    cancel: 'Cancelar',
    language: 'Idioma',
    settings: 'Configurações',
    mismatch: 'As duas senhas estão diferentes.',
    resent: 'Se já passou 1 minuto, um código novo foi enviado.',
    fallback: 'Não deu certo. Tente de novo.',
    steps: ['E-mail', 'Código', 'Nova senha'],
    codeSent: e => `Enviamos um código de 6 números para ${e}.`,
    codeDigit: n => `Número ${n} do código`,
    updateAvailable: v => `Atualização disponível: ${v}`,
    installed: v => `Instalado, ${v}`,
    changedOn: d => `Alterada em ${d}.`,
    updates: n => n === 1 ? '1 atualização disponível.' : `${n} atualizações disponíveis.`,
    nPlugins: n => n === 1 ? '1 plugin' : `${n} plugins`,
    queued: 'Na fila',
    installingAt: n => `Instalando ${n} %`,
    updatingAt: n => `Atualizando ${n} %`,
    updatingOf: (k, n, p) => `Atualizando ${k} de ${n} · ${p} %`,
    downloadingAt: n => `Baixando ${n} %`,
    downloadedOf: (d, t) => `Baixando ${d} de ${t} MB`,
    downloadedSize: d => `Baixando ${d} MB`,
    phases: {
      verifying: 'Conferindo o download',
      unpacking: 'Descompactando',
      unpacked: 'Pronto, aguardando os demais',
      'waiting for permission': 'Aguardando a sua autorização',
      placing: 'Copiando os arquivos'
    },
    messages: {
      wrong_email_or_password: 'E-mail ou senha incorretos.',
      too_many_attempts: 'Muitas tentativas. Tente de novo em 15 minutos.',
      invalid_email: 'Digite um e-mail válido.',
      invalid_code: 'Código incorreto ou vencido. Confira o código ou peça outro.',
      weak_password: 'A senha precisa ter pelo menos 12 caracteres.',
      leaked_password: 'Esta senha já apareceu em vazamentos de dados. Escolha outra.',
      invalid_token: 'O tempo para criar a senha acabou. Peça outro código.',
      wrong_password: 'Senha incorreta.',
      network: 'Sem conexão com o servidor. Confira a internet e tente de novo.',
      not_available: 'Não foi possível baixar o plugin. Tente de novo em alguns minutos.',
      corrupt_download: 'O download não foi concluído corretamente. Tente de novo.',
      plugin_in_use: 'Não foi possível instalar porque o plugin está em uso. Feche os programas de áudio e tente de novo.',
      permission_refused: 'A instalação precisa da sua autorização. Tente de novo e autorize quando o computador pedir.',
      install_failed: 'Não foi possível instalar. Tente de novo.',
      manual_unavailable: 'Não foi possível abrir o manual. Verifique a conexão com a internet e tente de novo.'
    },
    describe: {
      'brevaton-master': 'Masterização',
      'brevaton-dyneq': 'Equalizador dinâmico',
      'brevaton-strip': 'Channel strip',
      'brevaton-comp': 'Compressor',
      'tarvo-vocal': 'Cadeia vocal completa',
      'tarvo-comp': 'Compressor com sidechain',
      'tarvo-verb': 'Reverb',
      'tarvo-delay': 'Delay',
      'yoln-rack': 'Rack de compressão com clipper'
    }
  },
  en: {
    signIn: 'Sign in',
    signInSub: 'Sign in with the email address used at checkout.',
    email: 'Email',
    password: 'Password',
    firstAccess: 'First-time user?',
    forgot: 'Forgot password',
    firstSub: 'Enter the email address used at checkout.',
    forgotSub: 'Enter your account email address.',
    getCode: 'Get code',
    backToSignIn: 'Back to sign in',
    enterCode: 'Enter the code',
    code: 'Code',
    next: 'Continue',
    resend: 'Send another code',
    changeEmail: 'Change email',
    createPassword: 'Create your password',
    passwordRule: 'Use at least 12 characters.',
    newPassword: 'New password',
    repeatPassword: 'Confirm password',
    saveAndEnter: 'Save and sign in',
    myPlugins: 'My plugins',
    upToDate: 'Everything is up to date.',
    updateAll: 'Update all',
    install: 'Install',
    installing: 'Installing',
    update: 'Update',
    updating: 'Updating',
    openManual: 'Open manual',
    account: 'Account',
    signOut: 'Sign out',
    changePassword: 'Change password',
    currentPassword: 'Current password',
    save: 'Save',
    cancel: 'Cancel',
    language: 'Language',
    settings: 'Settings',
    mismatch: 'The passwords do not match.',
    resent: 'If 1 minute has passed, a new code has been sent.',
    fallback: 'Something went wrong. Try again.',
    steps: ['Email', 'Code', 'New password'],
    codeSent: e => `We sent a 6-digit code to ${e}.`,
    codeDigit: n => `Code digit ${n}`,
    updateAvailable: v => `Update available: ${v}`,
    installed: v => `Installed, ${v}`,
    changedOn: d => `Changed on ${d}.`,
    updates: n => n === 1 ? '1 update available.' : `${n} updates available.`,
    nPlugins: n => n === 1 ? '1 plugin' : `${n} plugins`,
    queued: 'Queued',
    installingAt: n => `Installing ${n}%`,
    updatingAt: n => `Updating ${n}%`,
    updatingOf: (k, n, p) => `Updating ${k} of ${n} · ${p}%`,
    downloadingAt: n => `Downloading ${n}%`,
    downloadedOf: (d, t) => `Downloading ${d} of ${t} MB`,
    downloadedSize: d => `Downloading ${d} MB`,
    phases: {
      verifying: 'Checking the download',
      unpacking: 'Unpacking',
      unpacked: 'Ready, waiting for the rest',
      'waiting for permission': 'Waiting for your permission',
      placing: 'Copying the files'
    },
    messages: {
      wrong_email_or_password: 'Incorrect email or password.',
      too_many_attempts: 'Too many attempts. Try again in 15 minutes.',
      invalid_email: 'Enter a valid email address.',
      invalid_code: 'Incorrect or expired code. Check the code or request a new one.',
      weak_password: 'Your password must be at least 12 characters long.',
      leaked_password: 'This password has appeared in a data breach. Choose a different one.',
      invalid_token: 'The time to create your password has run out. Request a new code.',
      wrong_password: 'Incorrect password.',
      network: 'Cannot reach the server. Check your internet connection and try again.',
      not_available: 'The plugin could not be downloaded. Try again in a few minutes.',
      corrupt_download: 'The download did not complete correctly. Try again.',
      plugin_in_use: 'Installation failed because the plugin is in use. Quit your audio applications and try again.',
      permission_refused: 'Installation needs your permission. Try again and approve when your computer asks.',
      install_failed: 'Installation failed. Try again.',
      manual_unavailable: 'The manual could not be opened. Check your internet connection and try again.'
    },
    describe: {
      'brevaton-master': 'Mastering',
      'brevaton-dyneq': 'Dynamic EQ',
      'brevaton-strip': 'Channel strip',
      'brevaton-comp': 'Compressor',
      'tarvo-vocal': 'Complete vocal chain',
      'tarvo-comp': 'Sidechain compressor',
      'tarvo-verb': 'Reverb',
      'tarvo-delay': 'Delay',
      'yoln-rack': 'Compression rack with clipper'
    }
  }
};

const MASKED_PASSWORD = '\u2022'.repeat(10);

// ---------------------------------------------------------------------------------------------
// State

const state = {
  api: '',
  appVersion: '',
  token: null,
  email: '',
  view: 'entrar',
  tab: 'plugins',
  showcase: null,
  showcaseList: undefined,
  fixedShowcase: null,
  plugins: [],
  installed: {},
  account: null,
  reset: { email: '', token: '', forgot: false },
  error: '',
  busy: false,
  changingPassword: false,
  lang: 'pt',
  batches: [],
  manual: null
};

let L = TEXTS.pt;

// ---------------------------------------------------------------------------------------------
// Pure helpers

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

function esc(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"']/g, c => ESCAPES[c]);
}

function own(table, key) {
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function message(code) {
  const text = own(L.messages, code);
  return typeof text === 'string' ? text : L.fallback;
}

// The text for a failed request; an ended session shows nothing, the sign-in view is already up.
function failText(result) {
  return result.error === 'unauthorized' ? '' : message(result.error);
}

function chooseLang(configured, browser) {
  const tag = String(configured || browser || 'en').toLowerCase();
  return tag.startsWith('pt') ? 'pt' : 'en';
}

// Fixed locales: the computer's own language tag may be one that Intl refuses (for instance "C").
const LOCALES = { pt: 'pt-BR', en: 'en-US' };

function longDate(ms) {
  const when = new Date(Number(ms));
  if (!isFinite(when.getTime())) return '';
  if (state.lang === 'en') {
    return new Intl.DateTimeFormat(LOCALES.en, { month: 'long', day: 'numeric', year: 'numeric' })
      .format(when);
  }
  const text = new Intl.DateTimeFormat(LOCALES.pt, { day: 'numeric', month: 'long', year: 'numeric' })
    .format(when).toLowerCase();
  return text.startsWith('1 de ') ? '1\u00BA de ' + text.slice(5) : text;
}

function installedVersion(id) {
  const value = isRecord(state.installed) ? own(state.installed, id) : undefined;
  return value === null || value === undefined ? '' : String(value);
}

function hasUpdate(plugin) {
  const have = installedVersion(plugin.id);
  return have !== '' && have !== String(plugin.version);
}

function updateCount() {
  return state.plugins.filter(hasUpdate).length;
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

// ---------------------------------------------------------------------------------------------
// Installations under way

// The phases an installation reports, in their order; only the first two can still be stopped.
const PHASES = ['downloading', 'verifying', 'unpacking', 'unpacked', 'waiting for permission', 'placing'];
// From these on the batch changes the plug-in folders and can no longer be stopped.
const COMMITTED = ['waiting for permission', 'placing'];

function amount(value) {
  const n = Number(value);
  return isFinite(n) && n > 0 ? n : 0;
}

// One call of `install`, from the click until the installed versions have been read again. The
// native side runs the calls one at a time in the order made, so only the first one reports; its
// items come side by side, each with its own step and bytes.
function newBatch(plugins, all) {
  return { plugins: plugins.map(plugin => plugin.id), all, items: {}, count: plugins.length,
    share: 0, committed: false, ended: false, cancelling: false };
}

function batchOf(id) {
  return state.batches.find(batch => batch.plugins.includes(id));
}

// What update all would install now: the updates that are not already under way.
function updatable() {
  return state.plugins.filter(plugin => hasUpdate(plugin) && !batchOf(plugin.id));
}

function onInstallProgress(event) {
  if (!isRecord(event) || !PHASES.includes(event.phase)) return;
  const id = String(event.plugin);
  const batch = batchOf(id);
  if (!batch || batch.ended) return;
  batch.items[id] = { phase: event.phase, done: amount(event.done), total: amount(event.total) };
  batch.count = Math.floor(amount(event.count)) || batch.count;
  if (COMMITTED.includes(event.phase)) batch.committed = true;
  batch.share = Math.max(batch.share, wholeShare(batch));
  drawProgress();
}

// The share of an item's download that has arrived; null while its length is unknown.
function fraction(item) {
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
    const listed = state.plugins.find(plugin => plugin.id === id);
    return listed ? amount(listed.size) : 0;
  });
  const known = sizes.filter(size => size > 0);
  if (known.length === 0) return 0;
  const mean = known.reduce((sum, size) => sum + size, 0) / known.length;
  const whole = sizes.reduce((sum, size) => sum + (size || mean), 0);
  const done = batch.plugins.reduce((sum, id, i) => {
    const item = batch.items[id];
    if (!item) return sum;
    return sum + (item.phase === 'downloading' ? Math.min(item.done, sizes[i] || item.done) : sizes[i] || item.done);
  }, 0);
  return Math.min(1, done / whole);
}

// The packages that have arrived, been verified and moved on.
function arrived(batch) {
  return Object.values(batch.items).filter(item => item.phase !== 'downloading').length;
}

function percent(share) {
  return Math.floor(share * 100);
}

function started(batch) {
  return Object.keys(batch.items).length > 0;
}

function cancellable(batch) {
  return batch === state.batches[0] && started(batch) && !batch.committed && !batch.ended;
}

function megabytes(bytes) {
  return new Intl.NumberFormat(LOCALES[state.lang],
    { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(bytes / 1e6);
}

function phaseText(item) {
  if (item.phase !== 'downloading') return L.phases[item.phase];
  return item.total > 0 ? L.downloadedOf(megabytes(item.done), megabytes(item.total))
    : L.downloadedSize(megabytes(item.done));
}

// What a row of an installation shows in place of its button; null for a row in none. Each item
// under way gets a bar and its own step; items still to come are queued.
function rowWork(id) {
  const batch = batchOf(id);
  if (!batch) return null;
  const word = batch.all ? L.updating : L.installing;
  const item = batch.items[id];
  if (item && !batch.ended) {
    const share = fraction(item);
    const label = share === null ? word : (batch.all ? L.updatingAt : L.installingAt)(percent(share));
    return { label, share, status: phaseText(item), cancel: cancellable(batch),
      cancelling: batch.cancelling };
  }
  const next = batch === state.batches[0] && !started(batch) && batch.plugins[0] === id;
  if (next || item) return { label: word };
  return { label: L.queued, queued: true };
}

// The whole batch: the packages in so far, counting on from the one awaited next, and the share
// of all their bytes.
function updateAllLabel(batch) {
  if (started(batch)) {
    return L.updatingOf(Math.min(batch.count, arrived(batch) + 1), batch.count, percent(batch.share));
  }
  return batch === state.batches[0] ? L.updating : L.queued;
}

function onManualProgress(event) {
  const manual = state.manual;
  if (!manual || !isRecord(event) || event.phase !== 'downloading') return;
  if (String(event.line) !== manual.line) return;
  manual.done = amount(event.done);
  manual.total = amount(event.total);
  drawProgress();
}

function manualLabel(id) {
  const manual = state.manual;
  if (!manual || manual.plugin !== id || manual.total === 0) return L.openManual;
  return L.downloadingAt(percent(Math.min(1, manual.done / manual.total)));
}

function offlineShowcase() {
  return SHOWCASE_IDS.map(id => ({ id, name: SHOWCASE_NAMES[id], description: L.describe[id] }));
}

function setLang(id) {
  state.lang = id;
  L = TEXTS[id];
  document.documentElement.setAttribute('lang', id === 'pt' ? 'pt-BR' : 'en');
}

function formData(form) {
  const data = {};
  for (const element of Array.from(form.elements)) {
    if (element.name) data[element.name] = String(element.value);
  }
  return data;
}

async function withBusy(handler) {
  state.busy = true;
  state.error = '';
  try {
    await handler();
  } finally {
    state.busy = false;
  }
}

// ---------------------------------------------------------------------------------------------
// Account server

async function api(method, path, body) {
  const sentToken = state.token;
  const headers = { 'content-type': 'application/json', 'accept-language': state.lang };
  if (sentToken) headers.authorization = 'Bearer ' + sentToken;
  const request = { method, headers };
  if (body !== undefined) request.body = JSON.stringify(body);

  let status;
  let text;
  try {
    const response = await fetch(state.api + path, request);
    status = response.status;
    text = await response.text();
  } catch (e) {
    return { ok: false, error: 'network' };
  }

  let data = null;
  try {
    data = text ? JSON.parse(text) : null;
  } catch (e) {
    data = null;
  }

  if (status === 401 && sentToken && path !== '/v1/auth/login') {
    // A token refused after a newer sign-in must not end that newer session.
    if (state.token === sentToken) await signOut(false);
    return { ok: false, error: 'unauthorized' };
  }
  if (status >= 200 && status <= 299) return { ok: true, data };
  const code = isRecord(data) && typeof data.error === 'string' && data.error ? data.error
    : 'server_error';
  return { ok: false, error: code, data };
}

async function loadShowcase() {
  const result = await api('GET', '/v1/showcase');
  state.showcaseList = result.ok && isRecord(result.data) && Array.isArray(result.data.plugins)
    ? result.data.plugins : offlineShowcase();
}

function pickShowcase() {
  const list = state.showcaseList;
  if (!Array.isArray(list) || list.length === 0) return;
  const fixed = state.fixedShowcase
    ? list.find(item => item && item.id === state.fixedShowcase) : undefined;
  state.showcase = fixed || list[Math.floor(Math.random() * list.length)];
}

async function loadApp() {
  const [plugins, account] = await Promise.all([api('GET', '/v1/plugins'),
    api('GET', '/v1/account')]);
  if (!plugins.ok || !account.ok) return false;
  state.plugins = isRecord(plugins.data) && Array.isArray(plugins.data.plugins)
    ? plugins.data.plugins : [];
  state.account = isRecord(account.data) ? account.data : null;
  state.email = state.account && state.account.email ? String(state.account.email) : '';
  state.installed = await readInstalled();
  return true;
}

async function readInstalled() {
  const answer = await native().installed();
  return isRecord(answer) ? answer : {};
}

async function enter(session) {
  state.token = isRecord(session) && session.token ? String(session.token) : null;
  await native().setToken(state.token);
  state.error = '';
  state.view = 'app';
  await loadApp();
  state.tab = 'plugins';
  render();
}

async function signOut(tellServer) {
  if (tellServer && state.token) await api('POST', '/v1/auth/logout');
  state.token = null;
  await native().setToken(null);
  state.view = 'entrar';
  state.error = '';
  state.changingPassword = false;
  pickShowcase();
  render();
}

// Answers true when the person is still signed in afterwards.
async function install(list, all) {
  state.error = '';
  const batch = newBatch(list, all);
  state.batches.push(batch);
  drawProgress();
  const answer = await native().install(list.map(p => ({ plugin: p.id, version: p.version })));
  batch.ended = true;
  drawProgress();
  state.installed = await readInstalled();
  state.batches = state.batches.filter(other => other !== batch);
  if (isRecord(answer) && answer.ok === false) {
    if (answer.error === 'unauthorized') {
      await signOut(false);
      return false;
    }
    // A cancelled installation changed nothing: its rows go back to what they showed before.
    if (answer.error !== 'cancelled') state.error = message(answer.error);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Markup

function logo() {
  return '<img class="marca" src="img/assinatura.svg" alt="Brevaton Audio">';
}

function field(id, name, type, autocomplete, label, value) {
  return `<div class="campo"><label for="${id}">${label}</label>` +
    `<input id="${id}" name="${name}" type="${type}" autocomplete="${autocomplete}"` +
    ` value="${esc(value)}"></div>`;
}

function emailField() {
  return field('email', 'email', 'email', 'username', L.email, state.reset.email);
}

function submit(label) {
  return `<button type="submit" class="bt p">${label}</button>`;
}

function errorLine() {
  return `<p class="erro" role="alert">${esc(state.error)}</p>`;
}

function link(action, label) {
  return `<button type="button" data-action="${action}">${label}</button>`;
}

function links(left, right) {
  return `<div class="links">${left}${right || ''}</div>`;
}

function stepper(current) {
  const names = L.steps.map((name, i) => i === current ? `<b>${name}</b>` : `<span>${name}</span>`);
  return `<div class="passos">${names.join('<u></u>')}</div>`;
}

function heading(title, sub) {
  return `<h1>${title}</h1><p class="sub">${sub}</p>`;
}

function codeBoxes() {
  let boxes = '';
  for (let i = 0; i < 6; i++) {
    boxes += `<input id="c${i}" data-code="${i}" inputmode="numeric" maxlength="1"` +
      ` autocomplete="off" aria-label="${L.codeDigit(i + 1)}">`;
  }
  return `<div class="campo"><label for="c0">${L.code}</label><div class="codigo">${boxes}</div></div>`;
}

function signInColumn() {
  switch (state.view) {
    case 'email': {
      const forgot = state.reset.forgot;
      return logo() + stepper(0) +
        heading(forgot ? L.forgot : L.firstAccess, forgot ? L.forgotSub : L.firstSub) +
        `<form data-form="start" novalidate>${emailField()}${submit(L.getCode)}</form>` +
        errorLine() + links(link('back', L.backToSignIn));
    }
    case 'codigo':
      return logo() + stepper(1) + heading(L.enterCode, L.codeSent(esc(state.reset.email))) +
        `<form data-form="verify" novalidate>${codeBoxes()}${submit(L.next)}</form>` +
        errorLine() + links(link('resend', L.resend), link('change-email', L.changeEmail));
    case 'senha':
      return logo() + stepper(2) + heading(L.createPassword, L.passwordRule) +
        '<form data-form="password" novalidate>' +
        field('nova', 'password', 'password', 'new-password', L.newPassword, '') +
        field('nova2', 'again', 'password', 'new-password', L.repeatPassword, '') +
        submit(L.saveAndEnter) + '</form>' + errorLine();
    default:
      return logo() + heading(L.signIn, L.signInSub) +
        `<form data-form="login" novalidate>${emailField()}` +
        field('senha', 'password', 'password', 'current-password', L.password, '') +
        submit(L.signIn) + '</form>' +
        errorLine() + links(link('first', L.firstAccess), link('forgot', L.forgot));
  }
}

function showcasePanel() {
  const item = state.showcase;
  if (!item) return '<div class="vitrine"></div>';
  return `<div class="vitrine"><img src="img/vitrine-${esc(item.id)}.jpg" alt="">` +
    `<div class="nome"><b>${esc(item.name)}</b><span>${esc(item.description)}</span></div></div>`;
}

function signInView() {
  return `<div class="entrada">${signInColumn()}</div>${showcasePanel()}`;
}

function sideBar() {
  const count = updateCount();
  const tabs = [['plugins', L.myPlugins, count > 0 ? `<em>${count}</em>` : ''],
    ['conta', L.account, ''], ['ajustes', L.settings, '']];
  const buttons = tabs.map(([id, label, extra]) =>
    `<button type="button"${state.tab === id ? ' class="at"' : ''} data-action="tab"` +
    ` data-id="${id}">${label}${extra}</button>`).join('');
  return `<aside class="lado">${logo()}<nav class="nav">${buttons}</nav>` +
    `<div class="pe"><b>${esc(state.email)}</b>Brevaton Access ${esc(state.appVersion)}</div>` +
    '</aside>';
}

function cancelButton(work, id) {
  return `<button type="button" class="bt s" data-action="cancel-install"${id ? ` data-id="${id}"` : ''}` +
    `${work.cancelling ? ' disabled' : ''}>${L.cancel}</button>`;
}

function progressBar(share) {
  if (share === null) return '<div class="barra vaga"><i></i></div>';
  return `<div class="barra"><i style="width: ${(share * 100).toFixed(1)}%"></i></div>`;
}

function pluginRow(plugin) {
  const have = installedVersion(plugin.id);
  let status = '';
  let text = '';
  let button = [L.install, 'bt p', 'install'];
  if (have !== '' && have !== String(plugin.version)) {
    status = ' av';
    text = L.updateAvailable(esc(plugin.version));
    button = [L.update, 'bt p', 'install'];
  } else if (have !== '') {
    status = ' ok';
    text = L.installed(esc(have));
    button = [L.openManual, 'bt s', 'manual'];
  }
  const id = esc(plugin.id);
  const work = rowWork(plugin.id);
  let bar = '';
  let actions;
  if (work) {
    if (work.status) text = work.status;
    if (work.share !== undefined) bar = progressBar(work.share);
    actions = (work.cancel ? cancelButton(work, id) : '') +
      `<button type="button" class="bt ${work.queued ? 's' : 'p'} anda" data-action="install"` +
      ` data-id="${id}" disabled>${work.label}</button>`;
  } else {
    const label = button[2] === 'manual' ? manualLabel(plugin.id) : button[0];
    actions = `<button type="button" class="${button[1]}" data-action="${button[2]}"` +
      ` data-id="${id}">${label}</button>`;
  }
  return `<div class="lin" data-plugin="${id}"><img src="img/thumb-${id}.jpg" alt="">` +
    `<div class="nm"><b>${esc(plugin.name)}</b><span>${esc(plugin.description)}</span>${bar}</div>` +
    `<div class="st${status}"><u></u>${text}</div><div class="ac">${actions}</div></div>`;
}

function updateAllButtons() {
  const batch = state.batches.find(other => other.all);
  if (!batch) {
    return updatable().length > 0
      ? `<button type="button" class="bt p" data-action="update-all">${L.updateAll}</button>` : '';
  }
  const running = `<button type="button" class="bt p anda" data-action="update-all" disabled>` +
    `${updateAllLabel(batch)}</button>`;
  if (!cancellable(batch)) return running;
  return `<div class="bts">${cancelButton(batch, '')}${running}</div>`;
}

function pluginsScreen() {
  const count = updateCount();
  let html = `<div class="topo"><div><h2>${L.myPlugins}</h2>` +
    `<p>${count > 0 ? L.updates(count) : L.upToDate}</p></div>${updateAllButtons()}</div>`;
  if (state.error) html += `<div class="aviso" role="alert">${esc(state.error)}</div>`;
  for (const group of groups(state.plugins)) {
    html += `<div class="grupo"><b>${esc(group.title)}</b><span>${L.nPlugins(group.plugins.length)}</span></div>`;
    html += group.plugins.map(pluginRow).join('');
  }
  return html;
}

function passwordBox() {
  let inner;
  if (state.changingPassword) {
    inner = '<form data-form="change-password" novalidate>' +
      field('atual', 'current', 'password', 'current-password', L.currentPassword, '') +
      field('nova', 'password', 'password', 'new-password', L.newPassword, '') +
      errorLine() +
      `<div class="bts"><button type="submit" class="bt p">${L.save}</button>` +
      `<button type="button" class="bt s" data-action="cancel-password">${L.cancel}</button></div>` +
      '</form>';
  } else {
    const changed = state.account && state.account.password_changed_at;
    const date = changed ? longDate(changed) : '';
    inner = `<div class="v">${MASKED_PASSWORD}</div>` +
      `<div class="d">${date ? esc(L.changedOn(date)) : ''}</div>` +
      `<div class="bts"><button type="button" class="bt s" data-action="change-password">${L.changePassword}</button></div>`;
  }
  return `<div class="duas"><div class="cx p"><h3>${L.password}</h3>${inner}</div></div>`;
}

function accountScreen() {
  const email = state.account ? state.account.email : state.email;
  return `<div class="topo"><div><h2>${L.account}</h2><p>${esc(email)}</p></div>` +
    `<button type="button" class="bt s" data-action="signout">${L.signOut}</button></div>` +
    passwordBox();
}

function settingsScreen() {
  const choice = (id, name) => {
    const on = state.lang === id;
    return `<button type="button"${on ? ' class="at"' : ''} aria-pressed="${on}"` +
      ` data-action="lang" data-id="${id}">${name}</button>`;
  };
  return `<div class="topo"><div><h2>${L.settings}</h2></div></div>` +
    `<div class="cx"><div class="l"><div class="t"><b>${L.language}</b></div>` +
    `<div class="idioma" role="group" aria-label="${L.language}">` +
    choice('pt', 'Português') + choice('en', 'English') + '</div></div></div>';
}

function appView() {
  let content;
  if (state.tab === 'plugins') content = pluginsScreen();
  else if (state.tab === 'ajustes') content = settingsScreen();
  else content = accountScreen();
  return `${sideBar()}<main class="cont">${content}</main>`;
}

function root() {
  return document.getElementById('app');
}

function focusAfterRender(element) {
  if (state.view === 'app') return;
  let target;
  if (state.view === 'codigo') target = element.querySelector('#c0');
  else if (state.view === 'entrar' && state.reset.email) target = element.querySelector('#senha');
  else target = element.querySelector('.entrada input');
  if (target) target.focus();
}

function render() {
  const element = root();
  element.innerHTML = state.view === 'app' ? appView() : signInView();
  focusAfterRender(element);
}

// Progress arrives up to ten times a second. Drawing the plug-ins screen afresh each time would
// swallow a click under way on Cancel, so the nodes already there are brought up to date instead.
function drawProgress() {
  if (state.view !== 'app' || state.tab !== 'plugins') return;
  const content = root().querySelector('main.cont');
  if (!content) return;
  const fresh = document.createElement('main');
  fresh.innerHTML = pluginsScreen();
  patchChildren(content, fresh);
}

function patchChildren(old, fresh) {
  const before = Array.from(old.childNodes);
  const after = Array.from(fresh.childNodes);
  if (before.length !== after.length) {
    old.replaceChildren(...after);
    return;
  }
  before.forEach((node, i) => patchNode(node, after[i]));
}

function patchNode(old, fresh) {
  if (old.nodeName !== fresh.nodeName) {
    old.replaceWith(fresh);
    return;
  }
  if (old.nodeType === Node.TEXT_NODE) {
    if (old.data !== fresh.data) old.data = fresh.data;
    return;
  }
  if (old.nodeType !== Node.ELEMENT_NODE) return;
  for (const { name } of Array.from(old.attributes)) {
    if (!fresh.hasAttribute(name)) old.removeAttribute(name);
  }
  for (const { name, value } of Array.from(fresh.attributes)) {
    if (old.getAttribute(name) !== value) old.setAttribute(name, value);
  }
  patchChildren(old, fresh);
}

// ---------------------------------------------------------------------------------------------
// Handlers

const actions = {
  first() { openEmailStep(false); },
  forgot() { openEmailStep(true); },
  back() {
    state.view = 'entrar';
    state.error = '';
    render();
  },
  'change-email'() {
    state.view = 'email';
    state.error = '';
    render();
  },
  async resend() {
    const result = await api('POST', '/v1/auth/start', { email: state.reset.email });
    state.error = result.error === 'unauthorized' ? '' : L.resent;
    render();
  },
  async tab(element) {
    const id = element.getAttribute('data-id');
    state.tab = id;
    state.error = '';
    state.changingPassword = false;
    render();
    const loaded = await loadApp();
    if (loaded && state.view === 'app' && state.tab === id && !state.changingPassword) render();
  },
  async install(element) {
    const plugin = findPlugin(element.getAttribute('data-id'));
    if (!plugin || batchOf(plugin.id)) return;
    if (await install([plugin], false)) render();
  },
  async 'update-all'() {
    const list = updatable();
    if (list.length === 0) return;
    if (await install(list, true)) render();
  },
  async 'cancel-install'() {
    const batch = state.batches[0];
    if (!batch || !cancellable(batch) || batch.cancelling) return;
    batch.cancelling = true;
    drawProgress();
    // False: the batch has gone past its downloads meanwhile and must finish.
    if (await native().cancelInstall() !== true) batch.cancelling = false;
    drawProgress();
  },
  async manual(element) {
    const plugin = findPlugin(element.getAttribute('data-id'));
    if (!plugin) return;
    const opening = { plugin: plugin.id, line: String(plugin.line), done: 0, total: 0 };
    state.manual = opening;
    const answer = await native().openManual(plugin.line);
    if (state.manual === opening) state.manual = null;
    state.error = isRecord(answer) && answer.ok === false ? message('manual_unavailable') : '';
    render();
  },
  'change-password'() {
    state.changingPassword = true;
    state.error = '';
    render();
  },
  'cancel-password'() {
    state.changingPassword = false;
    state.error = '';
    render();
  },
  signout() { return signOut(true); },
  async lang(element) {
    const id = element.getAttribute('data-id') === 'en' ? 'en' : 'pt';
    if (id === state.lang) return;
    setLang(id);
    state.error = '';
    render();
    await native().setLanguage(id);
    await loadShowcase();
    const same = state.showcase
      ? state.showcaseList.find(item => item && item.id === state.showcase.id) : undefined;
    if (same) state.showcase = same;
    if (state.view === 'app') await loadApp();
    render();
  }
};

function openEmailStep(forgot) {
  state.reset.forgot = forgot;
  state.view = 'email';
  state.error = '';
  render();
}

const forms = {
  async login(form) {
    const fields = formData(form);
    state.reset.email = fields.email || '';
    const result = await api('POST', '/v1/auth/login',
      { email: fields.email, password: fields.password });
    if (result.ok) return enter(result.data);
    state.error = failText(result);
    render();
  },
  async start(form) {
    state.reset.email = (formData(form).email || '').trim();
    const result = await api('POST', '/v1/auth/start', { email: state.reset.email });
    if (result.ok) state.view = 'codigo';
    else state.error = failText(result);
    render();
  },
  async verify() {
    let code = '';
    for (let i = 0; i < 6; i++) {
      const box = root().querySelector('#c' + i);
      code += box ? box.value : '';
    }
    const result = await api('POST', '/v1/auth/verify', { email: state.reset.email, code });
    if (result.ok) {
      state.reset.token = isRecord(result.data) && result.data.reset_token
        ? String(result.data.reset_token) : '';
      state.view = 'senha';
    } else {
      state.error = failText(result);
    }
    render();
  },
  async password(form) {
    const fields = formData(form);
    if (fields.password !== fields.again) {
      state.error = L.mismatch;
      render();
      return;
    }
    const result = await api('POST', '/v1/auth/password',
      { reset_token: state.reset.token, password: fields.password });
    if (result.ok) return enter(result.data);
    state.error = failText(result);
    if (result.error === 'invalid_token') state.view = 'email';
    render();
  },
  async 'change-password'(form) {
    const fields = formData(form);
    const result = await api('POST', '/v1/account/password',
      { current: fields.current, password: fields.password });
    if (result.ok) {
      state.changingPassword = false;
      state.error = '';
      await loadApp();
    } else {
      state.error = failText(result);
    }
    render();
  }
};

// ---------------------------------------------------------------------------------------------
// Code boxes

function codeBox(target) {
  return target && target.hasAttribute && target.hasAttribute('data-code') ? target : null;
}

function focusBox(index) {
  const box = root().querySelector('#c' + index);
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

function onCodeKey(event) {
  const box = codeBox(event.target);
  if (!box || event.key !== 'Backspace' || box.value !== '') return;
  const index = Number(box.getAttribute('data-code'));
  if (index === 0) return;
  event.preventDefault();
  focusBox(index - 1);
}

function onCodePaste(event) {
  if (!codeBox(event.target)) return;
  const pasted = event.clipboardData ? event.clipboardData.getData('text') : '';
  const digits = String(pasted || '').replace(/[^0-9]/g, '').slice(0, 6);
  if (!digits) return;
  event.preventDefault();
  for (let i = 0; i < 6; i++) {
    const box = root().querySelector('#c' + i);
    if (box) box.value = digits[i] || '';
  }
  focusBox(Math.min(digits.length, 5));
}

// ---------------------------------------------------------------------------------------------
// Dispatch and start

function onClick(event) {
  const element = event.target && event.target.closest ? event.target.closest('[data-action]') : null;
  if (!element || !root().contains(element)) return;
  const handler = own(actions, element.getAttribute('data-action'));
  if (handler) handler(element);
}

function onSubmit(event) {
  event.preventDefault();
  const form = event.target;
  const handler = own(forms, form.getAttribute('data-form'));
  if (!handler || state.busy) return;
  const button = form.querySelector('[type="submit"]');
  if (button) button.disabled = true;
  withBusy(() => handler(form));
}

let nativeSide = null;

function native() {
  return nativeSide;
}

async function start() {
  nativeSide = window.brevatonNative;
  native().listen('installProgress', onInstallProgress);
  native().listen('manualProgress', onManualProgress);
  const element = root();
  element.addEventListener('click', onClick);
  element.addEventListener('submit', onSubmit);
  element.addEventListener('input', onCodeInput);
  element.addEventListener('keydown', onCodeKey);
  element.addEventListener('paste', onCodePaste);

  const config = (await native().config()) || {};
  state.api = config.api ? String(config.api) : '';
  state.appVersion = config.version ? String(config.version) : '';
  state.fixedShowcase = config.showcase ? String(config.showcase) : null;
  setLang(chooseLang(config.lang, navigator.language));

  await loadShowcase();
  pickShowcase();

  state.token = (await native().getToken()) || null;
  if (state.token && await loadApp()) {
    state.view = 'app';
    state.tab = 'plugins';
  } else {
    state.view = 'entrar';
  }
  render();
}

start();
