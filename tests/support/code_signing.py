"""Authenticode signatures for the tests' stand-in programs and published launchers, made with osslsigncode
and the development certificates of scripts/setup."""

import atexit
import hashlib
import os
import pathlib
import shutil
import subprocess
import tempfile

CACHE = pathlib.Path(
    os.environ.get("KORVALE_CACHE")
    or pathlib.Path(os.environ.get("XDG_CACHE_HOME", pathlib.Path.home() / ".cache")) / "korvale-bootstrapper")
DEV_CA = CACHE / "dev-ca"

# The signer development builds accept, one they do not, and a look-alike: a self-made certificate that carries
# the accepted signer's name with a key of its own, as anyone can make one.
SIGNERS = {"development": "codesign", "stranger": "codesign-stranger", "lookalike": None}
LOOKALIKE_NAME = "Korvale Development Code Signing"

_lookalike = []


def lookalike_certificate():
    """The look-alike's certificate and key, made once per run."""
    if not _lookalike:
        folder = pathlib.Path(tempfile.mkdtemp(prefix="korvale-lookalike-"))
        atexit.register(shutil.rmtree, folder, True)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
                        "-keyout", str(folder / "key.pem"), "-out", str(folder / "cert.pem"),
                        "-subj", f"/O=Korvale Development/CN={LOOKALIKE_NAME}",
                        "-addext", "extendedKeyUsage=codeSigning"], check=True, capture_output=True)
        _lookalike.extend([folder / "cert.pem", folder / "key.pem"])
    return _lookalike


def key_digest(certificate):
    """The SHA-256 digest of the certificate's SubjectPublicKeyInfo in DER, as the launcher pins it."""
    pem = subprocess.run(["openssl", "x509", "-pubkey", "-noout", "-in", str(certificate)], check=True,
                         capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "DER"], input=pem, check=True,
                         capture_output=True).stdout
    return hashlib.sha256(der).hexdigest()


def certificate_of(signer):
    """The named signer's certificate and key files."""
    if signer == "lookalike":
        return lookalike_certificate()
    return DEV_CA / f"{SIGNERS[signer]}.pem", DEV_CA / f"{SIGNERS[signer]}.key"


def sign(source, target, signer="development"):
    """Writes the source program to the target, signed by the named signer ("none": unsigned)."""
    target = pathlib.Path(target)
    target.unlink(missing_ok=True)
    if signer == "none":
        shutil.copy(source, target)
        return target
    certificate, key = certificate_of(signer)
    subprocess.run(["osslsigncode", "sign", "-certs", str(certificate), "-key", str(key),
                    "-h", "sha256", "-in", str(source), "-out", str(target)], check=True, capture_output=True)
    return target


_signed = {}


def signed(source, signer="development"):
    """A signed copy of the program, made once per source and signer for the whole run."""
    source = pathlib.Path(source)
    key = (source.resolve(), signer)
    if key not in _signed or not _signed[key].exists():
        folder = pathlib.Path(tempfile.mkdtemp(prefix="korvale-signed-"))
        atexit.register(shutil.rmtree, folder, True)
        _signed[key] = sign(source, folder / source.name, signer)
    return _signed[key]
