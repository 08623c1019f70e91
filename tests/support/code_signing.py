"""Authenticode signatures for the tests' stand-in programs, made with osslsigncode and the development
certificates of scripts/setup."""

import pathlib
import shutil
import subprocess

from conftest import DEV_CA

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
