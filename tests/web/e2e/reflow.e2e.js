// The page in real WebKit at the narrowest it is laid out for, 320 x 190 CSS pixels (a 1280 x 762
// window at 400 %), shown in a frame of that size: one column that scrolls downwards only, the
// side bar as a bar over the screen, every control reachable and shown whole with the keyboard;
// and at 1280 x 762 and 320 CSS pixels, no text cut under the WCAG text-spacing override.
// Usage: node --test reflow.e2e.js, with DEVSERVER (the server's binary) and SCREENSHOTS (a folder).
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { describe, it, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { KEY } = require('./webdriver.js');
const { startWorld, stopWorld, pageSteps } = require('./world.js');
const { DEMO } = require('../../harness/devserver.js');

const shots = process.env.SCREENSHOTS || path.join(__dirname, '..', '..', '..', 'build', 'screenshots', 'page');
const NARROW = { width: 320, height: 190 };
const OLD = { 'brevaton-master': '0.1.0', 'tarvo-verb': '0.1.0' };

const world = {};
const steps = pageSteps(world);
let session;

before(async () => {
  assert.ok(process.env.DEVSERVER, 'DEVSERVER names the development account server');
  ({ session } = await startWorld(world));
  await session.setWindow(1280 + world.chrome.width, 762 + world.chrome.height);
  await session.until('return innerWidth === 1280 && innerHeight === 762', 'the layout size');
});

after(() => stopWorld(world));

beforeEach(() => world.server.control('reset', {}));

// The page in the frame, with the script context inside it.
async function openNarrow(params, installed) {
  const { page, server } = world;
  await session.send('POST', '/frame', { id: null });
  await session.go(page.origin + '/reset.html');
  if (installed) await session.run('localStorage.setItem("dev.installed", arguments[0])', JSON.stringify(installed));
  const query = new URLSearchParams({ api: server.origin, ...params, ...NARROW });
  await session.go(`${page.origin}/frame.html?${query}`);
  await session.send('POST', '/frame', { id: 0 });
  await session.until('const r = document.getElementById("app"); return r && r.children.length > 0', 'first render');
  await session.until('return document.fonts.status === "loaded"', 'the typeface');
  assert.deepEqual(await session.run('return [innerWidth, innerHeight]'), [NARROW.width, NARROW.height]);
}

// Signed in by the form's own submit: a click could land on a field the typing scrolled.
async function signIn() {
  await session.run(`document.getElementById('email').value = arguments[0];
    document.getElementById('password').value = arguments[1];
    document.querySelector('form[data-form="login"]').requestSubmit();`, DEMO.email, DEMO.password);
  await steps.waitFor('.plugin-row', 'the plug-in rows');
  await session.settle();
}

async function openTab(id) {
  await session.run('window.accountBefore = state.account; document.querySelector(`.nav button[data-id="${arguments[0]}"]`).click()', id);
  await session.until('return state.account !== window.accountBefore', `the data load of the tab ${id}`);
  await session.settle();
}

// The frame's picture, drawn taller so that more than the first lines show, with frames kept
// coming from inside it.
async function narrowShot(name) {
  await session.send('POST', '/frame', { id: null });
  await session.run('document.getElementById("page").style.height = "700px"');
  await session.send('POST', '/frame', { id: 0 });
  await session.until('return innerHeight === 700', 'the taller frame');
  await session.run('document.scrollingElement.scrollTop = 0; document.activeElement && document.activeElement.blur()');
  await session.startFrames();
  await session.send('POST', '/frame', { id: null });
  const frame = Object.values(await session.send('POST', '/element', { using: 'css selector', value: '#page' }))[0];
  const picture = await session.send('GET', `/element/${frame}/screenshot`);
  fs.mkdirSync(shots, { recursive: true });
  fs.writeFileSync(path.join(shots, name + '.png'), Buffer.from(picture, 'base64'));
  await session.send('POST', '/frame', { id: 0 });
  await session.stopFrames();
  await session.send('POST', '/frame', { id: null });
  await session.run('document.getElementById("page").style.height = arguments[0] + "px"', NARROW.height);
  await session.send('POST', '/frame', { id: 0 });
  await session.until('return innerHeight === arguments[0]', 'the frame back to its size', NARROW.height);
}

// What does not fit across: the document wider than the view, a box whose content is wider than
// itself and that lets it be scrolled, or anything drawn past either side of the view.
const SIDEWAYS = `const found = [];
  const root = document.scrollingElement;
  if (root.scrollWidth > innerWidth) found.push('document ' + root.scrollWidth);
  for (const e of document.querySelectorAll('#app *')) {
    const s = getComputedStyle(e);
    if ((s.overflowX === 'auto' || s.overflowX === 'scroll') && e.scrollWidth > e.clientWidth + 1)
      found.push(e.tagName + '.' + e.className + ' ' + e.scrollWidth + ' > ' + e.clientWidth);
    const r = e.getBoundingClientRect();
    if (r.width > 0 && !e.closest('.visually-hidden') && (r.left < -0.5 || r.right > innerWidth + 0.5))
      found.push(e.tagName + '.' + e.className + ' from ' + Math.round(r.left) + ' to ' + Math.round(r.right));
  }
  return found;`;

// The focused control and, for a row's, the row's name: any part outside the view, or under a
// box drawn over it.
const UNSEEN = `const e = document.activeElement;
  if (!e || e === document.body) return 'nothing focused';
  const label = e.getAttribute('aria-label') || e.textContent.trim() || e.id;
  const row = e.closest('.plugin-row');
  const parts = [e, row && row.querySelector('.row-name b')].filter(Boolean);
  const out = [];
  for (const part of parts) {
    const r = part.getBoundingClientRect();
    if (r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5)
      out.push(part.tagName + ' at ' + [r.left, r.top, r.right, r.bottom].map(Math.round).join(','));
    const covering = document.elementFromPoint(Math.min(innerWidth - 1, r.left + r.width / 2), Math.min(innerHeight - 1, r.top + r.height / 2));
    if (covering && !part.contains(covering) && !covering.contains(part)) out.push(part.tagName + ' under ' + covering.className);
  }
  return out.length ? label + ': ' + out.join('; ') : null;`;

// Tab from the start of the page round to its first stop again; every stop is seen whole.
async function tabRound() {
  await session.run('document.activeElement && document.activeElement.blur()');
  const seen = [];
  const unseen = [];
  for (let i = 0; i < 80; i++) {
    await session.keys(KEY.tab);
    await session.settle();
    const label = await session.run('const e = document.activeElement; return e ? (e.getAttribute("aria-label") || e.textContent.trim() || e.id) : null');
    if (seen.length > 0 && label === seen[0]) return { seen, unseen };
    seen.push(label);
    const problem = await session.run(UNSEEN);
    if (problem) unseen.push(problem);
  }
  throw new Error('Tab never came round: ' + seen.join(' | '));
}

// The main screens, each reached as a person would; `narrow` tells the frame from the window.
function screens(lang, narrow) {
  const open = narrow ? openNarrow : async (params, installed) => {
    await session.send('POST', '/frame', { id: null });
    await steps.open(params, 'index.html', installed);
  };
  return [
    ['sign-in', async () => open({ lang, showcase: 'tarvo-verb' })],
    ['plug-ins', async () => {
      await open({ lang }, OLD);
      await signIn();
    }],
    ['what an update changes', async () => {
      await session.run('document.querySelector(\'[data-plugin="brevaton-master"] [data-action="toggle-notes"]\').click()');
      await steps.waitFor('[data-plugin="brevaton-master"] .release-notes');
      await session.settle();
    }],
    ['a failed install', async () => {
      await open({ lang, installError: 'permission_refused' }, OLD);
      await signIn();
      await session.run('document.querySelector(\'[data-plugin="tarvo-verb"] [data-action="install"]\').click()');
      await steps.waitFor('.notice.failure');
      await session.settle();
    }],
    ['account', async () => {
      await openTab('account');
      await session.run('document.querySelector(\'[data-action="change-password"]\').click()');
      await steps.waitFor('#current-password');
    }],
    ['settings', async () => openTab('settings')]
  ];
}

describe('reflow at 320 CSS pixels', () => {
  for (const lang of ['pt', 'en']) {
    it(`${lang}: one column scrolled downwards only, the side bar over the screen, every control seen whole when focused`, async () => {
      const found = [];
      for (const [name, reach] of screens(lang, true)) {
        await reach();
        const sideways = await session.run(SIDEWAYS);
        if (sideways.length) found.push(`${name}: sideways ${sideways.join(', ')}`);
        if (name !== 'sign-in') {
          const bar = await session.run(`const b = document.querySelector('.sidebar').getBoundingClientRect();
            const c = document.querySelector('.content').getBoundingClientRect();
            return [b.left, b.width, c.top >= b.bottom];`);
          assert.deepEqual(bar, [0, NARROW.width, true], `${name}: the side bar is a bar over the screen`);
        }
        const { seen, unseen } = await tabRound();
        assert.ok(seen.length >= 3, `${name}: ${seen}`);
        for (const problem of unseen) found.push(`${name}: ${problem}`);
        await narrowShot(`${lang}-320-${name.replace(/ /g, '-')}`);
      }
      assert.deepEqual(found, []);
    });
  }
});

async function resizeFrame(width, height) {
  await session.send('POST', '/frame', { id: null });
  await session.run('const f = document.getElementById("page"); f.style.width = arguments[0] + "px"; f.style.height = arguments[1] + "px"',
    width, height);
  await session.send('POST', '/frame', { id: 0 });
  await session.until('return innerWidth === arguments[0] && innerHeight === arguments[1]', `the frame at ${width} x ${height}`, width, height);
  await session.settle();
}

describe('the widths between', () => {
  it('scroll nothing sideways as the rows wrap, stack and the side bar folds, the banner over the list or in it', async () => {
    await openNarrow({ lang: 'pt', installError: 'permission_refused' }, OLD);
    await signIn();
    await session.run('document.querySelector(\'[data-plugin="tarvo-verb"] [data-action="install"]\').click()');
    await steps.waitFor('.notice.failure');
    const found = [];
    for (const width of [1279, 1180, 1100, 961, 960, 900, 761, 760, 600, 481, 480, 400, 320]) {
      for (const height of [762, 420, 400]) {
        await resizeFrame(width, height);
        const sideways = await session.run(SIDEWAYS);
        if (sideways.length) found.push(`${width} x ${height}: ${sideways.join(', ')}`);
      }
    }
    assert.deepEqual(found, []);
    await resizeFrame(NARROW.width, NARROW.height);
  });
});

// The override of WCAG's text-spacing criterion, as a person's own style sheet applies it.
const TEXT_SPACING = `const style = document.createElement('style');
  style.id = 'text-spacing';
  style.textContent = '* { line-height: 1.5 !important; letter-spacing: 0.12em !important; word-spacing: 0.16em !important; }' +
    ' p { margin-bottom: 2em !important; }';
  document.head.appendChild(style);`;

// Elements whose text does not fit their box and is cut there: every box that clips (its overflow
// not visible) and is not a scroller, whose content is larger than itself. Text cut short with an
// ellipsis that carries its whole text (its title, read on hover and on focus) is meant so.
const CUT = `const found = [];
  for (const e of document.querySelectorAll('#app *')) {
    const s = getComputedStyle(e);
    if (s.display === 'none' || s.display === 'inline' || e.closest('.visually-hidden')) continue;
    const clips = [s.overflowX, s.overflowY].some(v => v === 'hidden' || v === 'clip');
    const scrolls = [s.overflowX, s.overflowY].some(v => v === 'auto' || v === 'scroll');
    if (!clips || scrolls) continue;
    if (e.classList.contains('clipped') && e.title === e.textContent) continue;
    if (e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1)
      found.push(e.tagName + '.' + e.className + ' "' + e.textContent.trim().slice(0, 30) + '" ' +
        e.scrollWidth + 'x' + e.scrollHeight + ' > ' + e.clientWidth + 'x' + e.clientHeight);
  }
  return found;`;

describe('text spacing', () => {
  it('cuts no text on the main screens, in the window and at 320 CSS pixels, in both languages', async () => {
    const found = [];
    for (const narrow of [false, true]) {
      for (const lang of ['pt', 'en']) {
        for (const [name, reach] of screens(lang, narrow)) {
          await reach();
          await session.run(TEXT_SPACING);
          await session.settle();
          // Cut text is looked for again after the override, as after any change of the layout.
          await session.run('markCutText(document.getElementById("app"))');
          for (const cut of await session.run(CUT)) found.push(`${narrow ? '320' : '1280'} ${lang} ${name}: ${cut}`);
          if (narrow) {
            const sideways = await session.run(SIDEWAYS);
            if (sideways.length) found.push(`320 ${lang} ${name}: sideways ${sideways.join(', ')}`);
          }
        }
      }
    }
    assert.deepEqual(found, []);
  });
});
