"""The compiled-in assets below /assets/."""

import hashlib
import json
import os
import re
import struct
import unittest

from harness import ServerTest

# tus-js-client 4.3.1, dist/tus.min.js, as web/package.json pins it.
PINNED_SHA256 = {"tus-js-client": "8cbb1b63fccc3bba0ae73ad1deb160ce046c3750851d0c3e94921ae3ef070eb8"}


# The media query of a launch image: the device's size in CSS pixels, its
# pixel ratio and the orientation the image is for.
LAUNCH_MEDIA = re.compile(r"screen and \(device-width: (\d+)px\) and \(device-height: (\d+)px\) and "
                          r"\(-webkit-device-pixel-ratio: (\d+)\) and \(orientation: (landscape|portrait)\)")


def png_header(data):
    """Width, height, bit depth and color type of a PNG file."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise ValueError("not a PNG file: %r" % data[:16])
    return struct.unpack(">IIBB", data[16:26])


class Assets(ServerTest):
    def test_files_with_their_types(self):
        cases = [
            ("/assets/style.css", "text/css; charset=utf-8"),
            ("/assets/alpine.min.js", "text/javascript; charset=utf-8"),
            ("/assets/axios.min.js", "text/javascript; charset=utf-8"),
            ("/assets/tus.min.js", "text/javascript; charset=utf-8"),
            ("/assets/manifest.json", "application/json"),
            ("/assets/images/icon.png", "image/png"),
            ("/assets/images/logo_no_padding.svg", "image/svg+xml"),
            ("/assets/fonts/roboto-v30-latin-regular.woff2", "font/woff2"),
        ]
        for target, ctype in cases:
            with self.subTest(target):
                r = self.server.get(target)
                self.assertEqual(r.status, 200)
                self.assertEqual(r.header("Content-Type"), ctype)
                self.assertEqual(r.header("Accept-Ranges"), "bytes")
                self.assertEqual(int(r.header("Content-Length")), len(r.body))
                self.assertGreater(len(r.body), 0)
                for absent in ("Last-Modified", "ETag", "Cache-Control"):
                    self.assertIsNone(r.header(absent))

    def test_refusals(self):
        for target in ("/assets/", "/assets/fonts", "/assets/images/", "/assets/STYLE.CSS", "/assets/nope.js",
                       "/assets/assets.go", "/assets/x.go"):
            with self.subTest(target):
                r = self.server.get(target)
                self.assertEqual(r.status, 404)
                self.assertEqual(r.body, b"404 page not found\n")
                self.assertEqual(r.header("Content-Type"), "text/plain; charset=utf-8")
                self.assertEqual(r.header("X-Content-Type-Options"), "nosniff")

    def test_redirects(self):
        for target, location in (("/assets/index.html", "./"), ("/assets/style.css/", "../style.css"),
                                 ("/assets", "/assets/")):
            with self.subTest(target):
                r = self.server.get(target)
                self.assertEqual((r.status, r.header("Location")), (301, location))

    def test_ranges_and_head(self):
        full = self.server.get("/assets/style.css").body
        r = self.server.get("/assets/style.css", {"Range": "bytes=0-9"})
        self.assertEqual((r.status, r.body), (206, full[:10]))
        self.assertEqual(r.header("Content-Range"), "bytes 0-9/%d" % len(full))
        r = self.server.get("/assets/style.css", {"Range": "bytes=0-1,-2"})
        self.assertEqual(r.status, 206)
        self.assertTrue(r.header("Content-Type").startswith("multipart/byteranges; boundary="))
        self.assertIn(full[:2], r.body)
        self.assertIn(full[-2:], r.body)
        r = self.server.get("/assets/style.css", {"Range": "bytes=%d-" % (len(full) + 5)})
        self.assertEqual(r.status, 416)
        self.assertEqual(r.header("Content-Range"), "bytes */%d" % len(full))
        h = self.server.request("HEAD", "/assets/alpine.min.js")
        script = self.server.get("/assets/alpine.min.js").body
        self.assertEqual((h.status, h.header("Content-Length")), (200, str(len(script))))
        r = self.server.get("/assets/style.css", {"If-Modified-Since": "Mon, 01 Jan 2124 00:00:00 GMT"})
        self.assertEqual((r.status, len(r.body)), (200, len(full)))

    def test_conditions_meet_no_validator(self):
        # The assets carry no date and no tag: no date or tag matches them,
        # while "*" names any file that exists.
        full = self.server.get("/assets/style.css").body
        rows = [
            ("If-Modified-Since in the past", {"If-Modified-Since": "Mon, 01 Jan 2001 00:00:00 GMT"}, 200),
            ("If-Modified-Since in the future", {"If-Modified-Since": "Mon, 01 Jan 2124 00:00:00 GMT"}, 200),
            ("If-Unmodified-Since in the past", {"If-Unmodified-Since": "Mon, 01 Jan 2001 00:00:00 GMT"}, 200),
            ("If-None-Match: a tag", {"If-None-Match": '"x"'}, 200),
            ("If-Range with a date", {"Range": "bytes=0-9", "If-Range": "Mon, 01 Jan 2124 00:00:00 GMT"}, 200),
            ("If-Match: *", {"If-Match": "*"}, 200),
            ("If-None-Match: *", {"If-None-Match": "*"}, 304),
            ("If-Match: a tag", {"If-Match": '"x"'}, 412),
        ]
        for name, headers, status in rows:
            with self.subTest(name):
                r = self.server.get("/assets/style.css", headers)
                self.assertEqual(r.status, status)
                if status == 200:
                    self.assertEqual(r.body, full)
                    self.assertEqual(r.header("Content-Length"), str(len(full)))
                self.assertIsNone(r.header("ETag"))
                self.assertIsNone(r.header("Last-Modified"))

    def test_scripts_are_the_pinned_package_builds(self):
        # The package's own file when web/node_modules holds it; otherwise the
        # version that web/package.json pins, which each build carries.
        web = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web")
        with open(os.path.join(web, "package.json"), encoding="utf-8") as f:
            pinned = json.load(f)["devDependencies"]
        for target, package, build in (("/assets/alpine.min.js", "alpinejs", "dist/cdn.min.js"),
                                       ("/assets/axios.min.js", "axios", "dist/axios.min.js"),
                                       ("/assets/tus.min.js", "tus-js-client", "dist/tus.min.js")):
            with self.subTest(target):
                body = self.server.get(target).body
                copy = os.path.join(web, "node_modules", package, build)
                if os.path.exists(copy):
                    with open(copy, "rb") as f:
                        self.assertEqual(body, f.read())
                elif package in PINNED_SHA256:
                    # A build that names no version of its own: its digest.
                    self.assertEqual(hashlib.sha256(body).hexdigest(), PINNED_SHA256[package])
                else:
                    self.assertIn(b'"%s"' % pinned[package].encode(), body)

    def test_font_at_the_address_the_style_sheet_names(self):
        css = self.server.get("/assets/style.css").text
        m = re.search(r"url\((['\"]?)(\./fonts/[^)'\"]+)\1\)", css)
        self.assertIsNotNone(m)
        r = self.server.get("/assets/" + m.group(2)[2:])
        self.assertEqual(r.status, 200)
        self.assertEqual(r.body[:4], b"wOF2")
        self.assertIn("[x-cloak]", css)

    def test_manifest_names_the_icon_as_it_is(self):
        manifest = json.loads(self.server.get("/assets/manifest.json").body)
        self.assertLessEqual({"name", "short_name", "start_url", "display", "icons"}, set(manifest))
        self.assertEqual(self.server.get(manifest["start_url"]).status, 200)
        (icon,) = manifest["icons"]
        r = self.server.get(icon["src"])
        self.assertEqual((r.status, r.header("Content-Type")), (200, icon["type"]))
        width, height, depth, color = png_header(r.body)
        self.assertEqual("%dx%d" % (width, height), icon["sizes"])
        self.assertEqual((depth, color), (8, 6), "8-bit RGBA")

    def test_each_launch_image_fits_the_device_it_is_linked_for(self):
        page = self.server.get("/").text
        links = re.findall(r'<link rel="apple-touch-startup-image" media="([^"]*)" href="([^"]+)">', page)
        self.assertTrue(links)
        self.assertEqual(page.count("apple-touch-startup-image"), len(links), "every link has the form parsed")
        orientations = {}
        for media, href in links:
            with self.subTest(href):
                m = LAUNCH_MEDIA.fullmatch(media)
                self.assertIsNotNone(m, media)
                width, height, ratio = (int(g) for g in m.group(1, 2, 3))
                orientation = m.group(4)
                orientations.setdefault((width, height, ratio), set()).add(orientation)
                r = self.server.get(href)
                self.assertEqual((r.status, r.header("Content-Type")), (200, "image/png"))
                size = (width * ratio, height * ratio)
                self.assertEqual(png_header(r.body)[:2], size if orientation == "portrait" else size[::-1])
        for device, seen in orientations.items():
            self.assertEqual(seen, {"landscape", "portrait"}, device)

if __name__ == "__main__":
    unittest.main()
