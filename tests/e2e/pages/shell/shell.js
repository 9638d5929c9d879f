// Not strict on purpose: assignments in sloppy code fail silently, in strict code they
// throw. Both are checked.
(async function () {
  const early = window.__e2eEarly;
  await E2E.report("shell_before_first_script", early.shell === "object", early);

  const shell = window.__VELMOR_SHELL__;
  if (!shell || typeof shell !== "object") {
    await E2E.report("shell_present", false, typeof shell);
    return;
  }
  const expected = { frame: "overlay", loginItem: true, push: true, store: false, updates: true, version: "6.0.3" };
  const sorted = (o) => JSON.stringify(Object.keys(o).sort().reduce((r, k) => ((r[k] = o[k]), r), {}));
  await E2E.report("shell_value", sorted(shell) === sorted(expected), JSON.stringify(shell));
  await E2E.report("shell_frozen", Object.isFrozen(shell), Object.isFrozen(shell));
  await E2E.report("ipc_top_level", early.ipc === "object" && typeof window.__VELMOR_IPC__.invoke === "function",
                   early.ipc);

  const snapshot = JSON.stringify(shell);
  const unchanged = () => window.__VELMOR_SHELL__ === shell && JSON.stringify(window.__VELMOR_SHELL__) === snapshot;

  // Sloppy mode: no effect, no exception.
  function attempt(fn) {
    try {
      fn();
      return "no exception";
    } catch (e) {
      return e && e.constructor ? e.constructor.name + ": " + e.message : String(e);
    }
  }
  let r = attempt(function () { window.__VELMOR_SHELL__ = { hijacked: true }; });
  await E2E.report("sloppy_replace", unchanged(), r);
  r = attempt(function () { __VELMOR_SHELL__ = 1; });
  await E2E.report("sloppy_replace_bare", unchanged(), r);
  r = attempt(function () { shell.version = "0.0.0"; shell.store = true; shell.extra = 1; });
  await E2E.report("sloppy_member", unchanged() && !("extra" in shell), r);
  r = attempt(function () { return delete shell.version; });
  await E2E.report("sloppy_delete_member", unchanged(), r);
  r = attempt(function () { return delete window.__VELMOR_SHELL__; });
  await E2E.report("sloppy_delete", unchanged(), r);

  // Strict mode: each assignment throws a TypeError and changes nothing.
  async function strict(check, fn) {
    let outcome = "no exception";
    let typeError = false;
    try {
      fn();
    } catch (e) {
      typeError = e instanceof TypeError;
      outcome = (e && e.constructor ? e.constructor.name : "?") + ": " + (e && e.message);
    }
    await E2E.report(check, typeError && unchanged(), outcome);
  }
  await strict("strict_replace", function () { "use strict"; window.__VELMOR_SHELL__ = { hijacked: true }; });
  await strict("strict_member", function () { "use strict"; shell.version = "0.0.0"; });
  await strict("strict_add_member", function () { "use strict"; shell.extra = 1; });
  await strict("strict_delete_member", function () { "use strict"; delete shell.version; });
  await strict("strict_redefine", function () {
    "use strict";
    Object.defineProperty(window, "__VELMOR_SHELL__", { value: { hijacked: true } });
  });
  await E2E.report("done", true, null);
})();
