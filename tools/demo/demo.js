// The demo web app: every page command of the desktop shell behind a button, the
// shell object, alerts turned on and off with the device token, and the push-route
// events as they arrive. Runs in any browser too; it then says that the page API is
// missing.
"use strict";

const COMMANDS = [
  { name: "velmor_login_item_get" },
  { name: "velmor_login_item_set", control: "checkbox", label: "on", args: (c) => ({ on: c.checked }) },
  {
    name: "velmor_open_external",
    control: "text",
    value: "https://site.velmor.test/legal#terms",
    args: (c) => ({ url: c.value }),
  },
  { name: "velmor_take_auth_callback" },
  { name: "velmor_update_check" },
  { name: "velmor_update_install" },
  { name: "velmor_window_drag" },
  { name: "velmor_window_zoom" },
  { name: "notification_listener_ready" },
  { name: "push_disable" },
  { name: "push_enable" },
];

const results = new Map(); // command name -> its result element

function pageApi() {
  const ipc = window.__VELMOR_IPC__;
  return ipc && typeof ipc.invoke === "function" ? ipc : null;
}

function el(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  Object.assign(node, props);
  for (const child of children) node.append(child);
  return node;
}

function clock() {
  return new Date().toLocaleTimeString([], { hour12: false });
}

function show(name, ok, text, ms) {
  const box = results.get(name);
  if (!box) return;
  box.replaceChildren(
    el("span", { className: "pill " + (ok ? "ok" : "err"), textContent: ok ? "resolved" : "rejected" }),
    el("span", { className: "value" + (ok ? "" : " err"), textContent: text }),
    el("span", { className: "meta", textContent: (ms === null ? "" : ms + " ms · ") + clock() }),
  );
}

async function invoke(name, args) {
  const ipc = pageApi();
  if (!ipc) {
    show(name, false, "window.__VELMOR_IPC__ is missing: open this page in Velmor", null);
    return;
  }
  const started = performance.now();
  try {
    const value = await ipc.invoke(name, args);
    show(name, true, value === undefined ? "undefined" : JSON.stringify(value), Math.round(performance.now() - started));
  } catch (error) {
    show(name, false, errorText(error), Math.round(performance.now() - started));
  }
}

function buildCommands() {
  const list = document.getElementById("command-list");
  for (const command of COMMANDS) {
    const args = el("div", { className: "args" });
    let control = null;
    if (command.control === "checkbox") {
      control = el("input", { type: "checkbox", id: command.name + "-on" });
      args.append(el("label", { className: "check", htmlFor: control.id }, [control, command.label]));
    } else if (command.control === "text") {
      control = el("input", { type: "text", value: command.value, spellcheck: false, ariaLabel: "url" });
      args.append(control);
    }
    const button = el("button", { type: "button", textContent: "Invoke" });
    button.addEventListener("click", () => invoke(command.name, command.args ? command.args(control) : undefined));
    const result = el("div", { className: "result" }, [el("span", { textContent: "not called yet" })]);
    results.set(command.name, result);
    list.append(
      el("div", { className: "command", role: "listitem" }, [
        el("span", { className: "name mono", textContent: command.name }),
        args,
        el("div", { className: "action" }, [button]),
        result,
      ]),
    );
  }
}

function showShell() {
  document.getElementById("page-address").textContent = location.href;
  const shell = window.__VELMOR_SHELL__;
  const box = document.getElementById("shell-object");
  if (shell && typeof shell === "object") {
    box.textContent = JSON.stringify(shell, null, 2) + (Object.isFrozen(shell) ? "\n// frozen" : "\n// NOT frozen");
    if (shell.frame === "overlay") document.body.classList.add("frame-overlay");
  } else {
    box.textContent = "window.__VELMOR_SHELL__ is " + typeof shell;
  }
  const state = document.getElementById("page-api-state");
  state.replaceChildren(
    pageApi()
      ? el("span", { className: "pill ok", textContent: "window.__VELMOR_IPC__ present" })
      : el("span", { className: "pill err", textContent: "window.__VELMOR_IPC__ missing" }),
  );
}

// The title bar: a press starts moving the window, a double click zooms it. The second
// press of a double click does not start a move, so the zoom is not fought over.
function wireTitleBar() {
  const bar = document.getElementById("titlebar");
  bar.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || event.detail > 1) return;
    if (event.target.closest("button, input, a")) return;
    invoke("velmor_window_drag");
  });
  bar.addEventListener("dblclick", (event) => {
    if (event.target.closest("button, input, a")) return;
    invoke("velmor_window_zoom");
  });
}

// Listeners get { event, id, payload }; the payload is what the shell sent.
function addEvent(message) {
  const payload = message && typeof message === "object" && "payload" in message ? message.payload : message;
  const list = document.getElementById("events");
  const text = typeof payload === "string" ? payload : JSON.stringify(payload, null, 2);
  list.prepend(el("li", {}, [el("time", { textContent: clock() }), el("pre", { textContent: text })]));
  document.getElementById("events-empty").hidden = true;
}

function errorText(error) {
  return typeof error === "string" ? error : error && error.message ? error.message : String(error);
}

// Listens for push-route, then tells the shell so: the route of an alert opened before
// the page was listening comes back as the answer, later ones as events.
async function listenForRoutes() {
  const state = document.getElementById("listen-state");
  const ipc = window.__VELMOR_IPC__;
  if (!ipc || typeof ipc.listen !== "function") {
    state.textContent = "no page API";
    state.className = "pill err";
    return;
  }
  try {
    await ipc.listen("push-route", addEvent);
    state.textContent = "listening";
    state.className = "pill ok";
  } catch (error) {
    state.textContent = "listen failed: " + errorText(error);
    state.className = "pill err";
    return;
  }
  const pending = document.getElementById("alerts-pending");
  try {
    const route = await ipc.invoke("notification_listener_ready");
    pending.textContent = route === null ? "none" : JSON.stringify(route);
    if (route !== null) addEvent({ payload: route });
  } catch (error) {
    pending.textContent = errorText(error);
  }
}

// The page functions the desktop shell's menu calls: "Check for Updates..." calls
// __velmorCheckUpdates(true), a switch of "Open at Login" calls __velmorLoginItem(on).
// "Settings" moves the page to #settings, shown beside them.
function nativeCall(name, args) {
  const list = document.getElementById("native-calls");
  const text = "window." + name + "(" + args.map((a) => JSON.stringify(a)).join(", ") + ")";
  list.prepend(el("li", {}, [el("time", { textContent: clock() }), el("pre", { textContent: text })]));
  document.getElementById("native-calls-empty").hidden = true;
}

function showHash() {
  const pill = document.getElementById("page-hash");
  pill.textContent = location.hash || "no fragment";
  pill.className = "pill" + (location.hash === "#settings" ? " ok" : "");
}

window.__velmorCheckUpdates = (...args) => nativeCall("__velmorCheckUpdates", args);
window.__velmorLoginItem = (...args) => {
  nativeCall("__velmorLoginItem", args);
  const box = document.getElementById("velmor_login_item_set-on");
  if (box && typeof args[0] === "boolean") box.checked = args[0];
};
addEventListener("hashchange", showHash);


// Turning alerts on asks for permission and hands over the device token.
async function switchAlerts(on) {
  const state = document.getElementById("alerts-state");
  const token = document.getElementById("alerts-token");
  const ipc = pageApi();
  if (!ipc) {
    state.textContent = "no page API";
    state.className = "pill err";
    return;
  }
  state.textContent = on ? "turning on..." : "turning off...";
  state.className = "pill";
  try {
    const value = await ipc.invoke(on ? "push_enable" : "push_disable");
    const granted = on && value && value.granted === true;
    state.textContent = on ? (granted ? "on" : "not allowed") : "off";
    state.className = "pill" + (on && !granted ? " err" : " ok");
    token.textContent = granted ? value.token : "none";
  } catch (error) {
    state.textContent = errorText(error);
    state.className = "pill err";
    token.textContent = "none";
  }
}

document.getElementById("alerts-on").addEventListener("click", () => switchAlerts(true));
document.getElementById("alerts-off").addEventListener("click", () => switchAlerts(false));
document.getElementById("clear-events").addEventListener("click", () => {
  document.getElementById("events").replaceChildren();
  document.getElementById("events-empty").hidden = false;
});

// The silent update check after launch hands a newer version to this function.
window.__velmorUpdateFound = (version) => addEvent({ payload: { "__velmorUpdateFound": version } });

buildCommands();
showShell();
showHash();
wireTitleBar();
listenForRoutes();
