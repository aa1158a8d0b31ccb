// Stands in for the native side when the page is opened in a plain browser during development.
(function () {
  'use strict';
  if (window.brevatonNative) return;

  function read(key, fallback) {
    try {
      var text = window.localStorage.getItem(key);
      return text === null ? fallback : JSON.parse(text);
    } catch (e) {
      return fallback;
    }
  }

  function write(key, value) {
    try {
      window.localStorage.setItem(key, JSON.stringify(value));
    } catch (e) { /* storage is optional here */ }
  }

  function installedRecord() {
    var record = read('dev.installed', {});
    return record && typeof record === 'object' && !Array.isArray(record) ? record : {};
  }

  var query = new URLSearchParams(window.location.search);
  var api = query.get('api');
  var showcase = query.get('showcase');
  var lang = query.get('lang');
  var installError = query.get('installError');
  var token = null;

  window.brevatonNative = {
    config: function () {
      return Promise.resolve({
        api: api || 'http://127.0.0.1:8787',
        version: '1.0',
        showcase: showcase || null,
        lang: read('dev.lang', null) || lang || null
      });
    },
    setLanguage: function (id) {
      write('dev.lang', id);
      return Promise.resolve(null);
    },
    getToken: function () {
      return Promise.resolve(token);
    },
    setToken: function (value) {
      token = value === undefined ? null : value;
      return Promise.resolve(null);
    },
    installed: function () {
      return Promise.resolve(installedRecord());
    },
    install: function (list) {
      return new Promise(function (resolve) {
        setTimeout(function () {
          if (installError !== null) {
            resolve({ ok: false, error: installError });
            return;
          }
          var record = installedRecord();
          (Array.isArray(list) ? list : []).forEach(function (item) {
            if (item && item.plugin) record[item.plugin] = item.version;
          });
          write('dev.installed', record);
          resolve({ ok: true });
        }, 250);
      });
    },
    openUrl: function (address) {
      write('dev.opened', address);
      return Promise.resolve(null);
    },
    openManual: function (line) {
      write('dev.opened', 'manual:' + line);
      return Promise.resolve({ ok: true });
    }
  };
})();
