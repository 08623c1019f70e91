# A Wine prefix of the run's own, with its wineserver kept up for the whole run so each program starts fast.
start_wine() {
    export WINEPREFIX=$(readlink -m "$1") WINEDEBUG=-all
    # No Mono or Gecko install prompts: nothing here needs them.
    export WINEDLLOVERRIDES="mscoree,mshtml=d"
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineserver -f -p >/dev/null 2>&1 &
    wineserver_pid=$!
    step "creating the Wine prefix (first start takes a while)"
    # The services started by the first call inherit its handles: keep them all on /dev/null.
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
    follow_test_local_appdata
}

# Each test gets a local application data folder of its own: the known folder, and the LOCALAPPDATA that
# Wine derives for every process, follow a variable of the test's environment.
follow_test_local_appdata() {
    wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders' \
        /v 'Local AppData' /t REG_EXPAND_SZ /d '%KORVALE_TEST_LOCALAPPDATA%' /f </dev/null >/dev/null 2>&1
    wine reg add 'HKCU\Volatile Environment' \
        /v LOCALAPPDATA /t REG_EXPAND_SZ /d '%KORVALE_TEST_LOCALAPPDATA%' /f </dev/null >/dev/null 2>&1
}

stop_wine() {
    [ -n "${wineserver_pid:-}" ] || return 0
    wineserver -k >/dev/null 2>&1 || true
    kill "$wineserver_pid" 2>/dev/null || true
    wait "$wineserver_pid" 2>/dev/null || true
    wineserver_pid=
}
