#!/usr/bin/env bash
# Installs the Debian packages needed to build, run and test Brevalo.
# Idempotent: does nothing when every package is already installed.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ninja-build clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libsecret-1-dev
  libnotify-dev libayatana-appindicator3-dev nlohmann-json3-dev
  libboost-url1.81-dev libplist-dev uuid-dev
  libgtest-dev libgmock-dev
  appstream desktop-file-utils dpkg-dev file
  xvfb xauth dbus dbus-x11 libglib2.0-bin gnome-keyring libsecret-tools keepassxc
  notification-daemon libnotify-bin dunst
  imagemagick x11-utils xdotool openssl procps curl jq
  python3 python3-gi gir1.2-glib-2.0 gir1.2-atspi-2.0 python3-pytest
  hunspell-tr
  weston
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  SUDO=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q >&2
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
