// The settings screen: the language, and the packages kept after each installation.
'use strict';

// The limits offered for the kept packages, in bytes as the native side takes them.
const CACHE_LIMITS = [1e9, 2e9, 5e9, 10e9];

function choices(name, options, kind = '') {
  return `<div class="choices${kind}" role="group" aria-label="${name}">` + options.map(([action, id, label, on]) =>
    `<button type="button"${on ? ' class="current"' : ''} aria-pressed="${on}" data-action="${action}" data-id="${id}">${label}</button>`)
    .join('') + '</div>';
}

// A limit as it was chosen: whole gigabytes without decimals.
function limitText(bytes) {
  return bytes % 1e9 === 0 ? texts.gigabytes(new Intl.NumberFormat(LOCALES[state.lang]).format(bytes / 1e9)) : sizeText(bytes);
}

function cacheUse(cache) {
  if (!cache) return '';
  const used = amount(cache.used);
  const line = used > 0 ? texts.cacheUses(sizeText(used), limitText(amount(cache.limit))) : texts.cacheEmpty;
  return cache.keep === false ? `${line} ${texts.cacheOff}` : line;
}

function cacheSettings() {
  const cache = state.cache;
  if (!cache) return '';
  const keep = cache.keep !== false;
  const limit = amount(cache.limit);
  const limits = CACHE_LIMITS.includes(limit) ? CACHE_LIMITS : [...CACHE_LIMITS, limit].sort((a, b) => a - b);
  const empty = amount(cache.used) > 0 ? '' : ' aria-disabled="true"';
  return `<div class="setting tall"><div class="setting-name"><b>${texts.cacheTitle}</b>` +
    `<small>${texts.cacheAbout}</small></div>` +
    choices(texts.cacheKeep, [['cache-keep', 'on', texts.cacheKeep, keep], ['cache-keep', 'off', texts.cacheOffChoice, !keep]]) + '</div>' +
    `<div class="setting tall"><div class="setting-name"><b>${texts.cacheLimit}</b>` +
    `<small id="cache-use">${esc(cacheUse(cache))}</small></div>` +
    choices(texts.cacheLimit, limits.map(bytes => ['cache-limit', String(bytes), limitText(bytes), bytes === limit])) +
    `<button type="button" class="button secondary small" data-action="cache-empty" aria-describedby="cache-use"${empty}>` +
    `${texts.cacheClear}</button></div>`;
}

function settingsScreen() {
  const language = choices(texts.language, [['lang', 'pt', 'Português', state.lang === 'pt'], ['lang', 'en', 'English', state.lang === 'en']], ' languages');
  return `<div class="screen-header"><div>${title(texts.settings, false)}</div></div>` +
    `<div class="panel"><div class="setting"><div class="setting-name"><b>${texts.language}</b></div>` +
    language + '</div>' + cacheSettings() + '</div>';
}
