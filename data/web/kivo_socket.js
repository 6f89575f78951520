// The page's side of kivo's WebSocket (docs/web.md): connects to /ws of the server that served
// the page, reconnects after a reload of the script or a lost network, and hands the messages to
// the page's callbacks.
export function connect(handlers) {
  let ws = null;
  let retry = 500;

  function send(object) {
    if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(object));
  }

  function open() {
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    ws = new WebSocket(`${scheme}//${location.host}/ws`);
    ws.addEventListener("open", () => {
      retry = 500;
      handlers.onStatus?.("connected", true);
    });
    ws.addEventListener("message", (event) => {
      let m;
      try {
        m = JSON.parse(event.data);
      } catch {
        return;
      }
      if (m.type === "hello") handlers.onHello?.(m);
      else if (m.type === "snapshot") handlers.onSnapshot?.(m.vars);
      else if (m.type === "changes") handlers.onChanges?.(m.values);
      else if (m.type === "error") handlers.onError?.(m.text);
      else handlers.onMessage?.(m);
    });
    ws.addEventListener("close", () => {
      handlers.onStatus?.("disconnected, retrying…", false);
      setTimeout(open, retry);
      retry = Math.min(retry * 2, 5000);
    });
  }

  open();
  return {
    subscribeAll: () => send({ type: "subscribe", vars: "all" }),
    subscribe: (vars) => send({ type: "subscribe", vars }),
    set: (variable, value) => send({ type: "set", var: variable, value }),
    send,
  };
}
