// The page's only road to the native side: each function sends one "__juce__invoke" and settles
// its promise when the matching "__juce__complete" arrives; `listen` passes on its events.
(function () {
  'use strict';
  var juce = window.__JUCE__;
  if (!juce || !juce.backend) return;

  var backend = juce.backend;
  var nextId = 0;
  var waiting = {};

  backend.addEventListener('__juce__complete', function (payload) {
    var id = payload && payload.promiseId;
    if (!Object.prototype.hasOwnProperty.call(waiting, id)) return;
    var settle = waiting[id];
    delete waiting[id];
    settle(payload.result);
  });

  function member(name) {
    return function () {
      var id = nextId++;
      var params = Array.prototype.slice.call(arguments);
      return new Promise(function (resolve) {
        waiting[id] = resolve;
        backend.emitEvent('__juce__invoke', { name: name, params: params, resultId: id });
      });
    };
  }

  var names = ['config', 'getToken', 'setToken', 'installed', 'install', 'openUrl', 'openManual',
               'setLanguage', 'cancelInstall', 'rememberEmail', 'notify'];
  var native = {};
  names.forEach(function (name) { native[name] = member(name); });
  // Progress of the native side's long work ("installProgress", "manualProgress") and the
  // window's activity ("windowActive"): events the backend sends on its own, with no call behind them.
  native.listen = function (event, fn) {
    backend.addEventListener(event, fn);
  };
  window.brevatonNative = native;

  // The screens are drawn for 1280 x 762; a smaller window scales them down, never up.
  function fit() {
    var k = Math.min(window.innerWidth / 1280, window.innerHeight / 762);
    if (k < 0.995) document.documentElement.style.zoom = String(k);
    else document.documentElement.style.removeProperty('zoom');
  }
  document.addEventListener('DOMContentLoaded', fit);
  window.addEventListener('resize', fit);
})();
