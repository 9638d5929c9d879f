// Shared by the end-to-end pages. Results go to the dev server's /__report on the web
// app's origin, one JSON line each: {"check", "ok", "detail", "page"}, or "skip": true
// for a check this build cannot make. The runner answers through the same file: it
// appends {"runner": "<signal>"} lines, which waitRunner() reads back.
"use strict";

(function () {
  const REPORT = "https://app.velmor.test/__report";

  function errorText(e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    return String(e);
  }

  async function post(record) {
    const body = JSON.stringify(Object.assign({ page: location.href }, record));
    for (let attempt = 0; attempt < 5; attempt++) {
      try {
        const r = await fetch(REPORT, { method: "POST", mode: "cors", body, headers: { "Content-Type": "text/plain" } });
        if (r.ok) return;
      } catch (e) {
        // the server may be busy; try again shortly
      }
      await sleep(200);
    }
  }

  function report(check, ok, detail) {
    return post({ check, ok: !!ok, detail: detail === undefined ? null : detail });
  }

  function skip(check, detail) {
    return post({ check, ok: false, skip: true, detail });
  }

  function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  // {outcome: "resolved", value} | {outcome: "rejected", error} | {outcome: "timeout"}
  function settle(promise, ms) {
    return Promise.race([
      Promise.resolve(promise).then(
        (value) => ({ outcome: "resolved", value: value === undefined ? "(undefined)" : value }),
        (error) => ({ outcome: "rejected", error: errorText(error) }),
      ),
      sleep(ms).then(() => ({ outcome: "timeout" })),
    ]);
  }

  // Calls a command through the page API, if there is one; never throws.
  function call(name, args, ms = 5000) {
    const ipc = window.__VELMOR_IPC__;
    if (!ipc || typeof ipc.invoke !== "function") return Promise.resolve({ outcome: "no-page-api" });
    let pending;
    try {
      pending = ipc.invoke(name, args);
    } catch (e) {
      return Promise.resolve({ outcome: "threw", error: errorText(e) });
    }
    return settle(pending, ms);
  }

  // Waits until the runner has appended {"runner": signal}; false on timeout.
  async function waitRunner(signal, ms = 20000) {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      try {
        const text = await (await fetch(REPORT, { cache: "no-store" })).text();
        for (const line of text.split("\n")) {
          if (!line.includes('"runner"')) continue;
          try {
            if (JSON.parse(line).runner === signal) return true;
          } catch (e) {
            // a line being written
          }
        }
      } catch (e) {
        // try again
      }
      await sleep(150);
    }
    return false;
  }

  // The page's side of an update to 6.0.4: check, then install. A successful install
  // never answers (the program restarts), so "install_answered" is reported only on a
  // failure.
  async function checkAndInstall() {
    const check = await call("velmor_update_check", undefined, 40000);
    await report("update_check", check.outcome === "resolved" && check.value === "6.0.4", check);
    const install = call("velmor_update_install", undefined, 120000);
    await report("install_called", true);
    report("install_answered", false, await install);
  }

  function windowSize() {
    return { inner: [innerWidth, innerHeight], outer: [outerWidth, outerHeight] };
  }

  window.E2E = Object.freeze({ report, skip, sleep, settle, call, waitRunner, checkAndInstall, errorText, windowSize });

  window.addEventListener("error", (e) => report("page_error", false, String(e.message) + " at " + e.filename + ":" + e.lineno));
  window.addEventListener("unhandledrejection", (e) => report("page_error", false, "unhandled rejection: " + errorText(e.reason)));
})();
