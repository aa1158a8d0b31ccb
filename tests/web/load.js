// Loads the page's classic scripts into a fresh node:vm context with a small stand-in for the
// browser, so their logic can be checked without a web view.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { nativeVocabulary } = require('./native-words.js');

const web = path.join(__dirname, '..', '..', 'manager', 'web');
const source = name => fs.readFileSync(path.join(web, name), 'utf8');

// The page's own scripts, in the order index.html runs them, after the two adapters.
const ADAPTERS = ['native.js', 'bridge.js'];
const pageScripts = () => Array.from(source('index.html').matchAll(/<script src="([^"]+)"/g), m => m[1])
  .filter(name => !ADAPTERS.includes(name));

function fakeRoot() {
  return {
    innerHTML: '',
    renders: 0,
    addEventListener() {},
    querySelector() { return null; },
    contains() { return true; }
  };
}

// A native side that answers from `answers` and records every call; `emit` sends one of its
// events to the page.
// `config` never answers unless given, so that the start sequence stays out of the way.
function fakeNative(answers = {}) {
  answers = { config: 'never', ...answers };
  const calls = [];
  const listeners = {};
  const native = {};
  for (const name of nativeVocabulary().functions) {
    native[name] = (...args) => {
      // The start's own two, asked of every page, are left out of what it did.
      if (name !== 'config' && name !== 'drawn') calls.push({ name, args });
      const answer = answers[name];
      if (answer === 'never') return new Promise(() => {});
      return Promise.resolve(typeof answer === 'function' ? answer(...args) : answer);
    };
  }
  native.listen = (event, fn) => { (listeners[event] = listeners[event] || []).push(fn); };
  const emit = (event, payload) => (listeners[event] || []).forEach(fn => fn(payload));
  return { native, calls, emit };
}

// Loads the page's scripts; their start sequence waits for a `config` that never answers unless one is given.
// `timers`, when given, holds every pause of a second or more for the test to run (its `held`).
function heldTimers() {
  const held = [];
  return {
    held,
    setTimeout: (fn, ms) => {
      if (ms < 1000) return setTimeout(fn, ms);
      const timer = { fn, ms, cleared: false };
      held.push(timer);
      return timer;
    },
    clearTimeout: timer => {
      if (timer && Object.prototype.hasOwnProperty.call(timer, 'cleared')) timer.cleared = true;
      else clearTimeout(timer);
    }
  };
}

function loadApp({ native, fetch, language = '', timers } = {}) {
  const root = fakeRoot();
  const attributes = {};
  let html = '';
  Object.defineProperty(root, 'innerHTML', {
    get() { return html; },
    set(value) { html = value; root.renders++; }
  });
  // The two spoken regions of the entry document, each with every text it was given.
  const REGIONS = { 'status-region': 'status', 'alert-region': 'alert' };
  const regions = { status: { said: [] }, alert: { said: [] } };
  for (const region of Object.values(regions)) {
    let value = '';
    Object.defineProperty(region, 'textContent', {
      get() { return value; },
      set(text) { value = text; region.said.push(text.trim()); }
    });
  }
  const document = {
    getElementById: id => (id === 'app' ? root : regions[REGIONS[id]] || null),
    addEventListener() {},
    documentElement: { setAttribute(name, value) { attributes[name] = value; } }
  };
  const window = { brevatonNative: native || fakeNative({ config: 'never' }).native, addEventListener() {} };
  // Every picture the page asks for outside the document, as it stood when decode() was called.
  const pictures = [];
  class Image {
    decode() {
      pictures.push({ src: this.src, srcset: this.srcset });
      return Promise.resolve();
    }
  }
  // What the page reports as failed, kept rather than printed.
  const failures = [];
  const logged = [];
  const quiet = { ...console, error: (...args) => failures.push(args), warn: text => logged.push(String(text)) };
  const context = vm.createContext({ window, document, navigator: { language }, fetch, console: quiet,
    setTimeout: timers ? timers.setTimeout : setTimeout, clearTimeout: timers ? timers.clearTimeout : clearTimeout,
    Image, TextDecoder, AbortController });
  for (const name of pageScripts()) vm.runInContext(source(name), context, { filename: name });
  const page = vm.runInContext(`({ state, TEXTS, SHOWCASE_NAMES, esc, message, longDate,
    chooseLang, setLang, update, onClick, updateCount, groups, offlineShowcase, pickShowcase, api, loadApp,
    actions, forms, render, rowWork, updateAllLabel, manualLabel, PHASES, failureText, sizeText, durationText,
    smoothRate, speedText, packageSize, codeTimesText, onWindowActive, onInstallProgress, onEscape, ANSWER_LIMITS,
    loadShowcase, reconnect, current: () => texts })`, context);
  return { page, root, attributes, context, regions, pictures, failures, logged };
}

// Loads native.js (with a fake backend, or none, and the data the backend wrote into the page
// before its scripts: by default the functions the native side registers) and then bridge.js.
function loadAdapters({ backend, initialisationData = {}, search = '', storage } = {}) {
  const listeners = {};
  const style = { zoom: '' };
  const window = {
    location: { search },
    addEventListener(type, fn) { listeners['window:' + type] = fn; }
  };
  const data = { __juce__functions: nativeVocabulary().functions, ...initialisationData };
  if (backend) window.__JUCE__ = { backend, initialisationData: data };
  if (storage !== undefined) window.localStorage = storage;
  const document = {
    documentElement: { style },
    addEventListener(type, fn) { listeners['document:' + type] = fn; }
  };
  const context = vm.createContext({ window, document, URLSearchParams, setTimeout, console });
  vm.runInContext(source('native.js'), context, { filename: 'native.js' });
  vm.runInContext(source('bridge.js'), context, { filename: 'bridge.js' });
  return { window, style, listeners };
}

// The page draws once the turn of a change is over; this waits past that drawing.
const drawn = () => new Promise(resolve => setTimeout(resolve, 0));

function memoryStorage(initial = {}) {
  const data = { ...initial };
  return {
    data,
    getItem: key => (Object.prototype.hasOwnProperty.call(data, key) ? data[key] : null),
    setItem: (key, value) => { data[key] = String(value); }
  };
}

module.exports = { loadApp, loadAdapters, fakeNative, memoryStorage, drawn, pageScripts, nativeVocabulary, heldTimers };
