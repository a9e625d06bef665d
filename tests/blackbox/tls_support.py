"""A test certificate authority and server certificates made with the openssl
command, for the tests that speak TLS to the server."""

import os
import shutil
import subprocess


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=60)


def have_openssl():
    return shutil.which("openssl") is not None


class TestAuthority:
    """A certificate authority in folder, and server certificates it signs
    for 127.0.0.1 and localhost."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.cert = os.path.join(folder, "ca.pem")
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=sendarbor test authority",
                cwd=folder)

    def issue(self, name, days=2):
        """Makes name.key and name.pem (the server's certificate, then the
        authority's: a chain) in the folder; returns their paths."""
        ext = os.path.join(self.folder, name + ".ext")
        with open(ext, "w") as f:
            f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                    "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
                "-subj", "/CN=" + name, cwd=self.folder)
        openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-out", name + ".leaf", "-days", str(days), "-extfile", ext, cwd=self.folder)
        key = os.path.join(self.folder, name + ".key")
        chain = os.path.join(self.folder, name + ".pem")
        with open(chain, "wb") as out:
            for part in (name + ".leaf", "ca.pem"):
                with open(os.path.join(self.folder, part), "rb") as f:
                    out.write(f.read())
        return chain, key
