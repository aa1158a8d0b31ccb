// Values written for people and for markup: escaping, dates, sizes, durations. Nothing here reads
// the state but the language.
'use strict';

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

function amount(value) {
  const n = Number(value);
  return isFinite(n) && n > 0 ? n : 0;
}

function percent(share) {
  return Math.floor(share * 100);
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
  if (s < 10) return texts.seconds(s);
  if (s < 60) return texts.seconds(Math.ceil(s / 5) * 5);
  const minutes = Math.ceil(s / 60);
  if (minutes < 60) return texts.minutes(minutes);
  return texts.hours(Math.floor(minutes / 60), minutes % 60);
}

// A wait, in words: seconds under a minute, else whole minutes, rounded up.
function waitText(seconds) {
  const s = Math.max(1, Math.ceil(amount(seconds)));
  return s < 60 ? texts.waitSeconds(s) : texts.waitMinutes(Math.ceil(s / 60));
}

// How much of a package a paused download keeps, both in the whole's unit: "1.2 of 3.0 GB".
function keptOf(done, total) {
  const whole = amount(total);
  const [unit, scale, digits] = whole >= 1e9 ? ['GB', 1e9, 1] : whole >= 1e6 ? ['MB', 1e6, 1] : ['kB', 1e3, 0];
  const format = new Intl.NumberFormat(LOCALES[state.lang], { minimumFractionDigits: digits, maximumFractionDigits: digits });
  // Never rounded up to the whole: what is kept is short of it.
  const kept = Math.floor(Math.min(amount(done), whole) / scale * 10 ** digits) / 10 ** digits;
  return texts.keptOf(format.format(kept), format.format(whole / scale), unit);
}

function megabytes(bytes) {
  return new Intl.NumberFormat(LOCALES[state.lang],
    { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(bytes / 1e6);
}

function clock(ms) {
  const total = Math.max(0, Math.ceil(ms / 1000));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}

// The end of a long path, enough to find the file by: its last three parts.
function tailOfPath(path) {
  const parts = String(path).split('/').filter(Boolean);
  return parts.length > 3 ? '\u2026/' + parts.slice(-3).join('/') : String(path);
}

function cssId(value) {
  return String(value).replace(/["\\]/g, '\\$&');
}
