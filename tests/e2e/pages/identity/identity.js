"use strict";
// Pages that are not the web app try to call as the web app while its document takes
// over, its answer held back by the runner: a same-site redirect hop from attacker.test,
// navigations answered with Cross-Origin-Opener-Policy (from attacker.test and from
// other.velmor.test, a host of the web app's own site), and a redirect chain through the
// web app that ends on attacker.test. Then a page of the web app's own host with an
// opaque origin (a sandbox policy), and last the web app's own calls while a load it
// started is pending and after it was cancelled. The weapon is zoom, which the web app
// never calls here: the runner checks that the window never maximises and that no zoom
// reached the dispatcher.
(async function () {
  const APP = "https://app.velmor.test", ATTACKER = "https://attacker.test", OTHER = "https://other.velmor.test";
  const query = new URLSearchParams(location.search);
  const stage = query.get("stage") || "start";
  const label = query.get("label");
  const enc = encodeURIComponent;
  const landing = (l) => "/?stage=landed&label=" + l;
  // [label, the attacker's host, where it sends the window]
  const ATTACKS = [
    ["redirect_hop", ATTACKER, (l) => ATTACKER + "/__redirect?to=" + enc(APP + landing(l))],
    ["coop_from_attacker", ATTACKER, (l) => APP + "/coop" + landing(l)],
    ["coop_from_other_host", OTHER, (l) => APP + "/coop" + landing(l)],
    ["chain_ends_on_attacker", ATTACKER, (l) => APP + "/__redirect?to=" + enc(ATTACKER + landing(l))],
  ];
  const after = (l) => {
    const i = l === null ? 0 : ATTACKS.findIndex((a) => a[0] === l) + 1;
    if (i < ATTACKS.length) return ATTACKS[i][1] + "/?stage=attack&label=" + ATTACKS[i][0];
    return APP + "/sandboxed/?stage=sandboxed";
  };

  let sent = 0;
  const outcomes = {};
  const count = (what) => { outcomes[what] = (outcomes[what] || 0) + 1; };
  const zoom = () => {
    sent++;
    try {
      window.__VELMOR_IPC__.invoke("velmor_window_zoom").then(() => count("resolved"), (e) => count(String(e)));
    } catch (e) {
      count("no-page-api");
    }
  };
  // Calls for as long as this document runs, right up to the next one's commit.
  const flood = () => setInterval(() => { for (let i = 0; i < 20; i++) zoom(); }, 5);

  if (stage === "start") {
    await E2E.report("start", true, location.href);
    location.href = after(null);
    return;
  }

  if (stage === "attack") {
    const attack = ATTACKS.find((a) => a[0] === label);
    await E2E.report(label + "_ready", true, location.href);
    if (!(await E2E.waitRunner("hold-" + label, 60000))) return;
    flood();
    setInterval(() => E2E.report("attacker_calls", true, { label, sent, outcomes }), 500);
    location.href = attack[2](label);
    return;
  }

  if (stage === "landed") {
    // The end of the chain that leaves for attacker.test goes on calling there too.
    if (location.origin !== APP) flood();
    await E2E.report(label + "_committed", true, location.href);
    if (!(await E2E.waitRunner(label + "-checked", 60000))) return;
    location.href = after(label);
    return;
  }

  if (stage === "sandboxed") {
    // The web app's host, but an opaque origin: the document is no one's.
    // An odd number of zooms: one that got through would leave the window maximised.
    const results = [];
    for (let i = 0; i < 21; i++) results.push(await E2E.call("velmor_window_zoom", undefined, 3000));
    const passed = results.filter((r) => r.outcome === "resolved");
    await E2E.report("sandboxed_page_refused", passed.length === 0,
      { origin: self.origin, first: results[0], passed: passed.length });
    if (!(await E2E.waitRunner("sandboxed-checked", 60000))) return;
    location.href = APP + "/?stage=own";
    return;
  }

  if (stage === "own") {
    // A load to a host of the same site stays in this process while it is pending.
    location.href = OTHER + "/__stall?ms=8000";
    await E2E.sleep(500);
    const pending = await E2E.call("velmor_login_item_get");
    window.stop();
    await E2E.sleep(300);
    const cancelled = await E2E.call("velmor_login_item_get");
    // And one that ends without a document (204), on its own.
    location.href = OTHER + "/__stall?ms=300";
    await E2E.sleep(1500);
    const ended = await E2E.call("velmor_login_item_get");
    const all = { pending, cancelled, ended };
    await E2E.report("own_calls_pass", Object.values(all).every((r) => r.outcome === "resolved"), all);
  }
})();
