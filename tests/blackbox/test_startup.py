"""Start-up: the start line, fatal stops and their exit status."""

import re
import socket
import unittest

from harness import Server

START_LINE = re.compile(
    r'^time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) level=INFO '
    r'msg="Starting Application" IP=(\S+) Port=(\S+) Version=1\.3$')


class StartUp(unittest.TestCase):
    def run_server(self, **kw):
        s = Server(**kw)
        self.addCleanup(s.cleanup)
        return s

    def test_defaults_start_line_and_user_folder(self):
        # No config.conf at all: the defaults serve on 0.0.0.0:5050. The test
        # only reads the start line, so another server on 5050 does not matter.
        s = self.run_server(raw_config="")
        import os
        os.remove(s.path("config.conf"))
        s.start(wait=False)
        deadline = __import__("time").time() + 10
        while "Starting Application" not in s.out() and __import__("time").time() < deadline:
            __import__("time").sleep(0.05)
        first = s.out().splitlines()[0]
        m = START_LINE.match(first)
        self.assertIsNotNone(m, first)
        self.assertEqual(m.group(2, 3), ("0.0.0.0", "5050"))
        self.assertTrue(os.path.isdir(s.path("uploads", "public")))

    def test_start_line_quotes_values(self):
        s = self.run_server(config={"LOG_LEVEL": "false"})
        s.start()
        line = s.out().splitlines()[0]
        m = START_LINE.match(line)
        self.assertIsNotNone(m, line)
        self.assertEqual(m.group(2), "127.0.0.1")

    def test_fatal_config_lines(self):
        cases = [
            ("empty line between entries", "PORT=1\n\nIP=x\n"),
            ("two line feeds at the end", "PORT=1\n\n"),
            ("line without equals sign", "PORT 5050\n"),
            ("space before hash", " # comment\n"),
        ]
        for name, text in cases:
            with self.subTest(name):
                s = self.run_server(raw_config=text)
                s.start(wait=False)
                self.assertEqual(s.wait_exit(), 1)
                self.assertRegex(s.err(), r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d error in config file, please check syntax\n$")
                self.assertEqual(s.out(), "")

    def test_file_named_uploads_stops_before_start_line(self):
        s = self.run_server(config={"LOG_LEVEL": "info"})
        s.write_file("uploads", "in the way")
        s.start(wait=False)
        self.assertEqual(s.wait_exit(), 1)
        self.assertNotIn("Starting Application", s.out())
        self.assertIn('"level":"INFO"', s.out())

    def test_port_in_use(self):
        with socket.socket() as busy:
            busy.bind(("127.0.0.1", 0))
            busy.listen()
            port = busy.getsockname()[1]
            for level, json_lines in (("info", 1), ("error", 0)):
                with self.subTest(level):
                    s = self.run_server(config={"LOG_LEVEL": level}, port=port)
                    s.start(wait=False)
                    self.assertEqual(s.wait_exit(), 1)
                    lines = s.out().splitlines()
                    self.assertRegex(lines[0], START_LINE)
                    self.assertEqual(len(lines), 1 + json_lines, lines)
                    if json_lines:
                        self.assertIn('"level":"INFO","msg":"listen tcp 127.0.0.1:%d: bind:' % port, lines[1])

    def test_ipv6_address_without_brackets_fails_to_listen(self):
        s = self.run_server(config={"LOG_LEVEL": "info", "IP": "::1"})
        s.start(wait=False)
        self.assertEqual(s.wait_exit(), 1)
        lines = s.out().splitlines()
        self.assertRegex(lines[0], START_LINE)
        self.assertEqual(len(lines), 2, lines)
        self.assertIn('"level":"INFO","msg":"listen tcp ::1:%d: address ::1:%d: too many colons in address"'
                      % (s.port, s.port), lines[1])

    def test_config_values_reach_the_pages(self):
        # The last line for a key wins, CR LF reads like LF, comments are skipped,
        # and the forced keys cannot be set from the file.
        s = self.run_server(raw_config="")
        s.write_file("config.conf", "# MAX_FILES=1\r\nMAX_FILES=3\r\nMAX_FILES=7\r\nVERSION=9\r\n"
                     "IP=127.0.0.1\r\nPORT=%d\r\nUPLOAD_FOLDER=data\r\n" % s.port)
        s.start()
        page = s.get("/").text
        self.assertIn("maxFiles: 7 ", page.replace("  ", " "))
        self.assertIn("1.3", page)
        import os
        self.assertTrue(os.path.isdir(s.path("uploads", "public")))
        self.assertFalse(os.path.exists(s.path("data")))


if __name__ == "__main__":
    unittest.main()
