"""Client sign-in under Wine: the ticket redemption request, the session cookie scan, the protected store."""

import base64
import json
import re
import subprocess

import pytest

from conftest import BUILD, windows_path

SESSION = "dev-session-0123456789abcdef0123456789abcdef"
REDEEM_PATH = "/v1/authentication-ticket/redeem"
STORE_TEXT = re.compile(rb'\{"CookiesVersion":"1","CookiesData":"([A-Za-z0-9+/]*={0,2})"\}')
EXCHANGING = "exchanging the launch ticket"
SAVING = "saving the client session"


def build_setting(name):
    cache = (BUILD / "CMakeCache.txt").read_text("utf-8")
    return re.search(rf"^{name}:STRING=(.*)$", cache, re.M).group(1)


DOMAIN = build_setting("KORVALE_SERVICE_DOMAIN")
API_HOST = build_setting("KORVALE_API_HOST")
STORE_NAME = f"{DOMAIN}_VantorCookies.dat"


def entry(cookie):
    return f"#HttpOnly_.{DOMAIN}\tTRUE\t/\tTRUE\t2000000000\t.VANTORSECURITY\t{cookie}"


def cookie_header(value, name=".VANTORSECURITY"):
    return f"{name}={value}; domain=localhost; path=/; secure; HttpOnly"


def dpapi(wine, command, data, *args):
    """Protects or unprotects bytes with the data protection API directly, not through the code under test."""
    result = subprocess.run(["wine", str(wine.support / "signin_probe.exe"), command, *args], input=data,
                            capture_output=True, env=wine.env(), timeout=60)
    return result.stdout if result.returncode == 0 else None


@pytest.fixture
def ticket(secret_scan):
    return secret_scan.redeemable_ticket()


@pytest.fixture
def app_data(tmp_path):
    folder = tmp_path / "LocalAppData"
    folder.mkdir()
    return folder


def store_of(app_data):
    return app_data / "Vantor" / "LocalStorage" / STORE_NAME


def sign_in(wine, service, app_data, ticket):
    """Runs the sign-in; checks that neither the ticket nor a cookie value the service sent leaks into its output."""
    folder = "-" if app_data is None else windows_path(app_data)
    result = wine.run(wine.support / "signin_probe.exe", ["sign-in", folder], env={"KORVALE_PROBE_TICKET": ticket})
    assert result.returncode == 0, result.stderr
    cookies = service.state.redeem_answer()["set_cookies"]
    values = [v for c in cookies for v in re.findall(r"=([^;]+)", c.split(";")[0]) if len(v) >= 8]
    for secret in (ticket, *values):
        assert secret not in result.stderr
        assert secret not in result.stdout
    return json.loads(result.stdout)


def read_store(wine, app_data, ticket):
    """The store's file text checked byte for byte, and its decrypted cookie text."""
    data = store_of(app_data).read_bytes()
    match = STORE_TEXT.fullmatch(data)
    assert match, data
    assert ticket.encode() not in data
    plain = dpapi(wine, "unprotect", base64.b64decode(match.group(1), validate=True))
    assert plain is not None
    return plain.decode("utf-8")


def write_store(app_data, text):
    store_of(app_data).parent.mkdir(parents=True, exist_ok=True)
    store_of(app_data).write_bytes(text if isinstance(text, bytes) else text.encode("utf-8"))


def protected_store(wine, plain, *entropy):
    blob = dpapi(wine, "protect", plain if isinstance(plain, bytes) else plain.encode("utf-8"), *entropy)
    return b'{"CookiesVersion":"1","CookiesData":"' + base64.b64encode(blob) + b'"}'


def test_redemption_request_is_exact(wine, service, app_data, ticket):
    assert sign_in(wine, service, app_data, ticket)["ok"]
    [request] = service.requests()
    assert (request["role"], request["method"], request["path"]) == ("api", "POST", REDEEM_PATH)
    assert request["http_version"] == "HTTP/1.1"
    body = f'{{"authenticationTicket":"{ticket}"}}'.encode()
    assert base64.b64decode(request["body_base64"]) == body
    headers = request["headers"]
    names = [name.lower() for name, _ in headers]
    assert sorted(names) == sorted(
        ["host", "user-agent", "accept", "vtrauthenticationnegotiation", "content-type", "content-length"])
    values = dict((name.lower(), value) for name, value in headers)
    assert values["host"] == API_HOST
    assert values["user-agent"] == (
        f"Mozilla/5.0 (Windows NT 10.0; Win64; x64) KorvaleBootstrapper/0.1 (+https://{DOMAIN})")
    assert values["content-length"] == str(len(body))
    ours = [(name, value) for name, value in headers
            if name.lower() in ("vtrauthenticationnegotiation", "content-type")]
    assert ours == [("VTRAuthenticationNegotiation", "1"), ("Content-Type", "application/json")]


def test_first_store_holds_only_the_session(wine, service, app_data, ticket):
    assert sign_in(wine, service, app_data, ticket) == {"ok": True, "error": "", "chain": []}
    assert read_store(wine, app_data, ticket) == entry(service.state.session_value)
    assert sorted(p.name for p in store_of(app_data).parent.iterdir()) == [STORE_NAME]


@pytest.mark.parametrize("existing, kept", [
    ("A; #HttpOnly_x\tTRUE\t/\tTRUE\t1\t.VANTORSECURITY\told; B", "A; B; "),
    (f"{entry('x' * 40)}; caf\u00e9=1;  spaced ; ; \t; VANTORSECURITY=2; vantorsecurity=3",
     "caf\u00e9=1;  spaced ; vantorsecurity=3; "),
    ("", ""),
])
def test_other_entries_kept_and_old_sessions_dropped(wine, service, app_data, existing, kept, ticket):
    write_store(app_data, protected_store(wine, existing))
    assert sign_in(wine, service, app_data, ticket)["ok"]
    assert read_store(wine, app_data, ticket) == kept + entry(service.state.session_value)


def test_second_sign_in_replaces_the_first_session(wine, service, app_data, ticket):
    write_store(app_data, protected_store(wine, "keep=1"))
    assert sign_in(wine, service, app_data, ticket)["ok"]
    newer = "N" * 64
    service.set_redeem(set_cookies=[cookie_header(newer)])
    assert sign_in(wine, service, app_data, ticket)["ok"]
    assert read_store(wine, app_data, ticket) == f"keep=1; {entry(newer)}"


def damaged_store(wine, kind):
    valid = protected_store(wine, "lost=1")
    if kind == "not base64":
        return b'{"CookiesVersion":"1","CookiesData":"not base64!"}'
    if kind == "payload cut short":
        return re.sub(rb'.(?="\}$)', b"", valid)
    if kind == "protected with other entropy":
        return protected_store(wine, "lost=1", "someone else")
    if kind == "not a protected blob":
        return b'{"CookiesData":"' + base64.b64encode(b"\x01" * 64) + b'"}'
    if kind == "file not UTF-8":
        return valid + b"\xff"
    if kind == "text not UTF-8":
        return protected_store(wine, b"lost=\xff")
    if kind == "no CookiesData":
        return valid.replace(b'"CookiesData"', b'"Cookies_Data"')
    assert kind == "empty file"
    return b""


@pytest.mark.parametrize("kind", ["not base64", "payload cut short", "protected with other entropy",
                                  "not a protected blob", "file not UTF-8", "text not UTF-8", "no CookiesData",
                                  "empty file"])
def test_damaged_or_foreign_store_is_replaced(wine, service, app_data, kind, ticket):
    write_store(app_data, damaged_store(wine, kind))
    assert sign_in(wine, service, app_data, ticket)["ok"]
    assert read_store(wine, app_data, ticket) == entry(service.state.session_value)


def test_valid_store_with_whitespace_is_read(wine, service, app_data, ticket):
    # The reader skips white space around the colon, so this store's entries are kept, not lost.
    valid = protected_store(wine, "kept=1")
    write_store(app_data, valid.replace(b'"CookiesData":"', b'"CookiesData" :\n "'))
    assert sign_in(wine, service, app_data, ticket)["ok"]
    assert read_store(wine, app_data, ticket) == f"kept=1; {entry(service.state.session_value)}"


@pytest.mark.parametrize("set_cookies, stored", [
    ([cookie_header("s" * 31), cookie_header("t" * 32)], "t" * 32),
    (["theme=dark", cookie_header("u" * 4096), cookie_header("v" * 40)], "u" * 4096),
    ([cookie_header("w" * 40) + "; path=/caf\u00e9", "  " + cookie_header("x" * 40)], "x" * 40),
])
def test_first_acceptable_cookie_is_stored(wine, service, app_data, set_cookies, stored, ticket):
    service.set_redeem(set_cookies=set_cookies)
    assert sign_in(wine, service, app_data, ticket)["ok"]
    assert read_store(wine, app_data, ticket) == entry(stored)


@pytest.mark.parametrize("set_cookies", [
    [],
    [cookie_header("s" * 31)],
    [cookie_header("s" * 4097)],
    [cookie_header(SESSION, name="VANTORSECURITY")],
    [cookie_header(SESSION, name=".vantorsecurity")],
    [cookie_header(SESSION + "\u00e9")],
    [cookie_header(SESSION) + "; path=/caf\u00e9"],
    [cookie_header(SESSION + ",x")],
    [".VANTORSECURITY"],
])
def test_no_acceptable_cookie_is_no_session(wine, service, app_data, set_cookies, ticket):
    service.set_redeem(set_cookies=set_cookies)
    out = sign_in(wine, service, app_data, ticket)
    assert out["chain"] == [EXCHANGING, "the website sent no session"]
    assert out["error"] == f"{EXCHANGING}: the website sent no session"
    assert not (app_data / "Vantor").exists()


# A redirect is not followed (the ticket goes to the API host only), so a 3xx fails like an error status.
@pytest.mark.parametrize("status", [300, 307, 400, 401, 404, 500, 599])
def test_error_status_fails_without_touching_files(wine, service, app_data, status, ticket):
    service.set_redeem(status=status)  # the answer still carries a valid session cookie
    write_store(app_data, protected_store(wine, "keep=1"))
    before = store_of(app_data).read_bytes()
    out = sign_in(wine, service, app_data, ticket)
    assert out["chain"] == [EXCHANGING, f"HTTP status {status} for https://{API_HOST}{REDEEM_PATH}"]
    assert store_of(app_data).read_bytes() == before
    assert sorted(p.name for p in store_of(app_data).parent.iterdir()) == [STORE_NAME]


def test_transport_failure_is_the_http_error(wine, service, app_data, ticket):
    with service.offline():
        out = sign_in(wine, service, app_data, ticket)
    assert out["chain"][0] == EXCHANGING and len(out["chain"]) == 2
    assert "connect" in out["chain"][1].lower()
    assert not (app_data / "Vantor").exists()


@pytest.mark.parametrize("shape", [
    str.upper,
    lambda ticket: ticket[:63],
    lambda ticket: ticket + "0",
    lambda ticket: ticket[:63] + "g",
    lambda ticket: ticket[:63] + " ",
    lambda ticket: "\u00e9" * 32,
], ids=["upper case", "63 digits", "65 digits", "a g", "a space", "not ASCII"])
def test_ticket_of_another_shape_is_refused_before_any_request(wine, service, app_data, ticket, shape):
    out = sign_in(wine, service, app_data, shape(ticket))
    assert out["chain"] == [EXCHANGING, "the launch ticket has an unexpected format"]
    assert service.requests() == []
    assert not (app_data / "Vantor").exists()


def test_without_localappdata_nothing_is_sent(wine, service, ticket):
    out = sign_in(wine, service, None, ticket)
    assert out == {"ok": False, "error": "no LOCALAPPDATA", "chain": ["no LOCALAPPDATA"]}
    assert service.requests() == []


@pytest.mark.parametrize("blocker, leftover", [
    ("folder", False),   # LOCALAPPDATA\Vantor is a file, so the store's folder cannot be made
    ("temporary", False),  # a folder stands where the temporary file goes
    ("store", True),     # a folder stands where the store goes, so the rename fails
])
def test_saving_failure_is_the_system_error(wine, service, app_data, blocker, leftover, ticket):
    local_storage = app_data / "Vantor" / "LocalStorage"
    if blocker == "folder":
        (app_data / "Vantor").write_bytes(b"")
    else:
        local_storage.mkdir(parents=True)
        (local_storage / (STORE_NAME + (".new" if blocker == "temporary" else ""))).mkdir()
    out = sign_in(wine, service, app_data, ticket)
    assert out["chain"][0] == SAVING and len(out["chain"]) == 2 and out["chain"][1], out
    temporary = local_storage / (STORE_NAME + ".new")
    assert temporary.is_file() == leftover
    if leftover:
        # The temporary file stays behind fully written, to be overwritten by the next sign-in.
        data = temporary.read_bytes()
        assert STORE_TEXT.fullmatch(data)
