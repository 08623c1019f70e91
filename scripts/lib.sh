# Shared by the scripts: where the cache lives, and how progress is shown.
cache=${KORVALE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvale-bootstrapper}
step() { printf '==> %s\n' "$*" >&2; }
die() { printf 'error: %s\n' "$*" >&2; exit 1; }
