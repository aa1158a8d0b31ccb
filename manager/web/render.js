// The one drawing path. `update` asks for a drawing; the drawing, once the turn is over, writes
// the whole screen as markup and brings the document up to date node by node, so that what did
// not change (a click under way, a field being filled in, the scroll position) stays as it was.
// A new screen is written whole. The keyboard is kept where it was, found again by what its
// control is; where that control went, the screen says where the keyboard goes instead.
'use strict';

let renderDue = false;
let shownScreen = '';

function scheduleRender() {
  if (renderDue) return;
  renderDue = true;
  Promise.resolve().then(() => {
    renderDue = false;
    render();
  });
}

function root() {
  return document.getElementById('app');
}

function screenName() {
  return state.view === 'app' ? 'app ' + state.tab : state.view;
}

function render() {
  const element = root();
  const screen = screenName();
  let markup;
  try {
    markup = state.view === 'app' ? appView() : signInView();
  } catch (error) {
    return drawingFailed(error);
  }
  const kept = focusedControl();
  const fresh = screen !== shownScreen;
  if (fresh || !canPatch(element)) element.innerHTML = markup;
  else patchChildren(element, parse(markup));
  placeFocus(element, kept, fresh);
  markCutText(element);
  followCodeTimes();
  if (fresh) say(screenSpeech());
  if (!shownScreen) tellDrawn();
  shownScreen = screen;
}

// The native side hands the keyboard over once the first screen is laid out, its focused field
// told to screen readers as the focus: a keyboard that arrives during that layout gets the field
// told as a caret first, which Orca passes over in silence. (A hidden page lays nothing out; it
// needs no keyboard until it shows.)
function tellDrawn() {
  const side = native();
  if (!side || typeof side.drawn !== 'function') return;
  if (typeof requestAnimationFrame !== 'function') return side.drawn();
  requestAnimationFrame(() => setTimeout(() => side.drawn(), 0));
}

// A handler or a native event that throws is caught here: its failure is drawn where the screen
// shows failures, and spoken.
function guarded(handler) {
  return (...args) => {
    try {
      const result = handler(...args);
      if (result && typeof result.catch === 'function') result.catch(handlerFailed);
    } catch (error) {
      handlerFailed(error);
    }
  };
}

function handlerFailed(error) {
  report(error);
  update(() => fail('', texts.fallback));
}

// Nothing of a drawing that throws reaches the screen: the last one stays, with word of it.
function drawingFailed(error) {
  report(error);
  warn(texts.fallback);
  const line = root().querySelector('#error-message');
  if (line) line.textContent = texts.fallback;
}

function report(error) {
  if (typeof console !== 'undefined') console.error(error);
}

function canPatch(element) {
  return typeof document.createElement === 'function' && element.firstChild !== null;
}

function parse(markup) {
  const fresh = document.createElement('div');
  fresh.innerHTML = markup;
  return fresh;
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

// A form that was sent is written afresh with the answer: its fields start again as the screen
// writes them. A control that now does something else is a new control, so that the keyboard
// moving to it is told as a move.
function patchNode(old, fresh) {
  if (old.nodeName !== fresh.nodeName || (old.nodeName === 'FORM' && old.hasAttribute('data-sent')) ||
      (old.nodeType === Node.ELEMENT_NODE && old.getAttribute('data-action') !== fresh.getAttribute('data-action'))) {
    old.replaceWith(fresh);
    return;
  }
  if (old.nodeType === Node.TEXT_NODE) {
    if (old.data !== fresh.data) old.data = fresh.data;
    return;
  }
  if (old.nodeType !== Node.ELEMENT_NODE) return;
  for (const { name } of Array.from(old.attributes)) {
    if (!fresh.hasAttribute(name) && !keepsNews(old, name)) old.removeAttribute(name);
  }
  for (const { name, value } of Array.from(fresh.attributes)) {
    if (old.getAttribute(name) !== value && !keepsNews(old, name)) old.setAttribute(name, value);
  }
  patchChildren(old, fresh);
}

// ---------------------------------------------------------------------------------------------
// The keyboard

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
  if (!key || !['install', 'installing', 'update-all', 'cancel-install'].includes(key.action)) return false;
  return key.item ? batch.plugins.includes(key.item) : batch.all;
}

function focusIn(selector) {
  const element = document.activeElement;
  return Boolean(element && element.closest && element.closest(selector) && root().contains(element));
}

// A new screen gives the keyboard to its first place; on the same screen the focused control
// keeps it, or the control drawn in its place; where neither is there, the screen decides.
function placeFocus(element, kept, fresh) {
  let target;
  if (state.view !== 'app') {
    target = signInFocus(element);
  } else if (fresh) {
    target = element.querySelector('#screen-title');
  } else {
    const again = findControl(kept);
    const lost = kept !== null && again === null;
    target = screenFocus(element, lost, kept) || (nothingFocused() ? again : null);
  }
  if (target && target !== document.activeElement) {
    attachNews(target);
    target.focus();
    announceWithField(target);
    revealFocusedSoon();
  }
}

// The control that takes the keyboard is shown whole, and a row's with its row's name, which says
// what the control is for: the web view brings only the control itself into view, leaving the
// name out once the row stacks, or the control under a banner over the list's foot. Not for a
// click, which would move what is being clicked. After Tab and after the page moves the keyboard
// itself, a frame later, past the web view's own scroll: nothing is read or moved while the focus
// is told to a screen reader, which then misses what the control says (Orca 43 with WebKitGTK).
function revealAfterTab(event) {
  if (event.key === 'Tab') revealFocusedSoon();
}

function revealFocusedSoon() {
  const later = typeof requestAnimationFrame === 'function' ? requestAnimationFrame : fn => fn();
  later(() => {
    const target = document.activeElement;
    if (target && typeof target.closest === 'function' && root().contains(target) && keyboardFocused(target)) reveal(target);
  });
}

function reveal(target) {
  const list = root().querySelector('.content');
  const scroller = list && getComputedStyle(list).overflowY === 'auto' ? list : document.scrollingElement;
  const box = scroller === document.scrollingElement ? { top: 0, bottom: window.innerHeight } : scroller.getBoundingClientRect();
  const banner = root().querySelector('.content > .notice:not(.question)');
  const covered = banner && !banner.contains(target) && getComputedStyle(banner).position === 'fixed';
  const view = { top: box.top, bottom: covered ? Math.min(box.bottom, banner.getBoundingClientRect().top - 8) : box.bottom };
  const row = target.closest('.plugin-row');
  const name = row && row.querySelector('.row-name b');
  const parts = [target.getBoundingClientRect()].concat(name ? [name.getBoundingClientRect()] : []);
  const top = Math.min(...parts.map(r => r.top));
  const bottom = Math.max(...parts.map(r => r.bottom));
  if (top >= view.top && bottom <= view.bottom) return;
  // Both when the view is tall enough, else the control alone.
  const [from, to] = bottom - top <= view.bottom - view.top ? [top, bottom] : [parts[0].top, parts[0].bottom];
  // Whole pixels, which a scroll position keeps: a fraction short would leave a sliver cut.
  if (from < view.top) scroller.scrollTop -= Math.ceil(view.top - from);
  else if (to > view.bottom) scroller.scrollTop += Math.ceil(Math.min(to - view.bottom, from - view.top));
}

function keyboardFocused(element) {
  try {
    return element.matches(':focus-visible');
  } catch (error) {
    return true;
  }
}

function screenFocus(element, lost, kept) {
  if (state.tab === 'plugins') return pluginsFocus(element, lost, kept);
  if (state.tab === 'account') return accountFocus(element, lost);
  return lost ? element.querySelector('#screen-title') : null;
}

function screenSpeech() {
  const title = root().querySelector('#screen-title');
  const sub = root().querySelector('.sign-in .subtitle, .screen-header p');
  const words = [title ? title.textContent + '.' : ''];
  if (sub && (state.view !== 'app' || state.tab === 'plugins')) words.push(sub.textContent);
  return words.join(' ').trim();
}

// Text cut short with an ellipsis can be read in full: on hover (its title, and drawn whole)
// and on keyboard focus. A row's texts take no Tab stops of their own: while the keyboard is on
// the row's buttons, its name and description (or its status) are drawn whole over the row.
// Cut text elsewhere takes a Tab stop.
function markCutText(element) {
  if (!element || typeof element.querySelectorAll !== 'function') return;
  const wholes = new Map();
  for (const cut of Array.from(element.querySelectorAll('.clipped'))) {
    const shortened = cut.scrollWidth > cut.clientWidth + 1;
    const whole = cut.textContent;
    const block = cut.closest('.plugin-row') ? cut.closest('.row-name, .status-text') : null;
    if (block && !wholes.has(block)) wholes.set(block, false);
    if (block && shortened) wholes.set(block, true);
    const stop = shortened && !block;
    if (shortened && cut.getAttribute('title') !== whole) cut.setAttribute('title', whole);
    if (!shortened && cut.hasAttribute('title')) cut.removeAttribute('title');
    if (stop && cut.getAttribute('tabindex') !== '0') cut.setAttribute('tabindex', '0');
    if (!stop && cut.hasAttribute('tabindex') && cut !== document.activeElement) cut.removeAttribute('tabindex');
  }
  for (const [block, cut] of wholes) {
    const whole = Array.from(block.querySelectorAll('.clipped')).map(part => part.textContent).join('\n');
    if (cut && block.getAttribute('data-whole') !== whole) block.setAttribute('data-whole', whole);
    if (!cut && block.hasAttribute('data-whole')) block.removeAttribute('data-whole');
  }
}

// The code step's two times: until another code can be sent (the server sends one a minute at
