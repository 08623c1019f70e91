"""The secret scan of the end-to-end tests.

Each test's launch tickets, voice tickets, rpc tokens and session cookies are registered here: made for the test
(distinctive values, from its node id and fresh random bytes) or picked up from the links, arguments and variables
it hands the programs under test. When the test ends, everything the programs left is searched for them: their
standard output and error, the files in the test's folders (launch log, watcher logs, stand-in records, the Discord
peer's frames, the session store). A value may appear in exactly three places: a launch ticket on the command line
of a client of an older generation (not one started with "--rloc"), a voice ticket in the voice helper's
environment, a session cookie inside the protected store (where its clear text never shows).
"""

import base64
import binascii
import hashlib
import json
import os
import pathlib
import re
import urllib.parse

LAUNCH_TICKET = "launch ticket"
VOICE_TICKET = "voice ticket"
RPC_TOKEN = "rpc token"
SESSION_COOKIE = "session cookie"

# Shorter values are not distinctive enough for a match to mean anything.
MIN_LENGTH = 16

# What the tests' own tools read from the environment (the command line a raw start runs, a probe's input).
# Children inherit these from the test, not from the program under test, so their values are not looked at.
HARNESS_VARIABLES = frozenset({"KORVALE_RAW_PROGRAM", "KORVALE_RAW_COMMAND_LINE", "KORVALE_RAW_UNSET",
                               "KORVALE_PROBE_TICKET", "KORVALE_STANDIN_SCRIPT"})
# Programs, bundles and pictures, copied or downloaded byte for byte: nothing a program under test writes.
OPAQUE_SUFFIXES = frozenset({".exe", ".dll", ".zip", ".png", ".partial"})
VOICE_HELPER = "korvalevoice.exe"

URI_FIELD = re.compile(r"(?:^|[+:])(gameinfo|voiceticket|rpctoken):([^+\s\"]*)")
FIELD_KINDS = {"gameinfo": LAUNCH_TICKET, "voiceticket": VOICE_TICKET, "rpctoken": RPC_TOKEN}
VARIABLE_KINDS = {"KORVALE_VOICE_TICKET": VOICE_TICKET, "KORVALE_RPC_TOKEN": RPC_TOKEN,
                  "KORVALE_PROBE_TICKET": LAUNCH_TICKET}


class SecretScan:
    """One test's secrets and what its programs produced."""

    def __init__(self, node_id: str):
        self._seed = hashlib.sha256(f"{node_id}\0{os.urandom(16).hex()}".encode()).hexdigest()
        self._made = 0
        self.secrets = {}  # value -> kind
        self.texts = []  # (where, text)
        self.places = []

    # Distinctive values, each of the shape the launch link accepts for its kind.

    def _hex(self, length: int) -> str:
        self._made += 1
        out = ""
        while len(out) < length:
            out += hashlib.sha256(f"{self._seed}:{self._made}:{len(out)}".encode()).hexdigest()
        return out[:length]

    def register(self, kind: str, value: str) -> str:
        if len(value) >= MIN_LENGTH:
            self.secrets.setdefault(value, kind)
        return value

    def launch_ticket(self) -> str:
        """A ticket an older client gets on its command line (letters, digits and the ticket's punctuation)."""
        return self.register(LAUNCH_TICKET, f"Tk.{self._hex(24)}-ticket==")

    def redeemable_ticket(self) -> str:
        """A ticket the sign-in redeems: 64 lower-case hexadecimal digits."""
        return self.register(LAUNCH_TICKET, self._hex(64))

    def voice_ticket(self) -> str:
        return self.register(VOICE_TICKET, f"voice_{self._hex(40)}")

    def rpc_token(self) -> str:
        return self.register(RPC_TOKEN, self._hex(64))

    def session_cookie(self) -> str:
        return self.register(SESSION_COOKIE, f"session-{self._hex(48)}")

    # What the tests hand the programs.

    def note_arguments(self, args):
        """Secrets in launch links and in a "-t" pair among the arguments a test starts a program with."""
        args = [str(a) for a in args]
        for i, arg in enumerate(args):
            for key, raw in URI_FIELD.findall(arg):
                self.register(FIELD_KINDS[key], urllib.parse.unquote(raw))
            if arg == "-t" and i + 1 < len(args):
                self.register(LAUNCH_TICKET, args[i + 1])

    def note_environment(self, env: dict):
        for name, kind in VARIABLE_KINDS.items():
            if env.get(name):
                self.register(kind, env[name])
        if env.get("KORVALE_RAW_COMMAND_LINE"):
            self.note_arguments(env["KORVALE_RAW_COMMAND_LINE"].split(" "))

    # What the programs produced.

    def collect(self, where: str, text):
        if text:
            self.texts.append((where, text))

    def watch(self, place):
        """A folder, searched with everything below it, or a single file."""
        self.places.append(pathlib.Path(place))

    def findings(self):
        """Every place a secret showed up where it does not belong, as readable lines."""
        if not self.secrets:
            return []
        found = []
        for where, text in self.texts:
            found += self._scan_text(where, text, ())
        seen = set()
        for place in self.places:
            for path in sorted(place.rglob("*")) if place.is_dir() else [place]:
                if path in seen or not path.is_file() or path.is_symlink():
                    continue
                seen.add(path)
                if path.suffix.lower() in OPAQUE_SUFFIXES:
                    continue
                try:
                    data = path.read_bytes()
                except OSError:
                    continue  # removed while the scan ran
                found += self._scan_file(str(path), data)
        return found

    def _scan_text(self, where, text, allowed):
        if isinstance(text, bytes):
            return self._scan_bytes(where, text, allowed)
        return [f"{kind} {value!r} in {where}" for value, kind in self.secrets.items()
                if value in text and kind not in allowed]

    def _scan_bytes(self, where, data, allowed):
        found = []
        for value, kind in self.secrets.items():
            if kind in allowed:
                continue
            if value.encode("utf-8") in data or value.encode("utf-16-le") in data:
                found.append(f"{kind} {value!r} in {where}")
        return found

    def _scan_file(self, where, data):
        documents = parse_json_documents(data)
        if documents is None:
            return self._scan_bytes(where, data, ())
        found = []
        for i, document in enumerate(documents):
            found += self._scan_json(f"{where}[{i}]" if len(documents) > 1 else where, document, ())
        return found

    def _scan_json(self, where, node, allowed):
        if isinstance(node, dict):
            if isinstance(node.get("arguments"), list) and isinstance(node.get("environment"), dict):
                return self._scan_record(where, node)
            found = []
            for key, value in node.items():
                found += self._scan_text(f"{where}: key", key, allowed)
                found += self._scan_json(f"{where}.{key}", decoded(key, value), allowed)
            return found
        if isinstance(node, list):
            return [f for i, item in enumerate(node) for f in self._scan_json(f"{where}[{i}]", item, allowed)]
        if isinstance(node, (str, bytes)):
            if isinstance(node, bytes):
                inner = parse_json_documents(node)
                if inner is not None:
                    return [f for d in inner for f in self._scan_json(where, d, allowed)]
            return self._scan_text(where, node, allowed)
        return []

    def _scan_record(self, where, record):
        """How a program was started: a client of an older generation gets the launch ticket on its command
        line, the voice helper gets the voice ticket in its environment, nothing else gets anything."""
        program = program_name(record.get("command_line", "")).lower()
        helper = program == VOICE_HELPER
        modern = "--rloc" in record["arguments"]
        on_command_line = () if helper or modern else (LAUNCH_TICKET,)
        found = []
        for key, value in record.items():
            if key in ("arguments", "command_line"):
                found += self._scan_json(f"{where}.{key}", value, on_command_line)
            elif key == "environment":
                for name, text in value.items():
                    if name in HARNESS_VARIABLES:
                        continue
                    allowed = (VOICE_TICKET,) if helper and name == "KORVALE_VOICE_TICKET" else ()
                    found += self._scan_text(f"{where}.environment: the name", name, ())
                    found += self._scan_text(f"{where}.environment[{name}]", text, allowed)
            else:
                found += self._scan_json(f"{where}.{key}", value, ())
        return found


def decoded(key, value):
    """Payloads the tools keep encoded (a Discord frame as hex, a body as base64), as the bytes they carry."""
    if isinstance(value, str) and key.endswith("_hex"):
        try:
            return bytes.fromhex(value)
        except ValueError:
            return value
    if isinstance(value, str) and key.endswith("_base64"):
        try:
            return base64.b64decode(value, validate=True)
        except (binascii.Error, ValueError):
            return value
    return value


def parse_json_documents(data: bytes):
    """The file as one JSON document or as JSON lines; None when it is neither."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return None
    stripped = text.strip()
    if not stripped or stripped[0] not in "{[":
        return None
    try:
        return [json.loads(stripped)]
    except ValueError:
        pass
    documents = []
    for line in stripped.splitlines():
        if not line.strip():
            continue
        try:
            documents.append(json.loads(line))
        except ValueError:
            # A half-written last line or no JSON at all: read it as plain bytes.
            return None
    return documents


def program_name(command_line: str) -> str:
    """The file name of a command line's program (quoted or not)."""
    line = command_line.lstrip()
    if line.startswith('"'):
        program = line[1:].split('"', 1)[0]
    else:
        program = line.split(" ", 1)[0].split("\t", 1)[0]
    return program.replace("/", "\\").rsplit("\\", 1)[-1]
