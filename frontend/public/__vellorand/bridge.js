// Page side of the Vellorand shell's loopback IPC. Loaded before the application bundle by
// every window the shell opens as /?window=<label>#token=<token>.
(function () {
  'use strict';
  if (window.__VELLORAND_BRIDGE__) return;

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

  var listeners = new Map();
  var source = null;

  function dispatch(message) {
    var data;
    try {
      data = JSON.parse(message.data);
    } catch {
      console.warn('Vellorand bridge: ignoring malformed event', message.data);
      return;
    }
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
    emit: function (event, payload) {
      return post('/ipc/emit', { event: event, payload: payload === undefined ? null : payload });
    },
  });
})();
