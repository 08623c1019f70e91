"""The pipeline's plans with the real executable under Wine: which kinds and years are installed, in which
order, what is started, and how failures read."""

import json
import pathlib
import re
import shutil

import pytest

from conftest import windows_path
from publish_bundle import publish_bundle, publish_launcher


@pytest.fixture
def publish(wine, service, tmp_path):
    """Publishes the stand-in client (it exits at once) for each given (kind, year)."""
    def publish_all(*pairs):
        for kind, year in pairs:
            folder = tmp_path / f"bundle-{kind}-{year}"
            folder.mkdir()
            exe = "VantorStudio.exe" if kind == "studio" else "VantorPlayer.exe"
            shutil.copy(wine.support / "stand_in_client.exe", folder / exe)
            publish_bundle(str(service.root), kind, year, f"{kind}-{year}", str(folder))
    return publish_all


def launch(wine, profile, tmp_path, args):
    stop = tmp_path / "stop"
    stop.touch()
    env = {"KORVALE_HEADLESS": "1", "KORVALE_LOG": "debug", "KORVALE_STANDIN_STOP": str(stop),
           "KORVALE_STANDIN_RECORD": str(tmp_path / "record.json"), **profile.env}
    return wine.run(wine.launcher, args, env=env, timeout=180)


def installed_in_order(log):
    return re.findall(r"\] (Korvale(?: Studio)? \d{4}) target version", log)


@pytest.mark.parametrize("year, order", [
    ("2017", ["Korvale 2017", "Korvale 2020", "Korvale 2019", "Korvale 2018", "Korvale Studio 2017"]),
    ("2018", ["Korvale 2018", "Korvale 2020", "Korvale 2019", "Korvale 2017", "Korvale Studio 2018",
              "Korvale Studio 2017"]),
])
def test_installer_mode_installs_every_year_and_starts_nothing(wine, service, profile, publish, tmp_path, year,
                                                               order):
    publish(*[("player", y) for y in ("2017", "2018", "2019", "2020")], ("studio", "2017"), ("studio", "2018"))
    # Installer mode takes its launcher copy from the service.
    publish_launcher(str(service.root), "33", wine.launcher)
    result = launch(wine, profile, tmp_path, ["--install", "--client", year])
    assert installed_in_order(result.stderr) == order
    assert "status Ready: Korvale is installed. You can now play from the website." in result.stderr
    assert "spawning" not in result.stderr and " finished" not in result.stderr
    assert not (tmp_path / "record.json").exists()


def test_installer_mode_goes_on_past_missing_extra_years(wine, service, profile, publish, tmp_path):
    publish(("player", "2018"), ("player", "2020"), ("player", "2017"), ("studio", "2017"))
    publish_launcher(str(service.root), "33", wine.launcher)
    result = launch(wine, profile, tmp_path, ["--installer", "--client", "2018"])
    assert "installing 2019 client failed (non-fatal): resolving version for Korvale 2019: " in result.stderr
    # A missing Studio of the requested year is dropped: only the version lookup's own warning names it.
    studio_2018 = [line for line in result.stderr.splitlines() if "Studio 2018" in line]
    assert len(studio_2018) == 1 and "could not reach setup endpoint for Korvale Studio 2018" in studio_2018[0]
    assert "status Ready: Korvale is installed." in result.stderr
    assert (profile.root / "state" / "LATEST-studio-2017").read_text() == "studio-2017"


def test_studio_launch_with_a_link_leaves_the_extra_studio_year_alone(wine, service, profile, publish, tmp_path):
    publish(("studio", "2021"), ("studio", "2017"))
    result = launch(wine, profile, tmp_path, ["korvale-studio:1+launchmode:edit+placeId:7"])
    assert installed_in_order(result.stderr) == ["Korvale Studio 2021"]
    record = json.loads((tmp_path / "record.json").read_text())
    assert record["arguments"] == ["-a", "https://localhost:18443/Login/Negotiate.ashx", "-task", "EditPlace",
                                   "-placeId", "7"]


def test_studio_with_launch_option_starts_with_the_login_arguments(wine, service, profile, publish, tmp_path):
    publish(("studio", "2021"), ("studio", "2017"))
    result = launch(wine, profile, tmp_path, ["--studio", "--launch"])
    assert installed_in_order(result.stderr) == ["Korvale Studio 2021", "Korvale Studio 2017"]
    record = json.loads((tmp_path / "record.json").read_text())
    assert record["arguments"] == ["-a", "https://localhost:18443/Login/Negotiate.ashx"]
    assert "status Launched: Have fun!" in result.stderr


def test_place_file_is_the_only_argument(wine, service, profile, publish, tmp_path):
    publish(("studio", "2021"))
    place = "C:\\My Places\\castle.korvalevtm"
    launch(wine, profile, tmp_path, [place])
    assert json.loads((tmp_path / "record.json").read_text())["arguments"] == [place]


def test_place_file_with_the_player_kind_warns_and_opens_it(wine, service, profile, publish, tmp_path):
    publish(("player", "2021"))
    result = launch(wine, profile, tmp_path, ["--player", "castle.korvalevtm"])
    assert "local file supplied with kind Korvale; forcing Studio open" in result.stderr
    # The relative file is the one in the folder the launch started in, not in the client's own folder.
    place = windows_path(pathlib.Path.cwd() / "castle.korvalevtm")
    assert json.loads((tmp_path / "record.json").read_text())["arguments"] == [place]


def test_unparsable_link_fails_with_its_chain(wine, service, profile, publish, tmp_path):
    publish(("player", "2021"))
    result = launch(wine, profile, tmp_path, ["--play-url", "no-separator"])
    assert ("launch pipeline failed: parsing launch URI: missing scheme separator in URI" in result.stderr)
    assert not (tmp_path / "record.json").exists()


def test_the_many_requests_of_installer_mode_share_a_few_connections(wine, service, profile, publish, tmp_path):
    publish(*[("player", y) for y in ("2017", "2018", "2019", "2020", "2021")], ("studio", "2017"),
            ("studio", "2021"))
    publish_launcher(str(service.root), "33", wine.launcher)
    result = launch(wine, profile, tmp_path, ["--install"])
    assert "status Ready: Korvale is installed." in result.stderr, result.stderr
    api = [r for r in service.requests() if r["role"] == "api"]
    assert len(api) >= 15, [r["path"] for r in api]
    # At most three are ever in flight at once (the two version texts asked for ahead and the launcher copy's
    # own); every later request goes on a connection that is already open.
    assert len({r["connection"] for r in api}) <= 3
    assert len(service.connections()) <= 3
