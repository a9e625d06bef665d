"""How the auto-clean setting is read at start."""

import os
import time
import unittest

from harness import PLATFORM, SHORT_BIN, Server
from hostile_support import wait_until, walk_files


class AutoCleanSetting(unittest.TestCase):
    def start(self, value, level="error"):
        s = Server({"AUTOCLEAN_OLD_FILES": value, "LOG_LEVEL": level})
        self.addCleanup(s.cleanup)
        return s.start()

    def test_unusable_values_give_one_error_line_and_the_server_serves(self):
        for value in ("seven", "-1", "106752"):
            with self.subTest(value):
                s = self.start(value)
                self.assertEqual(s.get("/files").status, 200)
                records = s.log_records()
                self.assertEqual([r["msg"] for r in records], ["Cant get AUTOCLEAN_OLD_FILES as int"])
                self.assertEqual(records[0]["level"], "ERROR")

    def test_zero_and_valid_values_start_quietly(self):
        for value in ("0", "7", "106751"):
            with self.subTest(value):
                s = self.start(value, level="info")
                self.assertEqual(s.get("/files").status, 200)
                time.sleep(0.2)
                self.assertEqual(s.log_records(), [])


class TwoInstancesOneFolder(unittest.TestCase):
    """Two servers over one upload folder, with the clean-up running every
    second (the short-timeouts build): they take turns, neither reports the
    entries the other removed, and nothing fresh goes."""

    def test_auto_cleans_take_turns_quietly(self):
        config = {"AUTOCLEAN_OLD_FILES": "1", "LOG_LEVEL": "info"}
        first = Server(config, binary=SHORT_BIN)
        second = Server(config, binary=SHORT_BIN)
        for s in (first, second):
            self.addCleanup(s.cleanup)
        pub = first.path("uploads", "public")
        two_days_ago = time.time() - 2 * 86400
        old, fresh = set(), set()
        for folder in range(40):
            for n in range(40):
                rel = "f%02d/sub/old%02d.txt_0f8fad5b-d9cb-469f-a165-70867728950e" % (folder, n)
                path = first.write_file("uploads/public/" + rel, b"old")
                os.utime(path, (two_days_ago, two_days_ago))
                old.add(rel)
            if folder % 4 == 0:
                rel = "f%02d/new.txt" % folder
                first.write_file("uploads/public/" + rel, b"new")
                fresh.add(rel)
        os.symlink(first.path("uploads"), second.path("uploads"))
        first.start()
        second.start()

        self.assertTrue(wait_until(lambda: set(walk_files(pub)) == fresh, timeout=30),
                        "old files left: %d" % len(set(walk_files(pub)) - fresh))
        time.sleep(1.5)  # one more run each
        removed = []
        for s in (first, second):
            records = s.log_records()
            self.assertEqual([r for r in records if r["level"] == "ERROR"], [])
            removed += [r["file"] for r in records if r["msg"] == "Autoclean - removed file"]
        expected = [PLATFORM.path("uploads/public/" + rel) for rel in old]
        # Each old file reported once, by one of the two; what differs is
        # shown as two short lists (a diff of 1,600 lines takes minutes).
        self.assertEqual(len(removed), len(expected))
        self.assertEqual((sorted(set(removed) - set(expected)), sorted(set(expected) - set(removed))), ([], []))
        self.assertEqual(set(walk_files(pub)), fresh)


if __name__ == "__main__":
    unittest.main()
