// Shared by the fault scenarios' pages: which load of the page this is (the report file
// outlives every web process), and a round of page calls that must all settle.
"use strict";

(function () {
  const REPORT = "https://app.velmor.test/__report";

  // How many times `check` was reported so far, by any document.
  async function reported(check) {
    const text = await (await fetch(REPORT, { cache: "no-store" })).text();
    let n = 0;
    for (const line of text.split("\n")) {
      try {
        if (JSON.parse(line).check === check) n++;
      } catch (e) {
        // a line being written
      }
    }
    return n;
  }

  function oneCall() {
    return window.__VELMOR_IPC__.invoke("velmor_login_item_get", {});
  }

  // `count` calls at once; every one must settle, once, with the login item's state.
  async function round(count) {
    let settled = 0;
    let wrong = [];
    const calls = [];
    for (let i = 0; i < count; i++) {
      calls.push(oneCall().then(
        (value) => { settled++; if (typeof value !== "boolean") wrong.push(value); },
        (error) => { settled++; wrong.push(E2E.errorText(error)); }));
    }
    const outcome = await E2E.settle(Promise.all(calls), 30000);
    return { settled, count, wrong: wrong.slice(0, 5), timedOut: outcome.outcome === "timeout" };
  }

  // Keeps `inFlight` calls on their way until the document goes.
  function flood(inFlight) {
    let issued = 0;
    const next = () => { issued++; oneCall().then(next, next); };
    for (let i = 0; i < inFlight; i++) next();
    return () => issued;
  }

  window.Faults = Object.freeze({ reported, round, flood });
})();
