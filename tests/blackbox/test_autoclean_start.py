"""How the auto-clean setting is read at start."""

import time
import unittest

from harness import Server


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


if __name__ == "__main__":
    unittest.main()
