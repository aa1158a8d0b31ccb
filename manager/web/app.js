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
    percent: n => `${n} %`,
    // What a screen reader hears: names with their plug-in, and the spoken reports of each change.
    pluginAction: (label, name) => `${label} ${name}`,
    pluginWork: (label, name) => `${name}: ${label}`,
    cancelInstall: name => `Cancelar a instalação de ${name}`,
    cancelUpdateAll: 'Cancelar a atualização de todos',
    cancelPassword: 'Cancelar a troca de senha',
    badge: n => n === 1 ? '1 atualização' : `${n} atualizações`,
    signedIn: e => `Você entrou como ${e}.`,
    signedOut: 'Você saiu da conta.',
    languageSet: 'Idioma: Português.',
    passwordChanged: 'Senha alterada.',
    installStarted: name => `Instalando ${name}.`,
    updateStarted: name => `Atualizando ${name}.`,
    updateAllStarted: n => n === 1 ? 'Atualizando 1 plugin.' : `Atualizando ${n} plugins.`,
    itemOf: (k, n, name) => `${k} de ${n}: ${name}.`,
    progressAt: (name, n) => `${name}: ${n} %.`,
    installedNow: name => `${name} instalado.`,
    updatedNow: name => `${name} atualizado.`,
    updatedAll: n => n === 1 ? '1 plugin atualizado.' : `${n} plugins atualizados.`,
    cancelled: 'Instalação cancelada. Nada foi alterado.',
    // A failed installation names its plug-in and says that nothing changed; each code its own.
    failedPlugin: (name, text) => `${name}: ${text}`,
    installFailures: {
      network: 'o download não foi concluído. Nada foi alterado.',
      not_available: 'o download não está disponível agora. Nada foi alterado. Tente de novo em alguns minutos.',
      corrupt_download: 'o download chegou danificado. Nada foi alterado.',
      install_failed: 'a instalação não foi concluída. Nada foi alterado.',
      plugin_in_use: 'o plugin está em uso. Nada foi alterado. Feche os programas de áudio e tente de novo.',
      permission_refused: 'a instalação precisa da sua autorização. Nada foi alterado.'
    },
    retry: 'Tentar de novo',
    retryAll: 'Tentar tudo de novo',
    retryName: name => `Tentar de novo a instalação de ${name}`,
    dismiss: 'Fechar',
    dismissName: 'Fechar o aviso',
    cancelledPlugin: name => `Cancelado: ${name} está como estava`,
    cancelledAll: 'Cancelado: os plugins estão como estavam',
    resuming: (k, n) => `Retomando o download (${k} de ${n})`,
    connectionLost: 'Conexão perdida; tentando de novo sozinho',
    resumingLabel: 'Retomando',
    downloadSize: size => `Download de ${size}`,
    speed: size => `${size}/s`,
    timeLeft: time => `faltam ${time}`,
    seconds: n => `${n} s`,
    minutes: n => `${n} min`,
    hours: (h, m) => m ? `${h} h ${m} min` : `${h} h`,
    checkUpdates: 'Procurar atualizações',
    checking: 'Procurando',
    noNewUpdates: 'Nenhuma atualização nova.',
    listFailed: 'Não foi possível procurar atualizações. Confira a internet e tente de novo.',
    notifyInstalled: name => `${name} instalado`,
    notifyUpdated: name => `${name} atualizado`,
    notifyUpdatedAll: n => n === 1 ? '1 plugin atualizado' : `${n} plugins atualizados`,
    notifyFailed: name => `${name}: a instalação não foi concluída`,
    notifyBody: 'Brevaton Access',
    showPassword: 'Mostrar',
    hidePassword: 'Ocultar',
    showPasswordName: label => `Mostrar ${String(label).toLowerCase()}`,
    capsLock: 'Caps Lock ativado',
    resendIn: time => `Você pode pedir outro código em ${time}.`,
    resendNow: 'Você já pode pedir outro código.',
    codeValid: time => `O código vale por mais ${time}.`,
    codeExpired: 'O código venceu. Peça outro.',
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
    percent: n => `${n}%`,
    // What a screen reader hears: names with their plug-in, and the spoken reports of each change.
    pluginAction: (label, name) => `${label} ${name}`,
    pluginWork: (label, name) => `${name}: ${label}`,
    cancelInstall: name => `Cancel installing ${name}`,
    cancelUpdateAll: 'Cancel update all',
    cancelPassword: 'Cancel password change',
    badge: n => n === 1 ? '1 update' : `${n} updates`,
    signedIn: e => `Signed in as ${e}.`,
    signedOut: 'You have signed out.',
    languageSet: 'Language: English.',
    passwordChanged: 'Password changed.',
    installStarted: name => `Installing ${name}.`,
    updateStarted: name => `Updating ${name}.`,
    updateAllStarted: n => n === 1 ? 'Updating 1 plugin.' : `Updating ${n} plugins.`,
    itemOf: (k, n, name) => `${k} of ${n}: ${name}.`,
    progressAt: (name, n) => `${name}: ${n}%.`,
    installedNow: name => `${name} installed.`,
    updatedNow: name => `${name} updated.`,
    updatedAll: n => n === 1 ? '1 plugin updated.' : `${n} plugins updated.`,
    cancelled: 'Installation cancelled. Nothing was changed.',
    // A failed installation names its plug-in and says that nothing changed; each code its own.
    failedPlugin: (name, text) => `${name}: ${text}`,
    installFailures: {
      network: 'the download did not complete. Nothing was changed.',
      not_available: 'the download is not available right now. Nothing was changed. Try again in a few minutes.',
      corrupt_download: 'the download arrived damaged. Nothing was changed.',
      install_failed: 'the installation did not complete. Nothing was changed.',
      plugin_in_use: 'the plugin is in use. Nothing was changed. Quit your audio applications and try again.',
      permission_refused: 'the installation needs your permission. Nothing was changed.'
    },
    retry: 'Retry',
    retryAll: 'Retry all',
    retryName: name => `Retry installing ${name}`,
    dismiss: 'Dismiss',
    dismissName: 'Dismiss the message',
    cancelledPlugin: name => `Cancelled: ${name} is as it was`,
    cancelledAll: 'Cancelled: the plugins are as they were',
    resuming: (k, n) => `Resuming the download (${k} of ${n})`,
    connectionLost: 'Connection lost; trying again by itself',
    resumingLabel: 'Resuming',
    downloadSize: size => `Download ${size}`,
    speed: size => `${size}/s`,
    timeLeft: time => `${time} left`,
    seconds: n => `${n} s`,
    minutes: n => `${n} min`,
    hours: (h, m) => m ? `${h} h ${m} min` : `${h} h`,
    checkUpdates: 'Check for updates',
    checking: 'Checking',
    noNewUpdates: 'No new updates.',
    listFailed: 'Could not check for updates. Check your internet connection and try again.',
    notifyInstalled: name => `${name} installed`,
    notifyUpdated: name => `${name} updated`,
    notifyUpdatedAll: n => n === 1 ? '1 plugin updated' : `${n} plugins updated`,
    notifyFailed: name => `${name}: the installation did not complete`,
    notifyBody: 'Brevaton Access',
    showPassword: 'Show',
    hidePassword: 'Hide',
    showPasswordName: label => `Show ${String(label).toLowerCase()}`,
    capsLock: 'Caps Lock is on',
    resendIn: time => `You can ask for another code in ${time}.`,
    resendNow: 'You can ask for another code now.',
    codeValid: time => `The code is valid for ${time} more.`,
    codeExpired: 'The code has expired. Ask for another one.',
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
  wrong: [],
  busy: false,
  changingPassword: false,
  lang: 'pt',
  batches: [],
  manual: null,
  // The last installation that failed, { plugins, all, name, code }, until a retry or a dismiss.
  failure: null,
  // A passing word in the plug-ins screen's status line (a cancel, a check for updates).
  note: '',
  // Package sizes learned from downloads, for servers whose list does not state them.
  sizes: {},
  listedAt: 0,
  checking: false,
  // When the code step's code was sent (the server keeps one code for its whole validity).
  codeSentAt: 0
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

// The fields that a failure says are wrong; they are marked invalid and point at the message.
const WRONG_FIELDS = {
  wrong_email_or_password: ['email', 'senha'],
  invalid_email: ['email'],
  invalid_code: ['c0', 'c1', 'c2', 'c3', 'c4', 'c5'],
  weak_password: ['nova', 'nova2'],
  leaked_password: ['nova', 'nova2'],
  mismatch: ['nova', 'nova2'],
  wrong_password: ['atual']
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

// ---------------------------------------------------------------------------------------------
// Speech: two regions of the entry document, there from the start and only ever refilled. What
// one handler says in one turn is joined and spoken once.

const speech = { status: [], alert: [] };

function say(text) {
  queueSpeech('status', text);
}

function warn(text) {
  queueSpeech('alert', text);
}

function queueSpeech(region, text) {
  if (!text) return;
  const waiting = speech[region];
  if (!waiting.includes(text)) waiting.push(text);
  if (waiting.length === 1) setTimeout(() => speak(region), 0);
}

function speak(region) {
  const element = document.getElementById(region === 'status' ? 'fala' : 'alerta');
  const text = speech[region].join(' ');
  speech[region] = [];
  if (!element) return;
  // The same words again still have to change the region to be spoken again. Each message is a
  // new element in the region, which WebKit reports as an added child, the event that a screen
  // reader speaks a live region's news from.
  const words = element.textContent === text ? text + '\u00A0' : text;
  if (!element.replaceChildren) {
    element.textContent = words;
    return;
  }
  const news = document.createElement('p');
  news.textContent = words;
  element.replaceChildren(news);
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

// The phases an installation reports, in their order. From the last two on the batch changes the
// plug-in folders and can no longer be stopped.
// A download the network cut reports "resuming" while it waits to go on by itself.
const PHASES = ['downloading', 'resuming', 'verifying', 'unpacking', 'unpacked', 'waiting for permission', 'placing'];
const COMMITTED = ['waiting for permission', 'placing'];
const DOWNLOADING = ['downloading', 'resuming'];

function amount(value) {
  const n = Number(value);
  return isFinite(n) && n > 0 ? n : 0;
}

// One call of `install`, from the click until the installed versions have been read again. The
// native side runs the calls one at a time in the order made, so only the first one reports; its
// items come side by side, each with its own step and bytes.
function newBatch(plugins, all) {
  return { plugins: plugins.map(plugin => plugin.id), all, items: {}, count: plugins.length,
    share: 0, committed: false, ended: false, cancelling: false, told: {}, focusCancel: false };
}

function batchOf(id) {
  return state.batches.find(batch => batch.plugins.includes(id));
}

// What update all would install now: the updates that are not already under way.
function updatable() {
  return state.plugins.filter(plugin => hasUpdate(plugin) && !batchOf(plugin.id));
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
    attempts: Math.floor(amount(event.attempts)),
    // A pause says nothing of the line's speed: the average starts again once the bytes come back.
    rate: event.phase === 'downloading' ? smoothRate(before && before.rate, id, done, Date.now()) : null };
  batch.last = id;
  if (batch.items[id].total > 0 && (event.phase === 'downloading' || event.phase === 'resuming')) {
    state.sizes[id] = batch.items[id].total;
  }
  batch.count = Math.floor(amount(event.count)) || batch.count;
  if (COMMITTED.includes(event.phase)) batch.committed = true;
  batch.share = Math.max(batch.share, wholeShare(batch));
  tellProgress(batch, id);
  drawProgress();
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

// Sizes as people read them: kB below a megabyte, MB with one decimal, GB with two.
function sizeText(bytes) {
  const n = amount(bytes);
  const format = digits => new Intl.NumberFormat(LOCALES[state.lang],
    { minimumFractionDigits: digits, maximumFractionDigits: digits });
  if (n < 1e6) return `${format(0).format(Math.max(1, Math.ceil(n / 1e3)))} kB`;
  if (n < 1e9) return `${format(1).format(n / 1e6)} MB`;
  return `${format(2).format(n / 1e9)} GB`;
}

// A time left, coarser as it grows: 5 s steps under a minute, whole minutes under an hour.
function durationText(seconds) {
  const s = Math.max(1, Math.ceil(seconds));
  if (s < 10) return L.seconds(s);
  if (s < 60) return L.seconds(Math.ceil(s / 5) * 5);
  const minutes = Math.ceil(s / 60);
  if (minutes < 60) return L.minutes(minutes);
  return L.hours(Math.floor(minutes / 60), minutes % 60);
}

// Speed and time left of an item's download under way, once there is a rate to tell.
function speedText(item) {
  const rate = item.rate;
  if (item.phase !== 'downloading' || !rate || !(rate.perSecond > 0)) return '';
  const speed = L.speed(sizeText(rate.perSecond));
  if (!(item.total > item.done)) return speed;
  return `${speed} · ${L.timeLeft(durationText((item.total - item.done) / rate.perSecond))}`;
}

// The size of a plug-in's package before it is installed: the server's list, else what an
// earlier download learned.
function packageSize(plugin) {
  const listed = Number(plugin.size);
  if (isFinite(listed) && listed > 0) return listed;
  return amount(own(state.sizes, plugin.id));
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
  if (begins) say(L.itemOf(item.index, batch.count, name));
  if (step === 'waiting for permission') {
    batch.toldWaiting = true;
    say(L.phases[step] + '.');
  } else if (/^at(25|50|75)$/.test(step)) say(L.progressAt(name, Number(step.slice(2))));
}

// The share of an item's download that has arrived; null while its length is unknown.
function fraction(item) {
  if (item.phase === 'resuming') return item.total > 0 ? Math.min(1, item.done / item.total) : null;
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

// The packages that have arrived, been verified and moved on.
function arrived(batch) {
  return Object.values(batch.items).filter(item => !DOWNLOADING.includes(item.phase)).length;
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

function cancelName(batch) {
  if (batch.all) return L.cancelUpdateAll;
  const plugin = findPlugin(batch.plugins[0]);
  return L.cancelInstall(plugin ? String(plugin.name) : batch.plugins[0]);
}

function megabytes(bytes) {
  return new Intl.NumberFormat(LOCALES[state.lang],
    { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(bytes / 1e6);
}

function phaseText(item) {
  if (item.phase === 'resuming') return L.resuming(item.attempt, item.attempts);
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
    let label = share === null ? word : (batch.all ? L.updatingAt : L.installingAt)(percent(share));
    if (item.phase === 'resuming') label = L.resumingLabel;
    const detail = item.phase === 'resuming' ? L.connectionLost : speedText(item);
    return { label, share, status: phaseText(item), detail, cancel: cancellable(batch),
      cancelling: batch.cancelling, cancelName: cancelName(batch) };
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
  // A content type only with a body: on a GET without a token it would make the request a
  // preflighted one, a whole extra round trip before the sign-in screen can be drawn.
  const headers = { 'accept-language': state.lang };
  if (sentToken) headers.authorization = 'Bearer ' + sentToken;
  const request = { method, headers };
  if (body !== undefined) {
    headers['content-type'] = 'application/json';
    request.body = JSON.stringify(body);
  }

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

function pickShowcase(draw = Math.random()) {
  const list = state.showcaseList;
  if (!Array.isArray(list) || list.length === 0) return;
  const fixed = state.fixedShowcase
    ? list.find(item => item && item.id === state.fixedShowcase) : undefined;
  state.showcase = fixed || list[Math.floor(draw * list.length)];
}

// The server's list is, as a rule, the offline one's nine in the same order, so the picture that
// `draw` will choose can be fetched and decoded while the list is on its way: the sign-in screen
// then appears whole in its first frame. A wrong guess costs one picture nobody sees.
function foreseeShowcase(draw) {
  const id = state.fixedShowcase || SHOWCASE_IDS[Math.floor(draw * SHOWCASE_IDS.length)];
  const picture = new Image();
  picture.srcset = showcaseSrcset(id);
  picture.src = showcaseSrc(id);
  picture.decode().catch(() => {});
  foreseenPicture = picture;
}

// Held until the first screen is drawn: the web view keeps no cache, so the picture must still be
// in use when the screen asks for it.
let foreseenPicture = null;

function showcaseSrc(id) {
  return `img/vitrine-${id}.jpg`;
}

function showcaseSrcset(id) {
  return `img/vitrine-${id}-2x.jpg 2x`;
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
  state.listedAt = Date.now();
  return true;
}

// The list fetched again while the screen stays as it is: its rows are brought up to date in
// place, so focus, a form being filled in and any installation under way are left alone.
// Answers how many more updates there are than before, or null when the list could not be had.
async function refreshList() {
  const before = updateCount();
  const plugins = await api('GET', '/v1/plugins');
  if (!plugins.ok) return null;
  if (isRecord(plugins.data) && Array.isArray(plugins.data.plugins)) state.plugins = plugins.data.plugins;
  state.installed = await readInstalled();
  state.listedAt = Date.now();
  return updateCount() - before;
}

// A window that comes back after a long time away asks for the list again.
const REFRESH_AFTER_MS = 10 * 60 * 1000;

async function onWindowActive(event) {
  if (!isRecord(event) || event.active !== true) return;
  if (state.view !== 'app' || state.checking) return;
  if (Date.now() - state.listedAt < REFRESH_AFTER_MS) {
    // The disk may have changed while the window was away (a windowless job, another program);
    // the scan is cheap. A running batch scans again itself as it ends.
    if (state.batches.length > 0) return;
    state.installed = await readInstalled();
    redrawInPlace();
    return;
  }
  state.checking = true;
  try {
    const added = await refreshList();
    if (added > 0) say(L.updates(updateCount()));
  } finally {
    state.checking = false;
  }
  redrawInPlace();
}

function notifyDesktop(title, body) {
  if (typeof native().notify === 'function') native().notify(title, body);
}

function failureText(failure) {
  const plugin = findPlugin(failure.id);
  const text = own(L.installFailures, failure.code);
  return L.failedPlugin(plugin ? String(plugin.name) : failure.id,
    typeof text === 'string' ? text : message(failure.code));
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
  if (state.view === 'app') {
    say(L.signedIn(state.email || state.reset.email));
    wantFocus(['#titulo']);
    // The address (never the password) is what the sign-in field offers next time.
    const email = state.email || state.reset.email;
    if (email && typeof native().rememberEmail === 'function') native().rememberEmail(email);
  }
  render();
}

async function signOut(tellServer) {
  if (tellServer && state.token) await api('POST', '/v1/auth/logout');
  state.token = null;
  await native().setToken(null);
  if (tellServer) say(L.signedOut);
  state.view = 'entrar';
  state.error = '';
  state.changingPassword = false;
  pickShowcase();
  render();
}

// Answers true when the person is still signed in afterwards.
async function install(list, all) {
  state.error = '';
  state.failure = null;
  state.note = '';
  const batch = newBatch(list, all);
  // Started from its own button: the keyboard goes on to Cancel once there is one.
  batch.focusCancel = focusIsOn(batch);
  const updating = list.length === 1 && hasUpdate(list[0]);
  const name = String(list[0].name);
  say(all ? L.updateAllStarted(list.length) : (updating ? L.updateStarted : L.installStarted)(name));
  state.batches.push(batch);
  drawProgress();
  // The size the list states bounds a download whose answer states none.
  const answer = await native().install(list.map(p => ({ plugin: p.id, version: p.version, size: p.size })));
  // The item the native side says failed, else the last one it told of.
  const at = batch.failed || batch.last || list[0].id;
  batch.ended = true;
  drawProgress();
  state.installed = await readInstalled();
  const ours = focusIsOn(batch);
  state.batches = state.batches.filter(other => other !== batch);
  if (isRecord(answer) && answer.ok === false) {
    if (answer.error === 'unauthorized') {
      await signOut(false);
      return false;
    }
    // A cancelled installation changed nothing: its rows go back to what they showed before,
    // and the status line says so.
    if (answer.error === 'cancelled') {
      state.note = all && list.length > 1 ? L.cancelledAll : L.cancelledPlugin(name);
      say(L.cancelled);
    } else {
      state.failure = { plugins: list.map(p => p.id), all, id: at, code: String(answer.error) };
      const text = failureText(state.failure);
      warn(text);
      const failed = findPlugin(at);
      notifyDesktop(L.notifyFailed(failed ? String(failed.name) : at), text);
    }
  } else {
    say(all ? L.updatedAll(list.length) : (updating ? L.updatedNow : L.installedNow)(name));
    notifyDesktop(all ? L.notifyUpdatedAll(list.length) : (updating ? L.notifyUpdated : L.notifyInstalled)(name),
      L.notifyBody);
  }
  // The keyboard stays with what took the place of the installation's own controls.
  if (ours) {
    wantFocus(all ? ['[data-action="update-all"]', `[data-plugin="${cssId(list[0].id)}"] .ac button`]
      : [`[data-plugin="${cssId(list[0].id)}"] .ac button`]);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Markup

function logo() {
  return '<img class="marca" src="img/assinatura.svg" alt="Brevaton Audio">';
}

// A field with a failure of its own is marked invalid and points at the message line.
function invalidMark(id) {
  return isWrong(id) ? ' aria-invalid="true" aria-describedby="erro"' : '';
}

function field(id, name, type, autocomplete, label, value) {
  const input = `<input id="${id}" name="${name}" type="${type}" autocomplete="${autocomplete}"` +
    ` value="${esc(value)}"${invalidMark(id)}>`;
  if (type !== 'password') return `<div class="campo"><label for="${id}">${label}</label>${input}</div>`;
  // A password can be shown while it is typed, and Caps Lock is told beside its label; both sit
  // over the field's own lines, so the form keeps its geometry.
  return `<div class="campo senha"><label for="${id}">${label}</label>` +
    `<span class="caps" id="caps-${id}" hidden>${L.capsLock}</span>` +
    `<div class="caixa">${input}<button type="button" class="ver" data-action="show-password"` +
    ` data-id="${id}" aria-pressed="false" aria-label="${L.showPasswordName(label)}">${L.showPassword}</button></div></div>`;
}

function emailField() {
  return field('email', 'email', 'email', 'username', L.email, state.reset.email);
}

function submit(label) {
  return `<button type="submit" class="bt p">${label}</button>`;
}

// Spoken through the alert region when it is set, so it carries no live role of its own.
function errorLine() {
  return `<p class="erro" id="erro">${esc(state.error)}</p>`;
}

function link(action, label) {
  return `<button type="button" data-action="${action}">${label}</button>`;
}

function links(left, right) {
  return `<div class="links">${left}${right || ''}</div>`;
}

function stepper(current) {
  const names = L.steps.map((name, i) => i === current ? `<b aria-current="step">${name}</b>`
    : `<span>${name}</span>`);
  return `<div class="passos">${names.join('<u></u>')}</div>`;
}

function heading(title, sub) {
  return `<h1 id="titulo" tabindex="-1">${title}</h1><p class="sub">${sub}</p>`;
}

function codeBoxes() {
  let boxes = '';
  for (let i = 0; i < 6; i++) {
    boxes += `<input id="c${i}" data-code="${i}" inputmode="numeric" maxlength="1"` +
      ` autocomplete="off" aria-label="${L.codeDigit(i + 1)}"${invalidMark('c' + i)}>`;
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
        errorLine() + links(link('resend', L.resend), link('change-email', L.changeEmail)) +
        `<p class="prazo" id="prazo">${codeTimesText(Date.now())}</p>`;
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
  if (!item) return '<aside class="vitrine"></aside>';
  return `<aside class="vitrine"><img src="${esc(showcaseSrc(item.id))}" srcset="${esc(showcaseSrcset(item.id))}" alt="">` +
    `<div class="nome"><b>${esc(item.name)}</b><span>${esc(item.description)}</span></div></aside>`;
}

function signInView() {
  return `<main class="entrada">${signInColumn()}</main>${showcasePanel()}`;
}

function sideBar() {
  const count = updateCount();
  // The badge is heard as words, not as a bare figure run into the tab's name.
  const badge = count > 0
    ? `<em aria-hidden="true">${count}</em><span class="fala"> (${L.badge(count)})</span>` : '';
  const tabs = [['plugins', L.myPlugins, badge], ['conta', L.account, ''], ['ajustes', L.settings, '']];
  const buttons = tabs.map(([id, label, extra]) =>
    `<button type="button"${state.tab === id ? ' class="at" aria-current="page"' : ''} data-action="tab"` +
    ` data-id="${id}">${label}${extra}</button>`).join('');
  return `<aside class="lado">${logo()}<nav class="nav">${buttons}</nav>` +
    `<div class="pe"><b class="corte">${esc(state.email)}</b>Brevaton Access ${esc(state.appVersion)}</div>` +
    '</aside>';
}

// Buttons of work under way are marked unavailable rather than disabled, so that the keyboard
// can stay on them.
function unavailable(flag) {
  return flag ? ' aria-disabled="true"' : '';
}

function cancelButton(work, id) {
  return `<button type="button" class="bt s" data-action="cancel-install"${id ? ` data-id="${id}"` : ''}` +
    ` aria-label="${esc(work.cancelName)}"${unavailable(work.cancelling)}>${L.cancel}</button>`;
}

function progressBar(share, name) {
  const named = ` role="progressbar" aria-label="${name}" aria-valuemin="0" aria-valuemax="100"`;
  if (share === null) return `<div class="barra vaga"${named}><i></i></div>`;
  return `<div class="barra"${named} aria-valuenow="${percent(share)}">` +
    `<i style="width: ${(share * 100).toFixed(1)}%"></i></div>`;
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
  const name = esc(plugin.name);
  const work = rowWork(plugin.id);
  let bar = '';
  let share = '';
  let actions;
  // Under the status: the package's size before an install or update, its speed and time left
  // while it downloads.
  const size = packageSize(plugin);
  let detail = button[2] === 'install' && size > 0 ? L.downloadSize(sizeText(size)) : '';
  if (work) {
    if (work.status) text = work.status;
    if (work.share !== undefined) detail = work.detail || '';
    if (work.share !== undefined) bar = progressBar(work.share, name);
    // The share as text of its own, readable beside the status rather than only on the button.
    if (work.share !== undefined && work.share !== null && work.status) {
      share = `<b class="pct">${L.percent(percent(work.share))}</b>`;
    }
    actions = (work.cancel ? cancelButton(work, id) : '') +
      `<button type="button" class="bt ${work.queued ? 's' : 'p'} anda" data-action="install"` +
      ` data-id="${id}" aria-label="${L.pluginWork(work.label, name)}" aria-disabled="true">` +
      `${work.label}</button>`;
  } else {
    const label = button[2] === 'manual' ? manualLabel(plugin.id) : button[0];
    const named = label === button[0] ? L.pluginAction(label, name) : L.pluginWork(label, name);
    actions = `<button type="button" class="${button[1]}" data-action="${button[2]}"` +
      ` data-id="${id}" aria-label="${named}">${label}</button>`;
  }
  return `<li class="lin" data-plugin="${id}"><img src="img/thumb-${id}.jpg" srcset="img/thumb-${id}-2x.jpg 2x" alt="">` +
    `<div class="nm"><b class="corte">${name}</b><span class="corte">${esc(plugin.description)}</span>${bar}</div>` +
    `<div class="st${status}"><u></u><div class="tx"><span class="corte">${text}${share}</span>` +
    `${detail ? `<small class="corte">${detail}</small>` : ''}</div></div>` +
    `<div class="ac">${actions}</div></li>`;
}

// Check for updates stands left of update all, which keeps the header's right end.
function updateAllButtons() {
  const check = `<button type="button" class="bt s" data-action="check-updates"${unavailable(state.checking)}>` +
    `${state.checking ? L.checking : L.checkUpdates}</button>`;
  const batch = state.batches.find(other => other.all);
  if (!batch) {
    const all = updatable().length > 0
      ? `<button type="button" class="bt p" data-action="update-all">${L.updateAll}</button>` : '';
    return `<div class="bts">${check}${all}</div>`;
  }
  const running = `<button type="button" class="bt p anda" data-action="update-all" aria-disabled="true">` +
    `${updateAllLabel(batch)}</button>`;
  if (!cancellable(batch)) return `<div class="bts">${check}${running}</div>`;
  const cancel = cancelButton({ cancelling: batch.cancelling, cancelName: cancelName(batch) }, '');
  return `<div class="bts">${check}${cancel}${running}</div>`;
}

// A failed installation: what failed and what changed, with the way on (Retry) and a dismiss.
function failureBanner(failure) {
  const plugin = findPlugin(failure.id);
  const retryAll = failure.all && failure.plugins.length > 1;
  const retryName = retryAll ? L.retryAll : L.retryName(esc(plugin ? plugin.name : failure.id));
  return `<div class="aviso falha" id="erro"><span class="corte">${esc(failureText(failure))}</span>` +
    `<span class="acoes"><button type="button" data-action="retry" aria-label="${retryName}">` +
    `${retryAll ? L.retryAll : L.retry}</button>` +
    `<button type="button" data-action="dismiss" aria-label="${L.dismissName}">${L.dismiss}</button></span></div>`;
}

function pluginsScreen() {
  const count = updateCount();
  const line = state.note || (count > 0 ? L.updates(count) : L.upToDate);
  let html = `<div class="topo"><div>${title(L.myPlugins)}` +
    `<p class="corte">${esc(line)}</p></div>${updateAllButtons()}</div>`;
  if (state.failure) html += failureBanner(state.failure);
  else if (state.error) html += `<div class="aviso" id="erro">${esc(state.error)}</div>`;
  groups(state.plugins).forEach((group, i) => {
    html += `<div class="grupo"><h2 id="linha${i}">${esc(group.title)}</h2>` +
      `<span>${L.nPlugins(group.plugins.length)}</span></div>` +
      `<ul class="linhas" role="list" aria-labelledby="linha${i}">${group.plugins.map(pluginRow).join('')}</ul>`;
  });
  return html;
}

// The screen's title: the one level-one heading, where the keyboard lands after a tab change.
function title(text) {
  return `<h1 id="titulo" tabindex="-1">${text}</h1>`;
}

function passwordBox() {
  let inner;
  if (state.changingPassword) {
    inner = '<form data-form="change-password" novalidate>' +
      field('atual', 'current', 'password', 'current-password', L.currentPassword, '') +
      field('nova', 'password', 'password', 'new-password', L.newPassword, '') +
      errorLine() +
      `<div class="bts"><button type="submit" class="bt p">${L.save}</button>` +
      `<button type="button" class="bt s" data-action="cancel-password" aria-label="${L.cancelPassword}">` +
      `${L.cancel}</button></div>` +
      '</form>';
  } else {
    const changed = state.account && state.account.password_changed_at;
    const date = changed ? longDate(changed) : '';
    inner = `<div class="v">${MASKED_PASSWORD}</div>` +
      `<div class="d">${date ? esc(L.changedOn(date)) : ''}</div>` +
      `<div class="bts"><button type="button" class="bt s" data-action="change-password">${L.changePassword}</button></div>`;
  }
  return `<div class="duas"><div class="cx p"><h2>${L.password}</h2>${inner}</div></div>`;
}

function accountScreen() {
  const email = state.account ? state.account.email : state.email;
  return `<div class="topo"><div>${title(L.account)}<p class="corte">${esc(email)}</p></div>` +
    `<button type="button" class="bt s" data-action="signout">${L.signOut}</button></div>` +
    passwordBox();
}

function settingsScreen() {
  const choice = (id, name) => {
    const on = state.lang === id;
    return `<button type="button"${on ? ' class="at"' : ''} aria-pressed="${on}"` +
      ` data-action="lang" data-id="${id}">${name}</button>`;
  };
  return `<div class="topo"><div>${title(L.settings)}</div></div>` +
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

// ---------------------------------------------------------------------------------------------
// Focus. Every drawing makes new nodes, so the control that had the keyboard is known by what
// it is (its id, or its action and item) and found again in the new drawing.

let focusWish = null;

// The first of these selectors found after the next drawing gets the keyboard.
function wantFocus(selectors) {
  focusWish = selectors;
}

function cssId(value) {
  return String(value).replace(/["\\]/g, '\\$&');
}

function focusedControl() {
  const element = document.activeElement;
  if (!element || element === document.body || !root().contains(element)) return null;
  if (element.id) return { id: element.id };
  const action = element.getAttribute('data-action');
  return action ? { action, item: element.getAttribute('data-id') } : null;
}

function findControl(key) {
  if (!key) return null;
  const all = Array.from(root().querySelectorAll(key.id ? '[id]' : '[data-action]'));
  return all.find(e => key.id ? e.id === key.id
    : e.getAttribute('data-action') === key.action && e.getAttribute('data-id') === key.item) || null;
}

function nothingFocused() {
  const element = document.activeElement;
  return !element || element === document.body || !element.isConnected;
}

// Whether the keyboard is on one of the batch's own controls, or nowhere after a drawing.
function focusIsOn(batch) {
  if (nothingFocused()) return true;
  const key = focusedControl();
  if (!key || !['install', 'update-all', 'cancel-install'].includes(key.action)) return false;
  return key.item ? batch.plugins.includes(key.item) : batch.all;
}

function signInFocus(element) {
  if (state.view === 'codigo') return element.querySelector('#c0');
  if (state.view === 'entrar' && state.reset.email) return element.querySelector('#senha');
  return element.querySelector('.entrada input');
}

function placeFocus(element, kept) {
  const wish = focusWish;
  focusWish = null;
  let target = null;
  if (state.view !== 'app') {
    target = signInFocus(element);
  } else {
    for (const selector of wish || []) target = target || element.querySelector(selector);
    target = target || findControl(kept);
    if (!target && (kept || nothingFocused())) target = element.querySelector('#titulo');
  }
  if (target && target !== document.activeElement) target.focus();
}

// The screen's title, and what else a person needs to hear when it appears.
function screenSpeech() {
  const title = root().querySelector('#titulo');
  const sub = root().querySelector('.entrada .sub, .topo p');
  const words = [title ? title.textContent + '.' : ''];
  if (sub && (state.view !== 'app' || state.tab === 'plugins')) words.push(sub.textContent);
  return words.join(' ').trim();
}

let shownScreen = '';

function render() {
  const element = root();
  const kept = focusedControl();
  element.innerHTML = state.view === 'app' ? appView() : signInView();
  placeFocus(element, kept);
  markCutText(element);
  followCodeTimes();
  const screen = state.view === 'app' ? 'app ' + state.tab : state.view;
  if (screen !== shownScreen) say(screenSpeech());
  shownScreen = screen;
}

// Progress arrives up to ten times a second. Drawing the plug-ins screen afresh each time would
// swallow a click under way on Cancel, so the nodes already there are brought up to date instead.
function drawProgress() {
  if (state.view !== 'app' || state.tab !== 'plugins') return;
  const content = root().querySelector('main.cont');
  if (!content) return;
  const kept = focusedControl();
  const fresh = document.createElement('main');
  fresh.innerHTML = pluginsScreen();
  patchChildren(content, fresh);
  markCutText(content);
  const batch = state.batches[0];
  const cancel = batch && batch.focusCancel ? firstCancel(batch) : null;
  if (cancel && focusIsOn(batch)) {
    batch.focusCancel = false;
    cancel.focus();
  } else if (kept && nothingFocused()) {
    const again = findControl(kept);
    if (again) again.focus();
  }
}

// The whole signed-in screen brought up to date node by node: what the list changed is drawn,
// and the focus, a form being filled in and the scroll position stay where they are.
function redrawInPlace() {
  if (state.view !== 'app') return;
  const element = root();
  if (!element.querySelector('main.cont')) return render();
  const kept = focusedControl();
  const fresh = document.createElement('div');
  fresh.innerHTML = appView();
  patchChildren(element, fresh);
  markCutText(element);
  if (kept && nothingFocused()) {
    const again = findControl(kept);
    if (again) again.focus();
  }
}

// Text cut short with an ellipsis can be read in full: on hover (its title, and drawn whole)
// and on keyboard focus. A row's texts take no Tab stops of their own: while the keyboard is on
// the row's buttons, its name and description (or its status) are drawn whole over the row.
// Cut text elsewhere takes a Tab stop.
function markCutText(element) {
  if (!element || typeof element.querySelectorAll !== 'function') return;
  const wholes = new Map();
  for (const cut of Array.from(element.querySelectorAll('.corte'))) {
    const shortened = cut.scrollWidth > cut.clientWidth + 1;
    const whole = cut.textContent;
    const block = cut.closest('.lin') ? cut.closest('.nm, .tx') : null;
    if (block && !wholes.has(block)) wholes.set(block, false);
    if (block && shortened) wholes.set(block, true);
    const stop = shortened && !block;
    if (shortened && cut.getAttribute('title') !== whole) cut.setAttribute('title', whole);
    if (!shortened && cut.hasAttribute('title')) cut.removeAttribute('title');
    if (stop && cut.getAttribute('tabindex') !== '0') cut.setAttribute('tabindex', '0');
    if (!stop && cut.hasAttribute('tabindex') && cut !== document.activeElement) cut.removeAttribute('tabindex');
  }
  for (const [block, cut] of wholes) {
    const whole = Array.from(block.querySelectorAll('.corte')).map(part => part.textContent).join('\n');
    if (cut && block.getAttribute('data-inteiro') !== whole) block.setAttribute('data-inteiro', whole);
    if (!cut && block.hasAttribute('data-inteiro')) block.removeAttribute('data-inteiro');
  }
}

// The code step's two times: until another code can be sent (the server sends one a minute at
// most) and until the code runs out (ten minutes after it was sent).
const RESEND_AFTER_MS = 60 * 1000;
const CODE_VALID_MS = 10 * 60 * 1000;

function clock(ms) {
  const total = Math.max(0, Math.ceil(ms / 1000));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}

function codeTimesText(now) {
  const since = now - state.codeSentAt;
  const resend = since < RESEND_AFTER_MS ? L.resendIn(clock(RESEND_AFTER_MS - since)) : L.resendNow;
  const valid = since < CODE_VALID_MS ? L.codeValid(clock(CODE_VALID_MS - since)) : L.codeExpired;
  return `${resend} ${valid}`;
}

let codeTimer = null;

// A once-a-second tick while the code step is shown, and none otherwise; only the line's text
// changes, so the boxes keep what was typed and the focus.
function followCodeTimes() {
  if (state.view !== 'codigo') {
    if (codeTimer !== null) clearInterval(codeTimer);
    codeTimer = null;
    return;
  }
  if (codeTimer !== null || typeof setInterval !== 'function') return;
  codeTimer = setInterval(() => {
    const line = root().querySelector('#prazo');
    if (state.view !== 'codigo' || !line) return followCodeTimes();
    const text = codeTimesText(Date.now());
    if (line.textContent !== text) line.textContent = text;
  }, 1000);
}

function firstCancel(batch) {
  const selector = batch.all ? '.topo [data-action="cancel-install"]'
    : `[data-action="cancel-install"][data-id="${cssId(batch.plugins[0])}"]`;
  return root().querySelector(selector);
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
    // The server sends a new code only once a minute has passed since the last one.
    if (result.ok && Date.now() - state.codeSentAt >= RESEND_AFTER_MS) state.codeSentAt = Date.now();
    state.error = result.error === 'unauthorized' ? '' : L.resent;
    state.wrong = [];
    say(state.error);
    render();
  },
  async tab(element) {
    const id = element.getAttribute('data-id');
    state.tab = id;
    state.error = '';
    state.note = '';
    state.failure = null;
    state.changingPassword = false;
    wantFocus(['#titulo']);
    render();
    const loaded = await loadApp();
    if (loaded && state.view === 'app' && state.tab === id && !state.changingPassword) render();
  },
  async install(element) {
    const plugin = findPlugin(element.getAttribute('data-id'));
    if (!plugin || batchOf(plugin.id)) return;
    if (await install([plugin], false)) render();
  },
  async retry() {
    const failure = state.failure;
    if (!failure) return;
    state.failure = null;
    const list = failure.all && failure.plugins.length > 1
      ? updatable().filter(plugin => failure.plugins.includes(plugin.id))
      : [findPlugin(failure.id)].filter(plugin => plugin && !batchOf(plugin.id));
    if (list.length === 0) return redrawInPlace();
    // The banner goes: the keyboard moves on to the new installation's Cancel, as from its row.
    if (document.activeElement && typeof document.activeElement.blur === 'function') document.activeElement.blur();
    if (await install(list, failure.all && list.length > 1)) render();
  },
  dismiss() {
    state.failure = null;
    wantFocus(['#titulo']);
    render();
  },
  async 'check-updates'() {
    if (state.checking) return;
    state.checking = true;
    state.note = '';
    redrawInPlace();
    let added = null;
    try {
      added = await refreshList();
    } finally {
      state.checking = false;
    }
    if (state.view !== 'app') return;
    state.note = added === null ? L.listFailed : (updateCount() > 0 ? L.updates(updateCount()) : L.noNewUpdates);
    say(state.note);
    redrawInPlace();
  },
  'show-password'(element) {
    const input = root().querySelector('#' + cssId(element.getAttribute('data-id')));
    if (!input) return;
    const show = input.type === 'password';
    input.type = show ? 'text' : 'password';
    element.setAttribute('aria-pressed', String(show));
    element.textContent = show ? L.hidePassword : L.showPassword;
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
    state.error = '';
    if (isRecord(answer) && answer.ok === false) fail('manual_unavailable', message('manual_unavailable'));
    render();
  },
  'change-password'() {
    state.changingPassword = true;
    state.error = '';
    wantFocus(['#atual']);
    render();
  },
  'cancel-password'() {
    state.changingPassword = false;
    state.error = '';
    wantFocus(['[data-action="change-password"]']);
    render();
  },
  signout() { return signOut(true); },
  async lang(element) {
    const id = element.getAttribute('data-id') === 'en' ? 'en' : 'pt';
    if (id === state.lang) return;
    setLang(id);
    state.error = '';
    say(L.languageSet);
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
    fail(result.error, failText(result));
    render();
  },
  async start(form) {
    state.reset.email = (formData(form).email || '').trim();
    const result = await api('POST', '/v1/auth/start', { email: state.reset.email });
    if (result.ok) {
      state.view = 'codigo';
      state.codeSentAt = Date.now();
    } else {
      fail(result.error, failText(result));
    }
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
      fail(result.error, failText(result));
    }
    render();
  },
  async password(form) {
    const fields = formData(form);
    if (fields.password !== fields.again) {
      fail('mismatch', L.mismatch);
      render();
      return;
    }
    const result = await api('POST', '/v1/auth/password',
      { reset_token: state.reset.token, password: fields.password });
    if (result.ok) return enter(result.data);
    fail(result.error, failText(result));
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
      say(L.passwordChanged);
      wantFocus(['[data-action="change-password"]']);
      await loadApp();
    } else {
      fail(result.error, failText(result));
      wantFocus(['#atual']);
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
  if (on) say(L.capsLock);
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
  if (element.getAttribute('aria-disabled') === 'true') return;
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

// Escape stops what can be stopped: an open password form first, where it is shown, else the
// running installation while it can still be cancelled.
function onEscape(event) {
  if (event.key !== 'Escape' || state.view !== 'app') return;
  const batch = state.batches[0];
  if (state.changingPassword && state.tab === 'conta') actions['cancel-password']();
  else if (batch && cancellable(batch) && !batch.cancelling) actions['cancel-install']();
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
  element.addEventListener('keydown', onCapsLock);
  element.addEventListener('keyup', onCapsLock);
  element.addEventListener('paste', onCodePaste);
  native().listen('windowActive', onWindowActive);
  document.addEventListener('keydown', onEscape);
  document.addEventListener('keydown', onTabKey);

  const config = (await native().config()) || {};
  // The stored session is looked up while the showcase arrives.
  const token = native().getToken();
  state.api = config.api ? String(config.api) : '';
  state.appVersion = config.version ? String(config.version) : '';
  state.fixedShowcase = config.showcase ? String(config.showcase) : null;
  // The address that last signed in fills the sign-in field; the password is never kept.
  if (typeof config.email === 'string') state.reset.email = config.email;
  setLang(chooseLang(config.lang, navigator.language));

  const draw = Math.random();
  foreseeShowcase(draw);
  await loadShowcase();
  pickShowcase(draw);

  state.token = (await token) || null;
  if (state.token && await loadApp()) {
    state.view = 'app';
    state.tab = 'plugins';
  } else {
    state.view = 'entrar';
  }
  render();
  // The screen holds its own picture now (or, after a held session's start, none).
  foreseenPicture = null;
}

start();
