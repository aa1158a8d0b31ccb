// The page's only road to the native side: each member sends one "__juce__invoke" and settles
// its promise when the matching "__juce__complete" arrives.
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
               'setLanguage'];
  var native = {};
  names.forEach(function (name) { native[name] = member(name); });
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
