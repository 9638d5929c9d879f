// The demo's sign-in and billing card: the two sign-in starts the page may open in the
// system browser, the callbacks that come back through velmor://auth/callback, the
// checkout that leaves for the browser and the billing return that brings the window
// back on "#settings/plan-credits". The hosts are the development ones: this page is
// served as app.<domain>.
"use strict";

(function () {
  const domain = location.hostname.replace(/^app\./, "");
  const POLL_MS = 1000, POLL_FOR_MS = 120000;
  let pollUntil = 0;

  const $ = (id) => document.getElementById(id);
  const now = () => new Date().toLocaleTimeString([], { hour12: false });
  const text = (e) => (typeof e === "string" ? e : e && e.message ? e.message : String(e));

  function ipc() {
    const api = window.__VELMOR_IPC__;
    return api && typeof api.invoke === "function" ? api : null;
  }

  async function call(name, args) {
    if (!ipc()) return { ok: false, text: "window.__VELMOR_IPC__ is missing: open this page in Velmor" };
    try {
      return { ok: true, value: await ipc().invoke(name, args) };
    } catch (e) {
      return { ok: false, text: text(e) };
    }
  }

  // 32 random bytes in unpadded base64url: the hand-off token.
  function handoffToken() {
    const bytes = crypto.getRandomValues(new Uint8Array(32));
    return btoa(String.fromCharCode(...bytes)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  }

  async function openExternal(url, resultId) {
    const r = await call("velmor_open_external", { url });
    $(resultId).textContent = r.ok ? "opened " + url.slice(0, 80) + (url.length > 80 ? "..." : "") : r.text;
    if (r.ok) pollUntil = Date.now() + POLL_FOR_MS;  // a callback may come back
  }

  async function takeCallback() {
    const r = await call("velmor_take_auth_callback");
    if (!r.ok) {
      $("callback-state").textContent = r.text;
      return false;
    }
    $("callback-state").textContent = r.value === null ? "none pending (" + now() + ")" : "";
    if (r.value === null) return false;
    const item = document.createElement("li");
    item.append(Object.assign(document.createElement("time"), { textContent: now() }),
                Object.assign(document.createElement("pre"), { textContent: r.value }));
    $("callbacks").prepend(item);
    $("callbacks-empty").hidden = true;
    return true;
  }

  // The page is not told when a callback arrives: it asks, for a while after a sign-in
  // started, until it has one.
  async function poll() {
    if (Date.now() < pollUntil && (await takeCallback())) pollUntil = 0;
    setTimeout(poll, POLL_MS);
  }

  async function copy(command, stateId) {
    try {
      await navigator.clipboard.writeText(command);
      $(stateId).textContent = "copied: " + command;
    } catch (e) {
      $(stateId).textContent = "run: " + command;
    }
  }

  function showPlanCredits() {
    const here = location.hash === "#settings/plan-credits";
    const entry = performance.getEntriesByType("navigation")[0];
    const pill = $("plan-credits");
    pill.textContent = here ? "on plan credits since " + now() + (entry && entry.type === "reload" ? " (reloaded)" : "")
                            : "not on plan credits";
    pill.className = "pill" + (here ? " ok" : "");
  }

  $("open-handoff").addEventListener("click", () =>
    openExternal("https://" + location.hostname + "/?desktop-handoff=" + handoffToken(), "handoff-result"));
  $("open-provider").addEventListener("click", () =>
    openExternal("https://auth." + domain + "/auth/v1/authorize?provider=google&redirect_to=" +
                 encodeURIComponent("velmor://auth/callback"), "provider-result"));
  $("take-callback").addEventListener("click", takeCallback);
  $("copy-callback").addEventListener("click", () =>
    copy("xdg-open 'velmor://auth/callback?code=demo-" + Date.now() + "'", "callback-state"));
  // A payment page: the window hands it to the system browser and stays where it is.
  $("open-checkout").addEventListener("click", () => {
    $("checkout-result").textContent = "sent to the browser at " + now();
    location.href = "https://checkout.pay." + domain + "/c/pay/demo";
  });
  $("copy-billing-return").addEventListener("click", () => copy("xdg-open velmor://billing/return", "billing-state"));
  addEventListener("hashchange", showPlanCredits);

  showPlanCredits();
  poll();
})();
