#!/usr/bin/env bash
# Installs the Debian packages Qelm needs, only those that are missing. Quiet when nothing
# is missing. Works as root and, for a normal user, through sudo.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev
  libmicrohttpd-dev libcurl4-openssl-dev nlohmann-json3-dev
  libboost-dev libgnutls28-dev
  libgtest-dev openssl
  postgresql libpq-dev
  xvfb fonts-ipafont-gothic qt6-translations-l10n
  chromium chromium-driver python3-selenium
  dbus dbus-daemon weston qt6-wayland
  haproxy
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "Missing packages: ${missing[*]}; run this script as root or install sudo." >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "${missing[@]}" >/dev/null
