"""The zip of a folder holding a file beyond 4 GiB, checked with curl, unzip
and zipfile. It sends over 4 GiB through loopback (about 45 s on two cores),
so it carries the ctest label "large", which the sanitizer builds leave out."""

import os
import subprocess
import unittest
import zipfile

from test_zip import BASE, ZipServer


class OverFourGiB(ZipServer):
    """A stored file beyond 4 GiB and an entry that starts beyond 4 GiB need zip64."""

    SIZE = 4 * 1024**3 + 4096

    def test_zip64(self):
        with open(self.put("big/a_large.bin", b""), "r+b") as f:
            f.truncate(self.SIZE)  # sparse: no disk space taken
            f.seek(self.SIZE - 5)
            f.write(b"tail!")
        os.utime(self.server.path("uploads", "public", "big", "a_large.bin"), (BASE, BASE))
        self.put("big/b_after.txt", b"after the large one", BASE + 1)
        out = os.path.join(self.scratch, "large.zip")
        # Runs of zeros become holes, so the download takes no disk space either.
        zero = bytes(1 << 20)
        total = 0
        with subprocess.Popen(["curl", "-sS", "--max-time", "600",
                               "http://127.0.0.1:%d/zip?folder=big" % self.server.port],
                              stdout=subprocess.PIPE) as curl, open(out, "wb") as f:
            while True:
                block = curl.stdout.read(1 << 20)
                if not block:
                    break
                if block == zero[:len(block)]:
                    f.seek(len(block), os.SEEK_CUR)
                else:
                    f.write(block)
                total += len(block)
            f.truncate(total)
        self.assertEqual(curl.returncode, 0)
        self.assertGreater(total, self.SIZE)
        t = subprocess.run(["unzip", "-t", out], capture_output=True, timeout=600)
        self.assertEqual(t.returncode, 0, t.stdout.decode("utf-8", "replace"))
        with zipfile.ZipFile(out) as archive:
            self.assertEqual([(i.filename, i.file_size) for i in archive.infolist()],
                             [("a_large.bin", self.SIZE), ("b_after.txt", 19)])
            self.assertEqual(archive.read("b_after.txt"), b"after the large one")
            with archive.open("a_large.bin") as f:
                f.seek(self.SIZE - 5)
                self.assertEqual(f.read(), b"tail!")


if __name__ == "__main__":
    unittest.main()
