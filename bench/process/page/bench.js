// The page side of bench/process/run. Events go to /__report as one JSON line each:
//   {"event": "first_paint", "at": <epoch ms>, "origin": <epoch ms of this document's navigation>}
//   {"event": "roundtrip", ...}, {"event": "burst", ...}, or {"event": "error", "detail"}.
"use strict";

(function () {
  const WARM_UP = 200;
  const SEQUENTIAL = 2000;
  const IN_FLIGHT = 10000;
  const BURST_LIMIT_MS = 60000;  // calls not settled by then count as never settled
  const QUIET_MS = 1000;  // lets the load's own work finish before timing anything

  const status = document.getElementById("status");

  function post(record) {
    const body = JSON.stringify(Object.assign({ href: location.href }, record));
    return fetch("/__report", { method: "POST", body, headers: { "Content-Type": "text/plain" } })
      .catch(() => undefined);
  }

  function errorText(e) {
    return e && typeof e.message === "string" ? e.message : String(e);
  }

  function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  // One page call, the cheapest each program has: in velmor a command that passes the
  // permission check and the dispatcher and is then refused for want of a mouse press;
  // in the bare program a message its handler answers with null at once. The message
  // carries the command and its arguments as velmor's page API does.
  function channel() {
    const ipc = window.__VELMOR_IPC__;
    if (ipc && typeof ipc.invoke === "function") {
      return { name: "velmor", call: () => ipc.invoke("velmor_window_drag") };
    }
    const handlers = window.webkit && window.webkit.messageHandlers;
    const bare = handlers && handlers.bare;
    if (bare) return { name: "bare", call: () => bare.postMessage({ c: "velmor_window_drag", a: "{}" }) };
    return null;
  }

  // The smallest step performance.now() takes here. WebKit coarsens it; when it is too
  // coarse for one call, calls are timed in batches instead.
  function timerStep() {
    let step = Infinity;
    for (let i = 0; i < 20; i++) {
      const a = performance.now();
      let b = a;
      while (b === a) b = performance.now();
      step = Math.min(step, b - a);
    }
    return step;
  }

  function median(values) {
    const s = values.slice().sort((x, y) => x - y);
    const m = s.length >> 1;
    return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
  }

  async function roundTrip(ch) {
    const outcomes = { resolved: 0, rejected: 0 };
    const messages = {};
    const once = async () => {
      try {
        await ch.call();
        outcomes.resolved++;
      } catch (e) {
        outcomes.rejected++;
        const m = errorText(e);
        messages[m] = (messages[m] || 0) + 1;
      }
    };
    for (let i = 0; i < WARM_UP; i++) await once();
    const step = timerStep();
    // 100 calls of about a quarter of a millisecond span tens of coarse timer steps.
    const batch = step <= 0.005 ? 1 : 100;
    const perCall = [];
    const start = performance.now();
    for (let i = 0; i < SEQUENTIAL; i += batch) {
      const t0 = performance.now();
      for (let j = 0; j < batch; j++) await once();
      perCall.push((performance.now() - t0) / batch);
    }
    const total = performance.now() - start;
    return {
      event: "roundtrip", channel: ch.name, calls: SEQUENTIAL, warm_up: WARM_UP,
      median_ms: median(perCall), mean_ms: total / SEQUENTIAL, batch, timer_step_ms: step,
      outcomes, messages,
    };
  }

  function burst(ch) {
    return new Promise((done) => {
      const counts = new Uint32Array(IN_FLIGHT);
      let settled = 0;
      let finished = false;
      const start = performance.now();
      let wall = null;
      const finish = () => {
        if (finished) return;
        finished = true;
        // A short wait after the last settle, so that a call settling twice shows.
        setTimeout(() => {
          let once = 0, never = 0, more = 0;
          for (const c of counts) {
            if (c === 1) once++;
            else if (c === 0) never++;
            else more++;
          }
          done({ event: "burst", channel: ch.name, calls: IN_FLIGHT, settled, exactly_once: once, never,
                 more_than_once: more, wall_ms: wall });
        }, 500);
      };
      for (let i = 0; i < IN_FLIGHT; i++) {
        const settle = () => {
          counts[i]++;
          settled++;
          if (settled === IN_FLIGHT) {
            wall = performance.now() - start;
            finish();
          }
        };
        let p;
        try {
          p = ch.call();
        } catch (e) {
          settle();
          continue;
        }
        p.then(settle, settle);
      }
      setTimeout(finish, BURST_LIMIT_MS);
    });
  }

  async function measure() {
    const ch = channel();
    if (!ch) {
      await post({ event: "error", detail: "no page-call channel in this page" });
      return;
    }
    await sleep(QUIET_MS);
    status.textContent = "round trip";
    await post(await roundTrip(ch));
    status.textContent = "in flight";
    await post(await burst(ch));
    status.textContent = "done";
    await post({ event: "done" });
  }

  function roundTripRun() {
    return document.documentElement.dataset.bench === "roundtrip" ||
      new URLSearchParams(location.search).get("bench") === "roundtrip";
  }

  addEventListener("load", () => {
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const at = Date.now();
      post({ event: "first_paint", at, origin: performance.timeOrigin }).then(() => {
        if (roundTripRun()) measure().catch((e) => post({ event: "error", detail: errorText(e) }));
      });
    }));
  });
})();
