"""The upload page, the download-only redirect and the error pages."""

import re
import unittest

from harness import Server, ServerTest
from test_browse import script_value


class UploadPage(ServerTest):
    config = {"MAX_FILES": "50", "MAX_FILE_SIZE": "100"}

    def test_limits_reach_the_page(self):
        r = self.server.get("/")
        self.assertEqual(r.status, 200)
        self.assertEqual(r.header("Content-Type"), "text/html; charset=utf-8")
        page = r.text
        self.assertTrue(page.startswith("<!DOCTYPE html>"))
        self.assertIn("<title>Upload</title>", page)
        self.assertRegex(page, r"Max\. 50<")
        self.assertIn("formatSize(100000000, 0)", page)
        self.assertEqual(script_value(page, "maxFiles"), 50)
        self.assertEqual(script_value(page, "maxFileSize"), 100000000)
        self.assertRegex(page, r"maxFiles: +50 ,")
        self.assertIn('href="/files"', page)  # the header's navigation


class DownloadOnlyPages(ServerTest):
    config = {"DOWNLOAD_ONLY_MODE": "true", "LOG_LEVEL": "info"}

    def test_root_redirects_and_other_paths_are_not_found(self):
        r = self.server.get("/")
        self.assertEqual((r.status, r.header("Location")), (302, "/files"))
        self.assertEqual(r.text, '<a href="/files">Found</a>.\n\n')
        r = self.server.get("/elsewhere")
        self.assertEqual(r.status, 404)
        self.assertIn("<title>404 - Not found</title>", r.text)
        self.assertIn("Site not found", r.text)
        rec = self.server.wait_log("Not found")
        self.assertEqual((rec["level"], rec["error"]), ("INFO", "site not found"))
        self.assertEqual(list(rec), ["time", "level", "msg", "error"])

    def test_listing_has_no_navigation_links(self):
        page = self.server.get("/files").text
        self.assertNotIn('href="/files"', page)
        self.assertIn("logo_no_padding.svg", page)


class LookupFailure(ServerTest):
    config = {"MAX_FILE_SIZE": "huge"}

    def test_every_path_gets_the_server_error_page(self):
        for target in ("/", "/anything"):
            with self.subTest(target):
                r = self.server.get(target)
                self.assertEqual(r.status, 500)
                page = r.text
                self.assertIn("<title>Server Error</title>", page)
                self.assertIn("Something on the Server went wrong. Please try again later.", page)
                self.assertIn("Cant get MAX_FILE_SIZE as Int", page)
                self.assertIn("Try to bring me home", page)
                # Error pages carry neither the header bar nor the footer.
                self.assertNotIn("Version: ", page)
                self.assertNotIn('href="/files"', page)
        rec = self.server.wait_log("Server failure")
        self.assertEqual(rec["level"], "ERROR")
        self.assertIn('"huge"', rec["error"])


class NotFoundPageByDefaultLevel(ServerTest):
    def test_not_found_writes_no_log_line_at_error_level(self):
        r = self.server.get("/missing")
        self.assertEqual(r.status, 404)
        self.assertNotIn("Version: ", r.text)
        self.assertIn("Bring me home", r.text)
        self.assertEqual(self.server.log_records(), [])


if __name__ == "__main__":
    unittest.main()
