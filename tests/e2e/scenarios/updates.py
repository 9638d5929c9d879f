"""Updates and installing: the update check, an update installed in place (in the build's
layout, in a shared prefix, and one that cannot start and is rolled back), and the Linux
install from the published archive through update and uninstall."""

import json
import os
import shlex
import shutil
import signal
import sys
import time
import xml.etree.ElementTree as ElementTree

from e2e_harness.packaging import (LAYOUT_PROGRAM, build_layout, copy_build_layout, desktop_keys, files_under,
                                   publish, same_bundle, same_tree, tree_size)
from e2e_harness.scenario import OPTS, PROCESSES, ProgramScenarios, Scenario, copy_pages
from e2e_harness.screen import run_tool
from e2e_harness.waiting import wait_until
from harness import tail


class UpdatesAndInstall(ProgramScenarios):

    def test_update_check_finds_the_release(self):
        """The dev server's release 6.0.4 on the update host: the page's own check gets it,
        and so does window.__velmorUpdateFound from the silent check 4 s after launch."""
        with Scenario(self, "update", site_root=OPTS.site) as sc:
            sc.launch()
            sc.wait("ready", timeout=60)
            sc.expect("update_check", timeout=45)
            found = sc.expect("update_found", timeout=45)
            # Not before the 4 s wait (the page may have loaded a little after the launch).
            self.assertGreaterEqual(time.monotonic() - sc.launched_at, 4.0, found)
            logged = wait_until(lambda: "[velmor] update available: 6.0.4\n" in sc.stderr(), 10)
            sc.judge("update_available_logged", logged, tail(sc.stderr_path()))
            sc.no_page_errors()

    def test_update_installs_in_place(self):
        """The dev build's installed layout, in the scenario's folder, takes the dev server's
        6.0.4: the page checks and installs, the program ends and starts again from the
        same place, and the new one hands over as 6.0.4."""
        with Scenario(self, "install", site_root=OPTS.site) as sc:
            layout = os.path.join(sc.dir, "apps", "velmor")
            program = copy_build_layout(layout)
            # The install's temporary folders go beside the layout, on its volume,
            # whatever TMPDIR says.
            sc.env["TMPDIR"] = os.path.join(sc.dir, "no-such-folder")
            sc.launch(program=program)
            sc.expect("update_check", timeout=60)
            sc.expect("install_called", timeout=20)
            self.judge_update(sc, program, layout)
            sc.no_page_errors()

    def test_update_in_a_shared_prefix(self):
        """`cmake --install` into a prefix that other software shares (a stand-in for
        /usr/local): the layout goes into a folder of its own with a link in the prefix's
        bin, and the update to 6.0.4 replaces that folder alone: nothing that is not
        Velmor's changes."""
        with Scenario(self, "sharedprefix", root=copy_pages("install"), site_root=OPTS.site) as sc:
            prefix = os.path.join(sc.dir, "usr-local")
            others = {"bin/othertool": "#!/bin/sh\n", "etc/other.conf": "x=1\n",
                      "lib/python3.11/dist-packages/other/__init__.py": "", "share/doc/other/README": "other\n",
                      "lib/ai.velmor.app.notes": "beside, not inside\n"}
            for name, text in others.items():
                os.makedirs(os.path.dirname(os.path.join(prefix, name)), exist_ok=True)
                with open(os.path.join(prefix, name), "w") as f:
                    f.write(text)
            build = os.path.dirname(os.path.dirname(os.path.abspath(OPTS.velmor)))
            code, out, err = run_tool(["cmake", "--install", build, "--prefix", prefix], timeout=120)
            sc.judge("cmake_install_succeeds", code == 0, (code, out, err))
            layout = os.path.join(prefix, "lib", "ai.velmor.app")
            sc.judge("installed_in_a_folder_of_its_own", same_tree(build_layout(), layout) and
                     os.readlink(os.path.join(prefix, "bin", "velmor")) == "../lib/ai.velmor.app/bin/velmor",
                     sorted(os.listdir(prefix)))
            # The approval an update asks for here names Velmor, and runs its helper alone.
            action = ElementTree.parse(os.path.join(
                prefix, "share", "polkit-1", "actions", "ai.velmor.app.update.policy")).getroot().find("action")
            sc.judge("approval_names_velmor", action.get("id") == "ai.velmor.app.update" and
                     "Velmor" in action.findtext("message") and
                     action.find("annotate").text == os.path.join(layout, "lib", "velmor", "velmor-update-helper"),
                     ElementTree.tostring(action).decode())
            outside = {n: d for n, d in files_under(prefix).items() if not n.startswith("lib/ai.velmor.app/")}
            sc.env["TMPDIR"] = os.path.join(sc.dir, "no-such-folder")
            # Started as a person would, through the link in the prefix's bin.
            sc.launch(program=os.path.join(prefix, "bin", "velmor"))
            sc.expect("update_check", timeout=60)
            sc.expect("install_called", timeout=20)
            self.judge_update(sc, os.path.join(layout, LAYOUT_PROGRAM), layout)
            after = {n: d for n, d in files_under(prefix).items() if not n.startswith("lib/ai.velmor.app/")}
            sc.judge("nothing_else_changed", after == outside, sorted(set(after.items()) ^ set(outside.items())))
            sc.no_page_errors()

    def test_update_that_cannot_start_rolls_back(self):
        """A signed 6.0.4 whose program ends at once: the previous version, kept beside it,
        comes back in its place and runs again, and nothing of the failed one is left."""
        self.need_release_tool()
        sc = Scenario(self, "rollback")
        # The update host serves this scenario's own release, published before it starts.
        sc.site_root = os.path.join(sc.dir, "site")
        build = os.path.dirname(os.path.dirname(os.path.abspath(OPTS.velmor)))
        broken = os.path.join(sc.dir, "broken", "velmor")
        shutil.copytree(os.path.join(build, "tools", "devserver", "dev-release", "velmor"), broken, symlinks=True)
        with open(os.path.join(broken, LAYOUT_PROGRAM), "w") as f:
            f.write("#!/bin/sh\nexit 3\n")
        code, out, err = publish(broken, os.path.join(sc.site_root, "downloads"))
        self.assertEqual(code, 0, (out, err))
        with sc:
            layout = os.path.join(sc.dir, "apps", "velmor")
            program = copy_build_layout(layout)
            before = files_under(layout)
            sc.env["TMPDIR"] = os.path.join(sc.dir, "no-such-folder")
            sc.launch(program=program)
            sc.expect("install_called", timeout=60)
            sc.signal("installed_once")
            try:
                # The process that became the new version ends; the previous version comes
                # back in a process of the watch's.
                sc.judge("the_new_version_ended", wait_until(lambda: sc.app.poll() is not None, 60), sc.app.poll())
                def came_back():
                    return [r for r in sc.records() if r.get("check") == "came_back"]
                sc.judge("came_back", wait_until(came_back, 60) and came_back()[0].get("ok") is True,
                         came_back() or tail(sc.stderr_path()))
                sc.judge("the_previous_version_is_back", files_under(layout) == before, layout)
                left = [n for n in os.listdir(os.path.dirname(layout)) if n.lstrip(".").startswith("velmor-")]
                sc.judge("nothing_of_the_failed_one_left", wait_until(lambda: not [
                    n for n in os.listdir(os.path.dirname(layout)) if n.lstrip(".").startswith("velmor-")], 20), left)
            finally:
                # The previous version runs in a session of its own, started by the watch.
                for pid in [p for p in os.listdir("/proc") if p.isdigit()]:
                    try:
                        if os.readlink("/proc/%s/exe" % pid) == program:
                            os.kill(int(pid), signal.SIGTERM)
                    except OSError:
                        pass

    def judge_update(self, sc, program, layout):
        """After the page asked for the install: the program comes back as 6.0.4 from the
        same place, holding the dev server's release, and cleans up after itself."""
        # The restart replaces the process image, so the process stays the runner's own.
        started = time.monotonic()
        sc.expect("running", timeout=90)
        sys.stderr.write("[%s] from the install's call to 6.0.4's page: %.2f s\n" % (sc.name, time.monotonic() - started))

        sc.judge("hand_over_as_6_0_4", wait_until(lambda: sc.requests("app.velmor.test/?desktop=6.0.4"), 10),
                 tail(sc.access, 10))
        exe = os.readlink("/proc/%d/exe" % sc.app.pid)
        sc.judge("started_from_the_install_location", exe == program, exe)
        sc.judge("the_layout_is_the_release", same_bundle(layout, os.path.join(
            OPTS.site, "downloads", "Velmor-6.0.4.tar.gz")), layout)
        # The new program's own check finds nothing newer.
        sc.judge("no_update_after_restart", wait_until(lambda: "[velmor] no update\n" in sc.stderr(), 20),
                 tail(sc.stderr_path()))
        sc.judge("install_never_answered", not sc.find("install_answered"), sc.find("install_answered"))
        # The previous version is kept beside until the new one has loaded its first page.
        def leftovers():
            return [n for n in os.listdir(os.path.dirname(layout)) if n.lstrip(".").startswith("velmor-")]
        sc.judge("no_temporary_folders_left", wait_until(lambda: not leftovers(), 20), leftovers())

    def test_linux_install_update_and_uninstall(self):
        """From a fresh home: the build's layout, published as 6.0.3 by the publisher's command
        and unpacked from that archive, installs itself with --install; the
        desktop entry's Exec starts it; xdg-open hands a sign-in callback to it through the
        desktop's scheme handler; it updates itself to 6.0.4 in place and the desktop entry
        still names it; --uninstall leaves the home as it was but for the user's data."""
        self.need_tools("xdg-open", "xdg-mime", "desktop-file-validate")
        self.need_release_tool()
        with Scenario(self, "linuxinstall", site_root=OPTS.site) as sc:
            # The publisher's command makes 6.0.3 from this tree's layout; what a person
            # downloads is that archive, unpacked.
            published = os.path.join(sc.dir, "published")
            started = time.monotonic()
            code, out, err = publish(build_layout(), published)
            archive = os.path.join(published, "Velmor-6.0.3.tar.gz")
            sys.stderr.write("[linuxinstall] publish took %.2f s: %s; archive %.1f MB, layout %.1f MB, "
                             "6.0.4's archive %.1f MB\n" % (
                                 time.monotonic() - started, out, os.path.getsize(archive) / 1e6 if code == 0 else 0,
                                 tree_size(build_layout()) / 1e6,
                                 os.path.getsize(os.path.join(OPTS.site, "downloads", "Velmor-6.0.4.tar.gz")) / 1e6))
            sc.judge("publish_succeeds", code == 0 and sorted(os.listdir(published)) == [
                "Velmor-6.0.3.tar.gz", "Velmor-6.0.3.tar.gz.minisig", "mac-update.json"], (code, out, err))
            with open(os.path.join(published, "mac-update.json"), encoding="utf-8") as f:
                listed = json.load(f)
            sc.judge("published_for_this_platform", listed["version"] == "6.0.3" and
                     list(listed["platforms"]) == ["linux-x86_64-app"], listed)
            downloads = os.path.join(sc.dir, "Downloads")
            os.makedirs(downloads)
            code, out, err = run_tool(["tar", "-xzf", archive, "-C", downloads])
            sc.judge("archive_unpacks", code == 0 and os.listdir(downloads) == ["velmor"], (code, out, err))
            unpacked = os.path.join(downloads, "velmor")
            sc.judge("archive_is_the_layout", same_tree(build_layout(), unpacked), unpacked)
            before = files_under(sc.home)

            started = time.monotonic()
            code, out, err = sc.run_program([os.path.join(unpacked, LAYOUT_PROGRAM), "--install"])
            sys.stderr.write("[linuxinstall] --install took %.2f s: %s\n" % (time.monotonic() - started, out))
            sc.judge("install_succeeds", code == 0 and len(out.splitlines()) == 1 and not err, (code, out, err))
            data_home = sc.env["XDG_DATA_HOME"]
            installed = os.path.join(data_home, "velmor")
            program = os.path.join(installed, LAYOUT_PROGRAM)
            entry = os.path.join(data_home, "applications", "ai.velmor.app.desktop")
            code, _, problems = run_tool(["desktop-file-validate", entry])
            sc.judge("desktop_entry_valid", code == 0, problems)
            sc.judge("installed_the_layout", same_tree(unpacked, installed), installed)
            code, handler, err = run_tool(["xdg-mime", "query", "default", "x-scheme-handler/velmor"], env=sc.env)
            sc.judge("scheme_handler", handler == "ai.velmor.app.desktop", (code, handler, err))
            icons = os.path.join(data_home, "icons", "hicolor", "48x48", "apps", "ai.velmor.app.png")
            sc.judge("icons_installed", os.path.isfile(icons), icons)
            code, out, err = sc.run_program([os.path.join(unpacked, LAYOUT_PROGRAM), "--install"])
            sc.judge("install_again_succeeds", code == 0 and "is installed in" not in out and out, (code, out, err))

            exec_line = desktop_keys(entry).get("Exec", "")
            argv = [a for a in shlex.split(exec_line) if a != "%u"]
            sc.judge("exec_names_the_installed_program", argv == [program], exec_line)
            sc.launch(*argv[1:], program=argv[0])
            sc.expect("ready", timeout=60)
            code, out, err = run_tool(["xdg-open", "velmor://auth/callback?code=x"], timeout=30, env=sc.env)
            sc.judge("xdg_open_succeeds", code == 0, (code, out, err))
            sc.expect("auth_callback", timeout=30)
            # While it runs, neither step touches its files.
            for step in ("--install", "--uninstall"):
                code, out, err = sc.run_program([os.path.join(unpacked, LAYOUT_PROGRAM), step])
                sc.judge("refused_while_running", code == 1 and not out and
                         err == "velmor %s: Velmor is running: quit it first, then %s again" % (step, step[2:]),
                         (step, code, out, err))

            sc.signal("update")
            sc.expect("update_check", timeout=60)
            sc.expect("install_called", timeout=20)
            self.judge_update(sc, program, installed)
            code, _, problems = run_tool(["desktop-file-validate", entry])
            sc.judge("desktop_entry_valid_after_update", code == 0 and desktop_keys(entry).get("Exec") == exec_line,
                     problems or desktop_keys(entry))
            sc.no_page_errors()

            PROCESSES.end(sc.app)
            started = time.monotonic()
            code, out, err = sc.run_program([program, "--uninstall"])
            sys.stderr.write("[linuxinstall] --uninstall took %.2f s: %s\n" % (time.monotonic() - started, out))
            sc.judge("uninstall_succeeds", code == 0 and len(out.splitlines()) == 1 and not err, (code, out, err))
            after = files_under(sc.home)
            added = sorted(set(after) - set(before))
            sys.stderr.write("[linuxinstall] left in the home after --uninstall:\n%s\n" % "\n".join(
                "  " + name for name in added))
            # The user's data, file by file: the program's markers and what its web view
            # kept of this session. Besides, the graphics driver's shader cache, which is
            # the driver's (every program that draws with it shares it), not Velmor's.
            users_data = [
                ".cache/ai.velmor.app/WebKit/CacheStorage/salt",
                ".cache/ai.velmor.app/WebKit/HSTS/hsts-storage.sqlite",
                ".cache/ai.velmor.app/WebKit/WebKitCache/Version 17/salt",
                ".local/share/ai.velmor.app/WebKit/mediakeys/v1/salt",
                ".local/share/ai.velmor.app/WebKit/storage/salt",
                ".local/share/ai.velmor.app/autostart-defaulted",
                ".local/share/ai.velmor.app/cache-purged-0.3.3",
            ]
            not_ours = ".cache/mesa_shader_cache/"
            # What the web view keeps of an origin's storage comes as the page's timing
            # has it: it is the user's data all the same.
            storage = ".local/share/ai.velmor.app/WebKit/storage/"
            sc.judge("home_as_before_but_the_users_data",
                     [n for n in added if not n.startswith(not_ours) and
                      not (n.startswith(storage) and n.endswith("/origin"))] == users_data and
                     {n: before[n] for n in before} == {n: after.get(n) for n in before}, added)
            code, handler, _ = run_tool(["xdg-mime", "query", "default", "x-scheme-handler/velmor"], env=sc.env)
            sc.judge("scheme_handler_gone", not handler, handler)
            code, out, err = sc.run_program([os.path.join(unpacked, LAYOUT_PROGRAM), "--uninstall"])
            sc.judge("uninstall_again_succeeds", code == 0 and "nothing to remove" in out, (code, out, err))
            sc.judge("nothing_more_removed", files_under(sc.home) == after, files_under(sc.home))
