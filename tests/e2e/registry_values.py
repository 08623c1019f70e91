"""The registry as the end-to-end tests read and write it: through the registry probe in the test's prefix, with
values in the probe's form (type, size, data as hex)."""

import json
import struct

CLASSES = "Software\\Classes\\"
REG_SZ, REG_DWORD = 1, 4


def probe(wine, *args):
    result = wine.run(wine.support / "registry_probe.exe", list(args))
    assert result.returncode == 0, result.stderr
    return result.stdout


def dump(wine, keys):
    return json.loads(probe(wine, "dump", *keys))


def sz(text):
    """A REG_SZ value as the shell reads it: UTF-16 with one NUL, the NUL counted in the size."""
    data = (text + "\0").encode("utf-16-le")
    return {"type": REG_SZ, "size": len(data), "data": data.hex()}


def dword(value):
    return {"type": REG_DWORD, "size": 4, "data": struct.pack("<I", value).hex()}
