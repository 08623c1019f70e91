"""The built executable itself: one file that needs nothing but Windows' own DLLs."""

import re
import subprocess

# DLLs that every supported Windows version ships in System32.
SYSTEM_DLLS = {"advapi32.dll", "bcrypt.dll", "crypt32.dll", "dwmapi.dll", "gdi32.dll", "kernel32.dll",
               "msvcrt.dll", "ole32.dll", "opengl32.dll", "shell32.dll", "user32.dll", "ws2_32.dll",
               "comctl32.dll", "oleaut32.dll", "shlwapi.dll", "imm32.dll", "uxtheme.dll", "version.dll"}


def test_imports_only_system_dlls(wine):
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(wine.launcher)], capture_output=True, text=True,
                          check=True).stdout
    imported = {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}
    assert "kernel32.dll" in imported
    assert imported <= SYSTEM_DLLS, imported - SYSTEM_DLLS


def test_carries_its_manifest(wine):
    # The manifest is stored as text in the resources: no elevation, per-monitor DPI, UTF-8 code page.
    data = wine.launcher.read_bytes()
    assert b'level="asInvoker"' in data
    assert b"PerMonitorV2" in data
    assert re.search(rb"<activeCodePage[^>]*>UTF-8</activeCodePage>", data)
    assert re.search(rb'<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true'
                     rb"</longPathAware>", data)
