// Page side of the Vellorand shell's IPC, loaded before the application bundle. Inside WebView2
// (window.chrome.webview present) calls, emits and events travel as web messages, and the host knows
// the calling window by its web view; elsewhere they go over the loopback bridge of a window the shell
// opened as /?window=<label>#token=<token>.
(function () {
  'use strict';
  if (window.__VELLORAND_BRIDGE__) return;

  function makeListeners() {
    var listeners = new Map();
    return {
      dispatch: function (data) {
        if (!data || typeof data.event !== 'string') return;
        var set = listeners.get(data.event);
        if (!set) return;
        Array.from(set).forEach(function (handler) {
          try {
            handler(data.payload);
          } catch (error) {
            console.error('Vellorand bridge: listener for ' + data.event + ' failed', error);
          }
        });
      },
      listen: function (event, handler) {
        var set = listeners.get(event);
        if (!set) {
          set = new Set();
          listeners.set(event, set);
        }
        // Wrap so that the same handler listening twice gets two independent subscriptions.
        var entry = function (payload) {
          handler(payload);
        };
        set.add(entry);
        return function unlisten() {
          set.delete(entry);
        };
      },
    };
  }

  // A call the program has not taken is given up once the page has heard nothing at all from the program
  // for this long, as the loopback bridge closes a connection whose request it has not read whole by then
  // (its request deadline). The program tells a call it took as soon as it receives it; one it took may
  // run as long as its command does, and its answer always comes.
  var CALL_TAKEN_MS = 5000;

  var webview = window.chrome && window.chrome.webview;
  if (webview) {
    var webLabel = new URLSearchParams(window.location.search).get('window') || 'main';
    var webListeners = makeListeners();
    var pending = new Map();
    var nextId = 1;
    // The deadline of a call not taken yet, from now.
    var arm = function (id, call) {
      clearTimeout(call.timer);
      call.timer = setTimeout(function () {
        pending.delete(id);
        call.reject('the program did not take the call ' + call.cmd + ' within ' + CALL_TAKEN_MS / 1000 + ' s');
      }, CALL_TAKEN_MS);
    };
    webview.addEventListener('message', function (message) {
      // The program is there: the calls it has not taken yet may still be on their way to it.
      pending.forEach(function (waiting, id) {
        if (!waiting.taken) arm(id, waiting);
      });
      var data = message.data;
      if (!data || typeof data !== 'object') return;
      if (data.type === 'reply') {
        var call = pending.get(data.id);
        if (!call) return;
        pending.delete(data.id);
        clearTimeout(call.timer);
        if (Object.prototype.hasOwnProperty.call(data, 'err')) call.reject(data.err);
        else call.resolve(Object.prototype.hasOwnProperty.call(data, 'ok') ? data.ok : null);
      } else if (data.type === 'taken') {
        var taken = pending.get(data.id);
        if (taken) {
          taken.taken = true;
          clearTimeout(taken.timer);
        }
      } else if (data.type === 'event') {
        webListeners.dispatch(data);
      }
    });
    // Files dropped anywhere on the page go to the host, which reads their paths and answers with a
    // drag_drop event; the page's own handlers still see the drop.
    window.addEventListener('dragover', function (event) {
      if (event.dataTransfer && Array.from(event.dataTransfer.types || []).indexOf('Files') >= 0) {
        event.preventDefault();
      }
    });
    window.addEventListener('drop', function (event) {
      var files = event.dataTransfer && event.dataTransfer.files;
      if (!files || files.length === 0) return;
      // Runtimes older than the additional objects cannot hand files over: the drop does nothing there.
      if (typeof webview.postMessageWithAdditionalObjects !== 'function') return;
      event.preventDefault();
      webview.postMessageWithAdditionalObjects({ type: 'drop' }, files);
    });
    window.__VELLORAND_BRIDGE__ = Object.freeze({
      label: webLabel,
      invoke: function (cmd, args) {
        var id = nextId++;
        return new Promise(function (resolve, reject) {
          var call = { cmd: cmd, resolve: resolve, reject: reject, timer: undefined, taken: false };
          pending.set(id, call);
          arm(id, call);
          try {
            webview.postMessage({ type: 'invoke', id: id, command: cmd, args: args || {} });
          } catch (error) {
            clearTimeout(call.timer);
            pending.delete(id);
            reject(String(error));
          }
        });
      },
      listen: webListeners.listen,
      emit: function (event, payload) {
        webview.postMessage({ type: 'emit', event: event, payload: payload === undefined ? null : payload });
        return Promise.resolve(null);
      },
    });
    return;
  }

  var TOKEN_KEY = '__vellorand_ipc_token';
  var params = new URLSearchParams(window.location.search);
  var hash = new URLSearchParams(window.location.hash.replace(/^#/, ''));
  var label = params.get('window') || 'main';
  var token = hash.get('token');
  try {
    if (token) {
      // Keep the token for reloads of this window, and off the visible address.
      window.sessionStorage.setItem(TOKEN_KEY, token);
      hash.delete('token');
      var rest = hash.toString();
      window.history.replaceState(
        window.history.state,
        '',
        window.location.pathname + window.location.search + (rest ? '#' + rest : ''),
      );
    } else {
      token = window.sessionStorage.getItem(TOKEN_KEY);
    }
  } catch {
    /* storage may be unavailable; the token from the address still works for this load */
  }
  // A page opened without a token is not one of the shell's windows (a plain browser on the
  // dev server, for instance): leave the bridge undefined so the app runs in browser mode.
  if (!token) return;

  function post(path, body) {
    return fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Vellorand-Token': token },
      body: JSON.stringify(body),
      credentials: 'same-origin',
      cache: 'no-store',
    }).then(function (response) {
      return response.text().then(function (text) {
        if (response.status !== 200) throw text;
        var reply;
        try {
          reply = text ? JSON.parse(text) : {};
        } catch {
          throw 'malformed IPC reply: ' + text;
        }
        if (reply && Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
        return reply && Object.prototype.hasOwnProperty.call(reply, 'ok') ? reply.ok : null;
      });
    });
  }

  var listeners = makeListeners();
  var source = null;

  function dispatch(message) {
    var data;
    try {
      data = JSON.parse(message.data);
    } catch {
      console.warn('Vellorand bridge: ignoring malformed event', message.data);
      return;
    }
    listeners.dispatch(data);
  }

  function ensureSource() {
    if (source) return;
    source = new EventSource('/ipc/events?window=' + encodeURIComponent(label) + '&token=' + encodeURIComponent(token));
    source.onmessage = dispatch;
  }

  window.__VELLORAND_BRIDGE__ = Object.freeze({
    label: label,
    invoke: function (cmd, args) {
      return post('/ipc/invoke', { cmd: cmd, args: args || {}, window: label });
    },
    listen: function (event, handler) {
      ensureSource();
      return listeners.listen(event, handler);
    },
    emit: function (event, payload) {
      return post('/ipc/emit', { event: event, payload: payload === undefined ? null : payload });
    },
  });
})();
