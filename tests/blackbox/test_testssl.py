"""The TLS side as testssl.sh (Debian's testssl) judges it: protocols,
cipher categories and known vulnerabilities (-p -s -U; the full scan takes
minutes). It must find no vulnerability and offer nothing it rates NOT ok."""

import re
import shutil
import subprocess
import tempfile
import unittest

from harness import PLATFORM, Server
from tls_support import TestAuthority, have_openssl


class TestSsl(unittest.TestCase):
    def test_no_vulnerability_and_nothing_rated_not_ok(self):
        PLATFORM.skip_unless(self, "tls")
        if shutil.which("testssl") is None or not have_openssl():
            self.skipTest("testssl (Debian's testssl.sh) or openssl is not installed")
        scratch = tempfile.mkdtemp(prefix="sendarbor-testssl-")
        self.addCleanup(shutil.rmtree, scratch, True)
        chain, key = TestAuthority(scratch).issue("server")
        server = Server({"TLS_CERT": chain, "TLS_KEY": key}).start()
        self.addCleanup(server.cleanup)
        done = subprocess.run(["testssl", "-p", "-s", "-U", "--quiet", "--color", "0", "--warnings", "off",
                               "--connect-timeout", "10", "--openssl-timeout", "10",
                               "127.0.0.1:%d" % server.port], capture_output=True, text=True, timeout=400)
        report = done.stdout
        self.assertIn("Done", report, report + done.stderr)
        for protocol in ("SSLv2", "SSLv3", "TLS 1 ", "TLS 1.1"):
            self.assertRegex(report, r"\n %s\s+not offered" % re.escape(protocol))
        self.assertRegex(report, r"\n TLS 1.2\s+offered \(OK\)")
        self.assertRegex(report, r"\n TLS 1.3\s+offered \(OK\)")
        bad = [line for line in report.splitlines() if "NOT ok" in line or re.search(r"\bVULNERABLE\b", line)]
        self.assertEqual(bad, [], report)


if __name__ == "__main__":
    unittest.main()
