// Speech: two regions of the entry document, there from the start and only ever refilled. What
// one turn says is joined and spoken once. Screen readers that take nothing from live regions
// (Orca with WebKitGTK) hear it with the control the drawing gives the keyboard to.
'use strict';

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
  const element = document.getElementById(region === 'status' ? 'status-region' : 'alert-region');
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


// The control the keyboard is given to in a turn that says something is, until it loses the
// keyboard, described by what the turn says (a field, whose description goes unread, named by
// it after its label), unless it tells that already. Drawings meanwhile leave that attribute be:
// the reader asks for it only after the focus has moved.
const news = { holder: null, attribute: '' };

function keepsNews(element, attribute) {
  return element === news.holder && attribute === news.attribute;
}

function attachNews(target) {
  const line = document.getElementById('spoken-news');
  if (!line || !target || typeof target.setAttribute !== 'function') return false;
  const told = describedText(target);
  const words = speech.alert.concat(speech.status).filter(text => !told.includes(text)).join(' ');
  if (!words) return false;
  line.textContent = words;
  const field = target.tagName === 'INPUT';
  const attribute = field ? 'aria-label' : 'aria-describedby';
  const own = target.getAttribute(attribute);
  const label = own || (field && target.labels && target.labels[0] ? target.labels[0].textContent : '');
  target.setAttribute(attribute, field ? `${label} ${words}` : (own ? own + ' spoken-news' : 'spoken-news'));
  news.holder = target;
  news.attribute = attribute;
  target.addEventListener('blur', () => {
    if (news.holder !== target) return;
    news.holder = null;
    if (own === null) target.removeAttribute(attribute);
    else target.setAttribute(attribute, own);
  }, { once: true });
  return true;
}

function describedText(target) {
  return (target.getAttribute('aria-describedby') || '').split(' ')
    .map(id => document.getElementById(id)).filter(Boolean).map(element => element.textContent).join(' ');
}

// The keyboard given to a text field is told by Orca with WebKitGTK only now and then (told of
// the field's caret before its focus, it keeps quiet), so what the turn says goes through the web
// view's own announcements where it has them; the field's description says it again when read.
// Sent once the focus has been told: a reader behind on its events drops an announcement that
// waits among them when a focus arrives.
const ANNOUNCE_AFTER_FOCUS_MS = 250;

function announceWithField(target) {
  const handlers = typeof window !== 'undefined' && window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.announce || !target || target.tagName !== 'INPUT') return;
  const words = speech.alert.concat(speech.status).join(' ');
  if (words) setTimeout(() => handlers.announce.postMessage(words), ANNOUNCE_AFTER_FOCUS_MS);
}
