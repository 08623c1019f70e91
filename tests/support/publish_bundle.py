#!/usr/bin/python3
"""Publish builds into a local service directory.

    publish_bundle.py --root DIR [--kind player|studio] --year 2021 --version V SOURCE_FOLDER
    publish_bundle.py --root DIR --global-version G
    publish_bundle.py --root DIR --launcher-version V --launcher-exe FILE [--launcher-signer NAME]

The options combine, so one call can publish a bundle, a new global version and
a launcher at once. A bundle is written before its version file, so the version
file never names a bundle that is not there yet. A launcher is published signed
(the launcher takes no other), by default with the development code-signing
certificate of scripts/setup.
"""

import argparse
import os
import re
import subprocess
import sys
import zipfile
from pathlib import Path

from code_signing import SIGNERS, sign

VERSION_RE = re.compile(r"[A-Za-z0-9_.-]{1,64}")
YEAR_RE = re.compile(r"[0-9]{4}")


def bundle_paths(root, kind, year, version):
    """(bundle, version file) of a kind and year, as the setup host lays them out."""
    setup = Path(root) / "setup"
    if kind == "studio":
        folder, name = setup / "studio" / year, f"{version}-studio.zip"
    else:
        folder, name = setup / year, f"{version}-client.zip"
    return folder / name, folder / "version.txt"


def _write_atomic(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    tmp = path.with_name(path.name + ".tmp")
    tmp.write_bytes(data)
    os.replace(tmp, path)


def _check(version, year=None):
    if not VERSION_RE.fullmatch(version) or version in (".", ".."):
        raise ValueError(f"not a version text: {version!r}")
    if year is not None and not YEAR_RE.fullmatch(year):
        raise ValueError(f"not a four-digit year: {year!r}")


def zip_folder(source, target):
    """Zip the folder's contents with paths relative to it, folders included."""
    source = Path(source)
    if not source.is_dir():
        raise ValueError(f"not a folder: {source}")
    target.parent.mkdir(parents=True, exist_ok=True)
    tmp = target.with_name(target.name + ".tmp")
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED, strict_timestamps=False) as z:
        for dirpath, dirnames, filenames in os.walk(source):
            dirnames.sort()
            base = Path(dirpath)
            for name in dirnames + sorted(filenames):
                path = base / name
                # as_posix gives forward slashes; zipfile adds "/" to folder entries
                # and sets the UTF-8 flag for names that are not ASCII.
                z.write(path, path.relative_to(source).as_posix())
    os.replace(tmp, target)


def publish_bundle(root, kind, year, version, source):
    _check(version, year)
    bundle, version_file = bundle_paths(root, kind, year, version)
    zip_folder(source, bundle)
    _write_atomic(version_file, version.encode("utf-8"))
    return bundle


def publish_global_version(root, version):
    _check(version)
    _write_atomic(Path(root) / "version", version.encode("utf-8"))


def publish_launcher(root, version, exe, signer="development"):
    """Publishes the program as the launcher, signed as the service signs it (by default with the development
    code-signing certificate, which development builds trust; "none" publishes it unsigned). Returns the
    published file."""
    _check(version)
    setup = Path(root) / "setup"
    setup.mkdir(parents=True, exist_ok=True)
    tmp = setup / "launcher.exe.tmp"
    sign(exe, tmp, signer)
    os.replace(tmp, setup / "launcher.exe")
    _write_atomic(setup / "launcher" / "version.txt", version.encode("utf-8"))
    return setup / "launcher.exe"


def main(argv=None):
    p = argparse.ArgumentParser(description="Publish bundles, the global version and the launcher.")
    p.add_argument("--root", required=True, help="service directory")
    p.add_argument("--kind", choices=("player", "studio"), default="player")
    p.add_argument("--year", default="2021", help="client year (default 2021)")
    p.add_argument("--version", help="bundle version; needs SOURCE_FOLDER")
    p.add_argument("source", nargs="?", metavar="SOURCE_FOLDER", help="folder whose contents form the bundle")
    p.add_argument("--global-version", metavar="G")
    p.add_argument("--launcher-version", metavar="V")
    p.add_argument("--launcher-exe", metavar="FILE")
    p.add_argument("--launcher-signer", choices=(*SIGNERS, "none"), default="development",
                   help="who signs the published launcher (default: development)")
    args = p.parse_args(argv)

    if (args.version is None) != (args.source is None):
        p.error("--version and SOURCE_FOLDER go together")
    if (args.launcher_version is None) != (args.launcher_exe is None):
        p.error("--launcher-version and --launcher-exe go together")
    if not (args.version or args.global_version or args.launcher_version):
        p.error("nothing to publish")
    try:
        if args.version:
            bundle = publish_bundle(args.root, args.kind, args.year, args.version, args.source)
            print(f"published {bundle}")
        if args.global_version:
            publish_global_version(args.root, args.global_version)
            print(f"global version {args.global_version}")
        if args.launcher_version:
            publish_launcher(args.root, args.launcher_version, args.launcher_exe, args.launcher_signer)
            print(f"launcher {args.launcher_version}")
    except (ValueError, OSError, subprocess.CalledProcessError) as e:
        print(f"publish_bundle: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
