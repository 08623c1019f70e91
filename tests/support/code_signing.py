"""Authenticode signatures for the tests' stand-in programs and published launchers, made with osslsigncode
and the development certificates of scripts/setup."""

import atexit
import os
import pathlib
import shutil
import subprocess
import tempfile

CACHE = pathlib.Path(
    os.environ.get("KORVALE_CACHE")
    or pathlib.Path(os.environ.get("XDG_CACHE_HOME", pathlib.Path.home() / ".cache")) / "korvale-bootstrapper")
DEV_CA = CACHE / "dev-ca"

# The signer development builds accept, and one they do not.
SIGNERS = {"development": "codesign", "stranger": "codesign-stranger"}


def sign(source, target, signer="development"):
    """Writes the source program to the target, signed by the named signer ("none": unsigned)."""
    target = pathlib.Path(target)
    target.unlink(missing_ok=True)
    if signer == "none":
        shutil.copy(source, target)
        return target
    name = SIGNERS[signer]
    subprocess.run(["osslsigncode", "sign", "-certs", str(DEV_CA / f"{name}.pem"), "-key", str(DEV_CA / f"{name}.key"),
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
