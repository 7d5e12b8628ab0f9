#!/usr/bin/env bash
# Runs a test program inside a private D-Bus session with a fresh, unlocked gnome-keyring
# (its files and the user's config folder in a temporary folder), so that tests meet a real
# Secret Service. Usage: with_keyring.sh PROGRAM [ARGS...]
set -euo pipefail
if [[ -z "${FELTWISE_IN_KEYRING_SESSION:-}" ]]; then
    export FELTWISE_IN_KEYRING_SESSION=1
    exec dbus-run-session -- "$0" "$@"
fi
scratch="$(mktemp -d)"
cleanup() {
    if [[ -n "${GNOME_KEYRING_PID:-}" ]]; then kill "$GNOME_KEYRING_PID" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
export HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 0700 "$XDG_RUNTIME_DIR"
eval "$(printf 'test-password' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_PID FELTWISE_KEYRING_TEST=1
"$@"
