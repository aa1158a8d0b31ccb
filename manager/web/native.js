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

  // One member for each function the native side registered, which it names in the page's
  // initialisation data.
  var data = juce.initialisationData || {};
  var names = Array.isArray(data.__juce__functions) ? data.__juce__functions : [];
  var native = {};
  names.forEach(function (name) { native[name] = member(name); });

  // The person's own zoom comes back with the configuration at every start (the web view has it
  // already), so that the keys step from it. The first answer is the one the native side wrote
  // into the page before its scripts ran; any later one is asked for.
  var askConfig = native.config;
  var opening = Array.isArray(data.config) ? data.config[0] : undefined;
  if (askConfig) native.config = function () {
    var reply = opening !== undefined ? Promise.resolve(opening) : askConfig.apply(null, arguments);
    opening = undefined;
    return reply.then(function (answer) {
      var stored = answer && typeof answer.zoom === 'number' ? answer.zoom : NaN;
      if (LEVELS.indexOf(stored) >= 0) level = stored;
      return answer;
    });
  };
  // Progress of the native side's long work ("installProgress", "manualProgress") and the
  // window's activity ("windowActive"): events the backend sends on its own, with no call behind them.
  native.listen = function (event, fn) {
    backend.addEventListener(event, fn);
  };
  window.brevatonNative = native;

  // The person's own zoom, Control with +, - or 0, up to 400 %: the web view's own, as a browser's,
  // so the page is laid out for the window's width over the zoom and reflows. The native side
  // applies it and keeps it.
  var LEVELS = [0.5, 0.67, 0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2, 2.5, 3, 4];
  var level = 1;

  var ZOOM_KEYS = { '+': 1, '=': 1, '-': -1, '_': -1, '0': 0 };

  function onZoomKey(event) {
    if (!event.ctrlKey || event.altKey || event.metaKey) return;
    if (!Object.prototype.hasOwnProperty.call(ZOOM_KEYS, event.key)) return;
    event.preventDefault();
    var step = ZOOM_KEYS[event.key];
    var at = LEVELS.indexOf(level);
    var next = step === 0 ? 1 : LEVELS[Math.min(LEVELS.length - 1, Math.max(0, at + step))];
    if (next === level) return;
    level = next;
    if (native.setZoom) native.setZoom(level);
  }

  document.addEventListener('keydown', onZoomKey);
})();
