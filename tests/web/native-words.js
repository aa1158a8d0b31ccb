// The words the native side shares with the page, read from its sources: the functions it
// registers, the events it sends, the steps it reports, its error codes, its products, the size
// it makes its window when the screen has room and the smallest it lets it be. The page's tests and stand-ins take them from here.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const app = path.join(__dirname, '..', '..', 'manager', 'app');

function sources() {
  const found = [];
  const walk = dir => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (/\.(cpp|h|mm)$/.test(entry.name)) found.push(fs.readFileSync(full, 'utf8'));
    }
  };
  walk(app);
  return found.join('\n');
}

const all = (text, pattern) => Array.from(text.matchAll(pattern), match => match.slice(1));

function nativeVocabulary() {
  const text = sources();
  const namespace = name => (new RegExp(`namespace ${name}\\s*\\{([^}]*)\\}`).exec(text) || ['', ''])[1];
  const strings = block => all(block, /inline constexpr auto \w+ = "([^"]+)";/g).map(([value]) => value);
  const side = name => Number((new RegExp(`constexpr int ${name} = (\\d+);`).exec(text) || [])[1]);
  return {
    // Each entry of the table handed to withNativeFunction: { "name", [captures] (...) { ... } }.
    functions: Array.from(new Set(all(text, /^\s*\{ "(\w+)", \[[\w, ]*\] \(/gm).map(([name]) => name))),
    events: Array.from(new Set(all(text, /(?:\bpost|emitEventIfBrowserIsVisible) \("(\w+)"/g).map(([name]) => name))),
    phases: strings(namespace('phases')),
    errors: strings(namespace('manager::errors')),
    products: all(text, /\{ "([a-z]+-[a-z]+)",\s+"[a-z]+",\s+"([^"]+)" \}/g),
    pageSize: [side('pageWidth'), side('pageHeight')],
    smallestWindow: [side('smallestWidth'), side('smallestHeight')]
  };
}

module.exports = { nativeVocabulary };
