"""Downloads: only from a person's action, one per action, and a file saved over is never
lost to a download that is cut off."""

import os
import threading

from e2e_harness.scenario import ProgramScenarios, Scenario
from e2e_harness.waiting import wait_until
from harness import tail

UNASKED = "[velmor] refused a download without a user action\n"
RIDING = "[velmor] refused a second download of one user action\n"
# How long after the cut answer's request the download's own file beside the saved one
# may take to show (the program writes there first and removes it when the engine gives up).
PARTIAL_FILE_LIMIT = 5


class NamesSeen:
    """Every name that `keep` picks which has been seen in `folder`, watched from a thread
    of its own every few milliseconds until stop()."""

    def __init__(self, folder, keep):
        self.folder, self.keep = folder, keep
        self.names = set()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def now(self):
        return [n for n in os.listdir(self.folder) if self.keep(n)]

    def watch(self):
        while not self.stopping.wait(0.002):
            self.names.update(self.now())

    def seen(self):
        return sorted(self.names)

    def stop(self):
        self.stopping.set()
        self.thread.join()


class Downloads(ProgramScenarios):

    def test_downloads_need_a_click_and_keep_files(self):
        """Downloads the page starts without a person's action are refused with their line
        (its own navigation; a frame's while another frame moves on every 5 ms), and so is
        a second download riding one click; saving over an existing file keeps the file
        when the download is cut off part-way and replaces it when a download completes;
        a blob the page made, and a file the server redirects to, are saved from a click."""
        with Scenario(self, "downloads") as sc:
            saved = os.path.join(sc.dir, "saved.bin")
            with open(saved, "w") as f:
                f.write("precious")
            sc.env["VELMOR_DEV_SAVE_AS"] = saved
            sc.launch()
            sc.expect("ready", timeout=60)
            err = sc.stderr_path()

            def content():
                try:
                    with open(saved, "rb") as f:
                        return f.read()
                except OSError:
                    return None

            def shown(data):
                return repr((data or b"")[:20])

            def saved_as(check, data, with_stderr=False):
                ok = wait_until(lambda: content() == data, 20)
                sc.judge(check, ok, {"content": shown(content()), "stderr": tail(err, 3)} if with_stderr
                         else shown(content()))

            # The page's own navigation, then a frame's beside one that moves on every 5 ms.
            sc.judge("unasked_downloads_refused", wait_until(lambda: sc.stderr().count(UNASKED) == 2, 10)
                     and content() == b"precious", {"stderr": tail(err, 5), "content": shown(content())})
            wid = sc.window()

            # What the engine writes beside the saved file while a download runs comes and
            # goes within moments: a watch from before the click sees it.
            beside = NamesSeen(sc.dir, lambda n: "saved.bin" in n and n != "saved.bin")
            sc.click_window_centre(wid)
            sc.wait("clicked_1", timeout=20)
            sc.judge("cut_download_requested", wait_until(lambda: sc.requests("cut=200000"), 20), tail(sc.access, 5))
            # The engine gives up on the cut answer; the file it was writing beside the
            # saved one goes once the program has dealt with the failure.
            partial = wait_until(beside.seen, PARTIAL_FILE_LIMIT)
            gone = wait_until(lambda: not beside.now(), 20)
            beside.stop()
            sc.judge("file_kept_after_a_cut_download", gone and content() == b"precious",
                     {"content": shown(content()), "beside": beside.now(), "partial": partial})
            sc.click_window_centre(wid)
            sc.wait("clicked_2", timeout=20)
            saved_as("file_replaced_by_a_complete_download", b"x" * 1000)
            sc.judge("one_download_per_click", wait_until(lambda: RIDING in sc.stderr(), 10), tail(err, 5))
            sc.click_window_centre(wid)
            sc.wait("clicked_3", timeout=20)
            saved_as("blob_of_the_page_saved", b"made by the page")
            sc.click_window_centre(wid)
            sc.wait("clicked_4", timeout=20)
            saved_as("redirected_download_saved", b"x" * 20, with_stderr=True)
            sc.no_page_errors()
