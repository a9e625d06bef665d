"""A slow disk never holds up what needs no disk: with the upload folder on a
file system whose every look-up takes a long time (a FUSE pass-through,
bench/slowfs.py), style sheets and the upload page are answered while
listings, file pages, downloads and zips of that folder are still being
read. There are more of each of those than the server has network threads,
so that the test cannot pass because some network thread happened to be
free: were any of them served on a network thread, every one would be held."""

import os
import shutil
import subprocess
import threading
import time
import unittest

from harness import Server
from hostile_support import fuse_python, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
SLOWFS = os.path.join(HERE, "..", "..", "bench", "slowfs.py")
DELAY_MS = 150
FILES = 12  # a listing takes about FILES look-ups of DELAY_MS each, and more
# Every path look-up below it pays the delay once per level.
FOLDER = "slow/a"
STORED = "f%02d.txt_0f8fad5b-d9cb-469f-a165-70867728950e"
# More requests of each kind than the server has network threads.
EACH = (os.cpu_count() or 1) + 1


class SlowDisk(unittest.TestCase):

    def setUp(self):
        python, why = fuse_python()
        if python is None:
            self.skipTest("slow-disk test skipped: " + why)
        self.server = Server({"LOG_LEVEL": "info"})
        self.addCleanup(self.server.cleanup)
        source = self.server.path("store")
        for i in range(FILES):
            self.server.write_file("store/public/%s/%s" % (FOLDER, STORED % i), b"x")
        mount = self.server.path("uploads")
        os.makedirs(mount)
        self.fs = subprocess.Popen([python, SLOWFS, source, mount, str(DELAY_MS)],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self.unmount, mount)
        if not wait_until(lambda: os.path.ismount(mount), timeout=20):
            self.skipTest("slow-disk test skipped: the FUSE mount did not come up: %s"
                          % self.fs.stderr.read().decode(errors="replace") if self.fs.poll() is not None else "")
        self.server.start(wait=False)
        self.server.wait_ready(timeout=60)

    def unmount(self, mount):
        self.server.stop()
        tool = shutil.which("fusermount3") or shutil.which("fusermount")
        subprocess.run([tool, "-u", mount], capture_output=True)
        try:
            self.fs.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.fs.kill()
            self.fs.wait(timeout=10)
        self.fs.stderr.close()

    def test_assets_and_pages_without_disk_work_pass_held_up_disk_requests(self):
        finished = []
        lock = threading.Lock()

        def fetch(target):
            r = self.server.request("GET", target, timeout=120)
            with lock:
                finished.append((target, r.status))

        folder = FOLDER.replace("/", "%2F")
        slow = ["/files?folder=" + folder, "/file?folder=%s&file=%s" % (folder, STORED % 0),
                "/download?folder=%s&file=%s" % (folder, STORED % 1), "/zip?folder=" + folder]
        held = [threading.Thread(target=fetch, args=(target,)) for target in slow for _ in range(EACH)]
        for t in held:
            t.start()
        # The disk requests are well under way: each has made a few of its slow look-ups.
        time.sleep(3 * DELAY_MS / 1000)
        quick = ["/assets/style.css", "/assets/alpine.min.js", "/"]
        for target in quick:
            fetch(target)
        with lock:
            order = [target for target, _ in finished]
        self.assertEqual(order[:len(quick)], quick, "answers waited behind the disk requests: %s" % order)
        for t in held:
            t.join(120)
        self.assertEqual(sorted(finished), sorted([(t, 200) for t in quick] + [(t, 200) for t in slow] * EACH))


if __name__ == "__main__":
    unittest.main()
