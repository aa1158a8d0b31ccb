#!/bin/sh
# Runs a command inside a private D-Bus session whose Secret Service is a fresh, unlocked
# gnome-keyring in a temporary home folder; the daemon, the bus and the folder end with it.
# Usage: with-keyring.sh command [arguments...]
set -eu

home=$(mktemp -d -t brevaton-keyring.XXXXXX)
trap 'rm -rf "$home"' EXIT INT TERM

HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config \
XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$home/run
export HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
BREVATON_THROWAWAY_KEYRING=1
export BREVATON_THROWAWAY_KEYRING

status=0
dbus-run-session -- sh -c '
    # An empty password line creates and unlocks the "login" collection, the default one.
    printf "\n" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    daemon=$!

    owned() {
        dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"
    }
    tries=0
    until owned; do
        tries=$((tries + 1))
        if [ $tries -gt 100 ] || ! kill -0 $daemon 2>/dev/null; then
            echo "with-keyring: the Secret Service did not start" >&2
            kill $daemon 2>/dev/null || true
            exit 1
        fi
        sleep 0.1
    done

    status=0
    "$@" || status=$?
    kill $daemon 2>/dev/null || true
    wait $daemon 2>/dev/null || true
    exit $status
' with-keyring "$@" || status=$?
exit $status
